// Dialog units: a dialog template gives every position in units of a quarter of the
// font's average character width (horizontally) and an eighth of its height (vertically),
// so that a dialog grows with its font. CDialogUnits converts them to pixels for one font,
// whatever toolkit measured it.
#pragma once

#include "ui/paint/DrawSurface.h"

namespace vxui {

// A template rectangle: left, top, width and height in dialog units.
struct DlgRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const DlgRect&, const DlgRect&) = default;
};

class CDialogUnits {
 public:
  CDialogUnits(int baseX, int baseY) : baseX_(baseX), baseY_(baseY) {}
  // The units of a font whose 52 Latin letters (A-Z, a-z) are width52 pixels wide and
  // whose line is lineHeight pixels high: the average letter width, rounded, and the line.
  static CDialogUnits FromFontMetrics(int width52, int lineHeight);

  int BaseX() const { return baseX_; }
  int BaseY() const { return baseY_; }
  int X(int dluX) const;
  int Y(int dluY) const;
  // A template rectangle in pixels. The corners are converted, so that neighbouring
  // controls keep their distances.
  Rect ToPixels(const DlgRect& r) const;

 private:
  int baseX_;
  int baseY_;
};

}  // namespace vxui
