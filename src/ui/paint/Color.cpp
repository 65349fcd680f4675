/*
 * Keeps one process-wide table of system colours, filled with defaults on first use. Reads and
 * writes go through the same bounds check, and a change shows only in later reads.
 */
#include "ui/paint/Color.h"

#include <array>

namespace vxui {

namespace {

// The desktop's standard scheme, used until a front end sets its own values.
std::array<Color, kSysColorCount> MakeDefaultColors() {
  // Value-initialised, so an index without a default below reads as 0, black.
  std::array<Color, kSysColorCount> c{};
  c[kColorActiveCaption] = Rgb(153, 180, 209);
  c[kColorCaptionText] = Rgb(0, 0, 0);
  c[kColorButtonFace] = Rgb(240, 240, 240);
  c[kColorButtonShadow] = Rgb(160, 160, 160);
  c[kColorGrayText] = Rgb(109, 109, 109);
  c[kColorButtonText] = Rgb(0, 0, 0);
  c[kColorButtonHighlight] = Rgb(255, 255, 255);
  return c;
}

// A function-local static, so a static object elsewhere can ask for a colour while it is being
// constructed.
std::array<Color, kSysColorCount>& Table() {
  static std::array<Color, kSysColorCount> table = MakeDefaultColors();
  return table;
}

}  // namespace

Color SystemColor(int index) {
  if (index < 0 || index >= kSysColorCount) return 0;
  return Table()[static_cast<std::size_t>(index)];
}

void SetSystemColor(int index, Color color) {
  if (index < 0 || index >= kSysColorCount) return;
  Table()[static_cast<std::size_t>(index)] = color;
}

}  // namespace vxui
