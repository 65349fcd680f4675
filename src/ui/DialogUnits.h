#pragma once
#include <QFont>
#include <QRect>
#include <QSize>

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

// The font of a dialog of widthDlu x heightDlu dialog units: "MS Sans Serif" at 8 points,
// or at the system font's size when that is larger, made smaller (down to 6 points) while
// the dialog would not fit into the available screen size.
QFont DialogFont(const QFont& systemFont, const QSize& available, int widthDlu, int heightDlu);

// Gives a dialog of widthDlu x heightDlu dialog units the look of a classic dialog
// template: a caption with a close box, no minimise or maximise box, and its dialog font
// (DialogFont for the dialog's screen). Returns the font it set.
QFont ApplyDialogStyle(QDialog* dialog, int widthDlu, int heightDlu);
