// Colours as 32-bit values: red in bits 0-7, green in 8-15, blue in 16-23, bits 24-31 zero.
// The system colour table stands in for the desktop's colour scheme; a front end may
// replace entries at start-up (SetSysColor) before it constructs any control.
#pragma once

#include <cstdint>

using COLORREF = std::uint32_t;

constexpr COLORREF RGB(int r, int g, int b) {
  return static_cast<COLORREF>(r & 0xFF) | (static_cast<COLORREF>(g & 0xFF) << 8) |
         (static_cast<COLORREF>(b & 0xFF) << 16);
}
constexpr int GetRValue(COLORREF c) { return static_cast<int>(c & 0xFF); }
constexpr int GetGValue(COLORREF c) { return static_cast<int>((c >> 8) & 0xFF); }
constexpr int GetBValue(COLORREF c) { return static_cast<int>((c >> 16) & 0xFF); }

// No colour (where a field allows it).
constexpr COLORREF CLR_NONE = 0xFFFFFFFFu;
// What the colour-setting calls of the progress bar return.
constexpr COLORREF CLR_DEFAULT = 0xFF000000u;

// Indices of the system colour table.
enum SysColorIndex : int {
  COLOR_ACTIVECAPTION = 2,
  COLOR_CAPTIONTEXT = 9,
  COLOR_BTNFACE = 15,
  COLOR_BTNSHADOW = 16,
  COLOR_GRAYTEXT = 17,
  COLOR_BTNTEXT = 18,
  COLOR_BTNHIGHLIGHT = 20,
  COLOR_SYSCOLOR_COUNT = 31,
};

// The current value of a system colour; 0 (black) for an unknown index.
COLORREF GetSysColor(int index);
// Replaces one system colour; ignored for an unknown index.
void SetSysColor(int index, COLORREF color);
