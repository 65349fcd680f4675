// The Windows window's icon read back from the icon Windows made: the same pixels as
// every other copy of the icon, in the order and alpha an icon takes.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <vector>

#include "ui/paint/AppIconRaster.h"
#include "ui/win32/AppIconGdi.h"
#include "ui/win32/TopDownBitmap.h"

namespace {

// The colour bitmap of an icon as top-down rows of blue, green, red, alpha.
std::vector<std::uint8_t> ColourPixels(HICON icon, int size) {
  ICONINFO info{};
  if (!::GetIconInfo(icon, &info)) return {};
  BITMAPINFO header = vxwin::TopDownBitmap(size, size);
  std::vector<std::uint8_t> bgra(static_cast<std::size_t>(size) * size * 4);
  HDC dc = ::GetDC(nullptr);
  const int rows = ::GetDIBits(dc, info.hbmColor, 0, static_cast<UINT>(size), bgra.data(), &header, DIB_RGB_COLORS);
  ::ReleaseDC(nullptr, dc);
  if (info.hbmColor != nullptr) ::DeleteObject(info.hbmColor);
  if (info.hbmMask != nullptr) ::DeleteObject(info.hbmMask);
  if (rows != size) return {};
  return bgra;
}

TEST(AppIconGdi, HasTheIconsPixelsAtEverySize) {
  for (int size : {16, 32, 48, 256}) {
    HICON icon = vxwin::CreateAppIcon(size);
    ASSERT_NE(icon, nullptr) << size;
    const std::vector<std::uint8_t> bgra = ColourPixels(icon, size);
    ::DestroyIcon(icon);
    const std::vector<std::uint8_t> rgba = vxui::AppIconRgba(size);
    ASSERT_EQ(bgra.size(), rgba.size()) << size;
    int differing = 0;
    for (std::size_t k = 0; k < rgba.size(); k += 4)
      if (bgra[k] != rgba[k + 2] || bgra[k + 1] != rgba[k + 1] || bgra[k + 2] != rgba[k] || bgra[k + 3] != rgba[k + 3])
        ++differing;
    EXPECT_EQ(differing, 0) << "at " << size << " px";
  }
  EXPECT_EQ(vxwin::CreateAppIcon(0), nullptr);
}

}  // namespace
