/*
 * Holds the system colours in one table shared by the whole program: the first access with a valid
 * index fills it with defaults, and a replaced entry shows in later reads.
 */
#include "ui/controls/ColorRef.h"

#include <array>

namespace {

// The desktop's standard scheme, used until a front end sets its own values.
std::array<COLORREF, COLOR_SYSCOLOR_COUNT> MakeDefaultColors() {
  // The braces zero every entry, so an index not set below, such as 3, reads as black.
  std::array<COLORREF, COLOR_SYSCOLOR_COUNT> c{};
  c[COLOR_ACTIVECAPTION] = RGB(153, 180, 209);
  c[COLOR_CAPTIONTEXT] = RGB(0, 0, 0);
  c[COLOR_BTNFACE] = RGB(240, 240, 240);
  c[COLOR_BTNSHADOW] = RGB(160, 160, 160);
  c[COLOR_GRAYTEXT] = RGB(109, 109, 109);
  c[COLOR_BTNTEXT] = RGB(0, 0, 0);
  c[COLOR_BTNHIGHLIGHT] = RGB(255, 255, 255);
  return c;
}

std::array<COLORREF, COLOR_SYSCOLOR_COUNT>& Table() {
  static std::array<COLORREF, COLOR_SYSCOLOR_COUNT> table = MakeDefaultColors();
  return table;
}

}  // namespace

COLORREF GetSysColor(int index) {
  if (index < 0 || index >= COLOR_SYSCOLOR_COUNT) return 0;
  return Table()[static_cast<std::size_t>(index)];
}

void SetSysColor(int index, COLORREF color) {
  if (index < 0 || index >= COLOR_SYSCOLOR_COUNT) return;
  Table()[static_cast<std::size_t>(index)] = color;
}
