// The GDI surface drawn into a bitmap and read back pixel by pixel: the same pictures the
// painters make on the Qt surface (fills with exclusive right and bottom edges, the
// off-screen surface in the target's coordinates, the button frame's edges, clipped text,
// a half-filled bar).
#include <gtest/gtest.h>

#include <windows.h>

#include <memory>

#include "ui/paint/BarPainter.h"
#include "ui/paint/ButtonPainter.h"
#include "ui/win32/GdiSurface.h"
#include "ui/win32/TopDownBitmap.h"

using namespace vxui;
using vxwin::CGdiSurface;

namespace {

constexpr Color kWhite = Rgb(255, 255, 255);
constexpr Color kGreen = Rgb(0, 255, 0);
constexpr Color kBlue = Rgb(0, 0, 255);
constexpr Color kRed = Rgb(255, 0, 0);

// A 32-bit bitmap selected into a memory DC, with a font, painted white.
class Canvas {
 public:
  Canvas(int w, int h) : width(w), height(h) {
    BITMAPINFO info = vxwin::TopDownBitmap(w, h);
    dc = ::CreateCompatibleDC(nullptr);
    bitmap = ::CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    oldBitmap = ::SelectObject(dc, bitmap);
    font = vxwin::CreateGdiFont(LogicalFont{"Tahoma", 120, 700, false, 0}, 96);
    oldFont = ::SelectObject(dc, font);
    CGdiSurface(dc, 96).FillSolidRect(Rect{0, 0, w, h}, kWhite);
  }
  ~Canvas() {
    ::SelectObject(dc, oldFont);
    ::SelectObject(dc, oldBitmap);
    ::DeleteObject(font);
    ::DeleteObject(bitmap);
    ::DeleteDC(dc);
  }
  Color At(int x, int y) const {
    ::GdiFlush();
    const auto* p = static_cast<const std::uint8_t*>(bits) + (static_cast<std::size_t>(y) * width + x) * 4;
    return Rgb(p[2], p[1], p[0]);
  }
  // How many pixels of r are not white.
  int Inked(const Rect& r) const {
    int n = 0;
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x) n += At(x, y) != kWhite;
    return n;
  }

  int width;
  int height;
  HDC dc = nullptr;

 private:
  HBITMAP bitmap = nullptr;
  HFONT font = nullptr;
  HGDIOBJ oldBitmap = nullptr;
  HGDIOBJ oldFont = nullptr;
  void* bits = nullptr;
};

TEST(GdiSurface, FillsExactlyTheRectangle) {
  Canvas canvas(20, 20);
  CGdiSurface surface(canvas.dc, 96);
  surface.FillSolidRect(Rect{2, 3, 7, 9}, kGreen);
  EXPECT_EQ(canvas.At(2, 3), kGreen);
  EXPECT_EQ(canvas.At(6, 8), kGreen);
  EXPECT_EQ(canvas.At(7, 8), kWhite);  // right and bottom are exclusive
  EXPECT_EQ(canvas.At(6, 9), kWhite);
  EXPECT_EQ(canvas.At(1, 3), kWhite);
  surface.FillSolidRect(Rect{5, 5, 5, 9}, kRed);  // empty: nothing
  EXPECT_EQ(canvas.At(5, 5), kGreen);
}

TEST(GdiSurface, OffscreenDrawsInTheTargetsCoordinatesAndKeepsWhatItDoesNotPaint) {
  Canvas canvas(40, 30);
  CGdiSurface surface(canvas.dc, 96);
  surface.FillSolidRect(Rect{10, 10, 30, 20}, kBlue);
  {
    std::unique_ptr<CDrawSurface> offscreen = surface.OpenOffscreen(Rect{10, 10, 30, 20}, true);
    offscreen->FillSolidRect(Rect{20, 10, 30, 20}, kGreen);  // the right half, target coordinates
    // Nothing reaches the target before the off-screen surface is closed.
    EXPECT_EQ(canvas.At(25, 15), kBlue);
  }
  EXPECT_EQ(canvas.At(25, 15), kGreen);
  EXPECT_EQ(canvas.At(29, 19), kGreen);
  EXPECT_EQ(canvas.At(15, 15), kBlue);   // copied content stays
  EXPECT_EQ(canvas.At(30, 15), kWhite);  // outside the rectangle: untouched
  EXPECT_EQ(canvas.At(5, 5), kWhite);
}

TEST(GdiSurface, ButtonFrameIsLightAtTopLeftWhenRaisedAndDarkWhenPressed) {
  Canvas canvas(30, 20);
  CGdiSurface surface(canvas.dc, 96);
  const Rect r{0, 0, 30, 20};
  surface.DrawPushButtonFrame(r, false);
  EXPECT_EQ(canvas.At(0, 0), SystemColor(kColorButtonHighlight));
  EXPECT_EQ(canvas.At(29, 19), Rgb(0, 0, 0));
  EXPECT_EQ(canvas.At(28, 18), SystemColor(kColorButtonShadow));
  EXPECT_EQ(canvas.At(15, 10), SystemColor(kColorButtonFace));
  surface.DrawPushButtonFrame(r, true);
  EXPECT_EQ(canvas.At(0, 0), Rgb(0, 0, 0));
  EXPECT_EQ(canvas.At(29, 19), SystemColor(kColorButtonHighlight));
}

TEST(GdiSurface, TextStaysInsideItsClipAndHasItsColour) {
  Canvas canvas(200, 40);
  CGdiSurface surface(canvas.dc, 96);
  const Size extent = surface.GetTextExtent(nullptr, "WWWWWWWW");
  ASSERT_GT(extent.cx, 40);
  ASSERT_GT(extent.cy, 8);
  EXPECT_EQ(surface.GetTextExtent(nullptr, "").cx, 0);
  EXPECT_EQ(surface.GetTextExtent(nullptr, "").cy, extent.cy);  // a line's height also when empty

  TextRun run;
  run.text = "WWWWWWWW";
  run.x = 10;
  run.y = 5;
  run.color = kRed;
  run.clipped = true;
  run.clip = Rect{10, 0, 30, 40};
  surface.DrawTextRun(run);
  EXPECT_GT(canvas.Inked(Rect{10, 0, 30, 40}), 20);
  EXPECT_EQ(canvas.Inked(Rect{30, 0, 200, 40}), 0);
  bool red = false;
  for (int x = 10; x < 30 && !red; ++x)
    for (int y = 5; y < 5 + extent.cy && !red; ++y) red = canvas.At(x, y) == kRed;
  EXPECT_TRUE(red);
}

TEST(GdiSurface, BottomCentredTextSitsAboveAndAroundItsPoint) {
  Canvas canvas(200, 60);
  CGdiSurface surface(canvas.dc, 96);
  TextRun run;
  run.text = "HHHH";
  run.anchor = TextRun::Anchor::BottomCenter;
  run.x = 100;
  run.y = 40;
  run.color = kBlue;
  surface.DrawTextRun(run);
  const Size extent = surface.GetTextExtent(nullptr, run.text);
  EXPECT_EQ(canvas.Inked(Rect{0, 40, 200, 60}), 0);  // nothing below the point
  EXPECT_GT(canvas.Inked(Rect{100 - extent.cx / 2, 40 - extent.cy, 100, 40}), 5);
  EXPECT_GT(canvas.Inked(Rect{100, 40 - extent.cy, 100 + extent.cx / 2, 40}), 5);
  EXPECT_EQ(canvas.Inked(Rect{0, 0, 100 - extent.cx / 2 - 1, 60}), 0);
}

TEST(GdiSurface, HalfFilledBarThroughThePainter) {
  Canvas canvas(100, 20);
  CGdiSurface surface(canvas.dc, 96);
  CBarPainter bar;
  bar.SetGradientColors({kGreen, kGreen});
  bar.SetBackgroundColor(kBlue);
  bar.SetPos(50);
  bar.PaintBar(surface, Rect{0, 0, 100, 20});
  EXPECT_EQ(canvas.At(1, 10), kGreen);
  EXPECT_EQ(canvas.At(48, 10), kGreen);
  EXPECT_EQ(canvas.At(52, 10), kBlue);
  EXPECT_EQ(canvas.At(98, 10), kBlue);
}

}  // namespace
