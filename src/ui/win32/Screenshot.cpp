/*
 * Copies the pixels of a window's client area through GDI into memory, reorders them to RGB and
 * writes them to a file as PNG. The GDI objects are released before the encoding starts, so a file
 * error has only the file to clean up.
 */
#include "ui/win32/Screenshot.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/ErrorText.h"
#include "platform/Utf8.h"
#include "ui/paint/PngImage.h"
#include "ui/win32/TopDownBitmap.h"

namespace vxwin {

bool WriteClientPng(HWND hwnd, const std::string& path, std::string& why) {
  RECT client{};
  ::GetClientRect(hwnd, &client);
  const int width = client.right - client.left;
  const int height = client.bottom - client.top;
  if (width <= 0 || height <= 0) {
    why = "the window has no client area";
    return false;
  }
  // A top-down 32-bit DIB: rows of blue, green, red, unused bytes.
  BITMAPINFO info = TopDownBitmap(width, height);
  void* bits = nullptr;
  HDC window = ::GetDC(hwnd);
  HDC memory = ::CreateCompatibleDC(window);
  HBITMAP dib = ::CreateDIBSection(window, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  bool copied = false;
  if (memory != nullptr && dib != nullptr) {
    HGDIOBJ old = ::SelectObject(memory, dib);
    // GDI may queue the copy; the flush after it completes the pixels before bits is read
    // directly.
    copied = ::BitBlt(memory, 0, 0, width, height, window, 0, 0, SRCCOPY) != 0;
    ::GdiFlush();
    ::SelectObject(memory, old);
  }
  std::vector<std::uint8_t> rgb;
  if (copied) {
    rgb.resize(static_cast<std::size_t>(width) * height * 3);
    const auto* bgrx = static_cast<const std::uint8_t*>(bits);
    for (std::size_t i = 0, n = static_cast<std::size_t>(width) * height; i < n; ++i) {
      // For pixel 1, source bytes 4, 5, 6 (blue, green, red) go to rgb bytes 5, 4, 3.
      rgb[i * 3] = bgrx[i * 4 + 2];
      rgb[i * 3 + 1] = bgrx[i * 4 + 1];
      rgb[i * 3 + 2] = bgrx[i * 4];
    }
  } else {
    // The error text is taken before the clean-up below, which could change the last error.
    why = "cannot copy the window: " + vxplatform::LastErrorText();
  }
  if (dib != nullptr) ::DeleteObject(dib);
  if (memory != nullptr) ::DeleteDC(memory);
  ::ReleaseDC(hwnd, window);
  if (!copied) return false;

  const std::vector<std::uint8_t> png = vxui::EncodePngRgb(width, height, rgb);
  FILE* file = ::_wfopen(vxplatform::WideFromUtf8(path).c_str(), L"wb");
  if (file == nullptr) {
    why = vxplatform::ErrnoText(errno);
    return false;
  }
  const bool written = std::fwrite(png.data(), 1, png.size(), file) == png.size();
  // Buffered data may reach the disk only here, so fclose alone can report a full disk; it runs
  // after a short write too.
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    why = "write failed";
    ::_wremove(vxplatform::WideFromUtf8(path).c_str());
    return false;
  }
  return true;
}

}  // namespace vxwin
