#pragma once
#include <windows.h>

namespace vxwin {

// The header of a top-down 32-bit DIB of width x height: rows from the top, each pixel
// blue, green, red and a fourth byte (alpha for an icon, unused elsewhere).
inline BITMAPINFO TopDownBitmap(int width, int height) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  return info;
}

}  // namespace vxwin
