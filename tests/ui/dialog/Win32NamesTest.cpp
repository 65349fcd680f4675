// The painting and dialog headers beside the Win32 headers: these are the names that
// <windows.h> and <commctrl.h> define as macros or global types. If a header of ui/paint or
// ui/dialog used one of them, this file would not compile (or would mean something else).
#include <gtest/gtest.h>

typedef unsigned long DWORD;
typedef DWORD COLORREF;
#define RGB(r, g, b) ((COLORREF)(((r)&0xFF) | (((g)&0xFF) << 8) | (((b)&0xFF) << 16)))
#define GetRValue(rgb) ((int)((rgb)&0xFF))
#define GetGValue(rgb) ((int)(((rgb) >> 8) & 0xFF))
#define GetBValue(rgb) ((int)(((rgb) >> 16) & 0xFF))
#define COLOR_ACTIVECAPTION 2
#define COLOR_CAPTIONTEXT 9
#define COLOR_BTNFACE 15
#define COLOR_BTNSHADOW 16
#define COLOR_GRAYTEXT 17
#define COLOR_BTNTEXT 18
#define COLOR_BTNHIGHLIGHT 20
#define CLR_NONE 0xFFFFFFFFL
#define CLR_DEFAULT 0xFF000000L
#define DrawText DrawTextA
#define PBS_VERTICAL 0x04
#define ODS_SELECTED 0x0001
#define ODS_DISABLED 0x0004
#define ODS_FOCUS 0x0010
#define ERROR 0
#define TRANSPARENT 1
#define OPAQUE 2
#define far
#define near
#define small char
typedef struct tagRECT {
  long left, top, right, bottom;
} RECT;
typedef struct tagSIZE {
  long cx, cy;
} SIZE;
DWORD GetSysColor(int index);

#include "ui/dialog/AboutDialog.h"
#include "ui/dialog/DialogUnits.h"
#include "ui/dialog/MainDialog.h"
#include "ui/paint/BarPainter.h"
#include "ui/paint/ButtonPainter.h"
#include "ui/paint/Color.h"
#include "ui/paint/DrawSurface.h"
#include "ui/paint/GradientFill.h"
#include "ui/paint/RecordingSurface.h"

namespace {

TEST(Win32Names, PaintingAndTemplateCompileBesideThem) {
  // The toolkit-free names and the Win32 ones side by side in one expression.
  EXPECT_EQ(vxui::Rgb(1, 2, 3), RGB(1, 2, 3));
  EXPECT_EQ(vxui::RedOf(vxui::Rgb(7, 8, 9)), GetRValue(RGB(7, 8, 9)));
  EXPECT_EQ(vxui::kColorButtonFace, COLOR_BTNFACE);
  EXPECT_EQ(vxui::kNoColor, CLR_NONE);

  vxui::CRecordingSurface surface;
  vxui::CButtonPainter button;
  button.Paint(surface, vxui::Rect{0, 0, 40, 20}, vxui::kDrawSelected, "Go");
  EXPECT_EQ(surface.OpsOf(vxui::DrawOp::Kind::Text).size(), 1u);
}

}  // namespace
