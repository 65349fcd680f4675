// The main window's font and dialog units at a DPI: the desktop's message font (at least
// 8 points), made smaller down to 6 points where the window would not fit its screen.
#pragma once

#include <windows.h>

#include "ui/dialog/DialogUnits.h"

namespace vxwin {

// A font and the dialog units it gives. Owns the font.
class CDialogFont {
 public:
  // The font for a dialog of widthDlu x heightDlu at dpi, whose client area must fit
  // within available pixels (an empty size: no limit).
  CDialogFont(int dpi, SIZE available, int widthDlu, int heightDlu);
  ~CDialogFont();
  CDialogFont(const CDialogFont&) = delete;
  CDialogFont& operator=(const CDialogFont&) = delete;

  HFONT Font() const { return font; }
  const vxui::CDialogUnits& Units() const { return units; }
  int Dpi() const { return dpi; }
  int PointSize10() const { return pointSize10; }

 private:
  HFONT font = nullptr;
  vxui::CDialogUnits units{1, 1};
  int dpi;
  int pointSize10 = 90;
};

// The dialog units of font, measured on a screen DC.
vxui::CDialogUnits MeasureDialogUnits(HFONT font);

// The message font of the desktop at dpi (its face and size; the size in points does not
// change with the DPI).
LOGFONTW MessageFontAt(int dpi);

}  // namespace vxwin
