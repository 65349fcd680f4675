#include "ui/dialog/DialogUnits.h"

namespace vxui {

namespace {
// Rounds a * b / c to the nearest integer, halves away from zero.
int MulDiv(int a, int b, int c) {
  const long long p = static_cast<long long>(a) * b;
  return static_cast<int>(p >= 0 ? (p + c / 2) / c : (p - c / 2) / c);
}
}  // namespace

CDialogUnits CDialogUnits::FromFontMetrics(int width52, int lineHeight) {
  const int baseX = (width52 / 26 + 1) / 2;
  // A font that measures nothing (no glyphs) still gives a usable, if tiny, layout.
  return CDialogUnits(baseX < 1 ? 1 : baseX, lineHeight < 1 ? 1 : lineHeight);
}

int CDialogUnits::X(int dluX) const { return MulDiv(dluX, baseX_, 4); }
int CDialogUnits::Y(int dluY) const { return MulDiv(dluY, baseY_, 8); }

Rect CDialogUnits::ToPixels(const DlgRect& r) const {
  return Rect{X(r.x), Y(r.y), X(r.x + r.width), Y(r.y + r.height)};
}

}  // namespace vxui
