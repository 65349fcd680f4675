#include "ui/win32/AppIconGdi.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "ui/paint/AppIconShape.h"

using namespace vxui;

namespace vxwin {

namespace {

constexpr int kOversample = 4;

// A top-down 32-bit bitmap in a memory DC, black.
struct Bitmap32 {
  explicit Bitmap32(int side) : size(side) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = side;
    info.bmiHeader.biHeight = -side;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    dc = ::CreateCompatibleDC(nullptr);
    bitmap = ::CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (dc != nullptr && bitmap != nullptr) old = ::SelectObject(dc, bitmap);
  }
  ~Bitmap32() {
    if (old != nullptr) ::SelectObject(dc, old);
    if (bitmap != nullptr) ::DeleteObject(bitmap);
    if (dc != nullptr) ::DeleteDC(dc);
  }
  Bitmap32(const Bitmap32&) = delete;
  Bitmap32& operator=(const Bitmap32&) = delete;
  bool Ok() const { return old != nullptr; }
  const std::uint8_t* Pixel(int x, int y) const {
    return static_cast<const std::uint8_t*>(bits) + (static_cast<std::size_t>(y) * size + x) * 4;
  }

  int size;
  HDC dc = nullptr;
  HBITMAP bitmap = nullptr;
  HGDIOBJ old = nullptr;
  void* bits = nullptr;
};

// Draws the icon's shapes on dc scaled to side pixels; with solid, every shape in
// one colour (the coverage), else each in its own.
void DrawShapes(HDC dc, int side, bool solid, COLORREF solidColor) {
  const double scale = side / kIconGrid;
  auto px = [scale](double v) { return static_cast<int>(std::lround(v * scale)); };
  auto brushOf = [&](Color c) { return ::CreateSolidBrush(solid ? solidColor : RGB(RedOf(c), GreenOf(c), BlueOf(c))); };
  HGDIOBJ oldPen = ::SelectObject(dc, ::GetStockObject(NULL_PEN));

  HBRUSH pinBrush = brushOf(kIconPinColor);
  for (const IconRect& pin : IconPins()) {
    const RECT r{px(pin.x), px(pin.y), px(pin.x + pin.width), px(pin.y + pin.height)};
    ::FillRect(dc, &r, pinBrush);
  }
  ::DeleteObject(pinBrush);

  HBRUSH bodyBrush = brushOf(kIconBodyColor);
  HGDIOBJ oldBrush = ::SelectObject(dc, bodyBrush);
  // A null pen draws one pixel less to the right and bottom: one more makes it whole.
  ::RoundRect(dc, px(kIconBody.x), px(kIconBody.y), px(kIconBody.x + kIconBody.width) + 1,
              px(kIconBody.y + kIconBody.height) + 1, px(2 * kIconBodyRadius), px(2 * kIconBodyRadius));
  HBRUSH arrowBrush = brushOf(kIconArrowColor);
  ::SelectObject(dc, arrowBrush);
  POINT points[kIconArrow.size()];
  for (std::size_t k = 0; k < kIconArrow.size(); ++k) points[k] = POINT{px(kIconArrow[k].x), px(kIconArrow[k].y)};
  ::Polygon(dc, points, static_cast<int>(kIconArrow.size()));
  ::SelectObject(dc, oldBrush);
  ::SelectObject(dc, oldPen);
  ::DeleteObject(bodyBrush);
  ::DeleteObject(arrowBrush);
}

}  // namespace

HICON CreateAppIcon(int size) {
  if (size <= 0) return nullptr;
  const int big = size * kOversample;
  Bitmap32 colour(big);
  Bitmap32 coverage(big);
  Bitmap32 icon(size);
  if (!colour.Ok() || !coverage.Ok() || !icon.Ok()) return nullptr;
  DrawShapes(colour.dc, big, false, 0);
  DrawShapes(coverage.dc, big, true, RGB(255, 255, 255));
  ::GdiFlush();

  // Each pixel of the icon: the share of its sub-pixels that the shapes cover as alpha,
  // and their mean colour (the colour bitmap is black where nothing is drawn).
  auto* out = static_cast<std::uint8_t*>(icon.bits);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      int covered = 0;
      int sum[3] = {0, 0, 0};
      for (int dy = 0; dy < kOversample; ++dy) {
        for (int dx = 0; dx < kOversample; ++dx) {
          const int sx = x * kOversample + dx;
          const int sy = y * kOversample + dy;
          if (coverage.Pixel(sx, sy)[0] == 0) continue;
          ++covered;
          for (int c = 0; c < 3; ++c) sum[c] += colour.Pixel(sx, sy)[c];
        }
      }
      std::uint8_t* p = out + (static_cast<std::size_t>(y) * size + x) * 4;
      for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(covered > 0 ? sum[c] / covered : 0);
      p[3] = static_cast<std::uint8_t>(covered * 255 / (kOversample * kOversample));
    }
  }
  // The mask is unused where the colour bitmap has alpha, but an icon needs one.
  const std::vector<std::uint8_t> zeros(static_cast<std::size_t>((size + 15) / 16 * 2) * size, 0);
  HBITMAP mask = ::CreateBitmap(size, size, 1, 1, zeros.data());
  ICONINFO info{TRUE, 0, 0, mask, icon.bitmap};
  HICON result = mask != nullptr ? ::CreateIconIndirect(&info) : nullptr;
  if (mask != nullptr) ::DeleteObject(mask);
  return result;
}

}  // namespace vxwin
