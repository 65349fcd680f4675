#include "ui/win32/AppIconGdi.h"

#include <cstdint>
#include <vector>

#include "ui/paint/AppIconRaster.h"
#include "ui/win32/TopDownBitmap.h"

namespace vxwin {

HICON CreateAppIcon(int size) {
  const std::vector<std::uint8_t> rgba = vxui::AppIconRgba(size);
  if (rgba.empty()) return nullptr;
  // A top-down 32-bit colour bitmap: blue, green, red and the (straight) alpha an icon
  // takes.
  BITMAPINFO info = TopDownBitmap(size, size);
  void* bits = nullptr;
  HBITMAP colour = ::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (colour == nullptr) return nullptr;
  auto* out = static_cast<std::uint8_t*>(bits);
  for (std::size_t k = 0; k < rgba.size(); k += 4) {
    out[k] = rgba[k + 2];
    out[k + 1] = rgba[k + 1];
    out[k + 2] = rgba[k];
    out[k + 3] = rgba[k + 3];
  }
  ::GdiFlush();
  // The mask is unused where the colour bitmap has alpha, but an icon needs one.
  const std::vector<std::uint8_t> zeros(static_cast<std::size_t>((size + 15) / 16 * 2) * size, 0);
  HBITMAP mask = ::CreateBitmap(size, size, 1, 1, zeros.data());
  ICONINFO iconInfo{TRUE, 0, 0, mask, colour};
  HICON result = mask != nullptr ? ::CreateIconIndirect(&iconInfo) : nullptr;
  if (mask != nullptr) ::DeleteObject(mask);
  ::DeleteObject(colour);
  return result;
}

}  // namespace vxwin
