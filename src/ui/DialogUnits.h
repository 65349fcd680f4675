#pragma once
#include <QFont>
#include <QRect>

class QDialog;

// Dialog units: a dialog template gives every position in units of a quarter of the
// font's average character width (horizontally) and an eighth of its height
// (vertically), so that a dialog grows with its font. CDialogUnits converts them to
// pixels for one font.
class CDialogUnits {
 public:
  explicit CDialogUnits(const QFont& font);
  CDialogUnits(int baseX, int baseY) : baseX_(baseX), baseY_(baseY) {}

  int BaseX() const { return baseX_; }
  int BaseY() const { return baseY_; }
  int X(int dluX) const;
  int Y(int dluY) const;
  // A template rectangle (x, y, width, height in dialog units) in pixels.
  QRect Rect(int x, int y, int width, int height) const;

 private:
  int baseX_;
  int baseY_;
};

// Gives a dialog the look of a classic dialog template: a caption with a close box, no
// minimise or maximise box, and the 8-point "MS Sans Serif" dialog font. Returns the font
// it set.
QFont ApplyDialogStyle(QDialog* dialog);
