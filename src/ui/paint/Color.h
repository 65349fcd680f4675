// Colours as 32-bit values: red in bits 0-7, green in 8-15, blue in 16-23, bits 24-31 zero.
// The system colour table stands in for the desktop's colour scheme; a front end may
// replace entries at start-up (SetSystemColor) before it constructs any control.
// The names stay clear of those that the Win32 headers define as macros or types (RGB,
// COLORREF, COLOR_*, CLR_NONE, GetSysColor), so that a Win32 window can include both.
#pragma once

#include <cstdint>

namespace vxui {

using Color = std::uint32_t;

constexpr Color Rgb(int r, int g, int b) {
  return static_cast<Color>(r & 0xFF) | (static_cast<Color>(g & 0xFF) << 8) | (static_cast<Color>(b & 0xFF) << 16);
}
constexpr int RedOf(Color c) { return static_cast<int>(c & 0xFF); }
constexpr int GreenOf(Color c) { return static_cast<int>((c >> 8) & 0xFF); }
constexpr int BlueOf(Color c) { return static_cast<int>((c >> 16) & 0xFF); }

// No colour (where a field allows it).
constexpr Color kNoColor = 0xFFFFFFFFu;
// What the colour-setting calls of the progress bar return.
constexpr Color kDefaultColor = 0xFF000000u;

// Indices of the system colour table.
enum SysColorIndex : int {
  kColorActiveCaption = 2,
  kColorCaptionText = 9,
  kColorButtonFace = 15,
  kColorButtonShadow = 16,
  kColorGrayText = 17,
  kColorButtonText = 18,
  kColorButtonHighlight = 20,
  kSysColorCount = 31,
};

// The current value of a system colour; 0 (black) for an unknown index.
Color SystemColor(int index);
// Replaces one system colour; ignored for an unknown index.
void SetSystemColor(int index, Color color);

}  // namespace vxui
