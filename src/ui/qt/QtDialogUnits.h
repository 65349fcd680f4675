// The Qt side of dialog units: the units of a QFont, template rectangles as QRects, the
// dialog font and the classic dialog look.
#pragma once
#include <QFont>
#include <QRect>
#include <QSize>

#include "ui/dialog/DialogUnits.h"

class QDialog;

class CQtDialogUnits : public vxui::CDialogUnits {
 public:
  explicit CQtDialogUnits(const QFont& font);

  // A template rectangle (x, y, width, height in dialog units) in pixels.
  QRect Rect(int x, int y, int width, int height) const { return Rect(vxui::DlgRect{x, y, width, height}); }
  QRect Rect(const vxui::DlgRect& r) const;
};

// The font of a dialog of widthDlu x heightDlu dialog units: "MS Sans Serif" at 8 points,
// or at the system font's size when that is larger, made smaller (down to 6 points) while
// the dialog would not fit into the available screen size.
QFont DialogFont(const QFont& systemFont, const QSize& available, int widthDlu, int heightDlu);

// Gives a dialog of widthDlu x heightDlu dialog units the look of a classic dialog
// template: a caption with a close box, no minimise or maximise box, and its dialog font
// (DialogFont for the dialog's screen). Returns the font it set.
QFont ApplyDialogStyle(QDialog* dialog, int widthDlu, int heightDlu);
