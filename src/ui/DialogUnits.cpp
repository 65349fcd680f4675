#include "ui/DialogUnits.h"

#include <QApplication>
#include <QDialog>
#include <QScreen>

#include <QFontMetrics>
#include <algorithm>

namespace {
// Rounds a * b / c to the nearest integer, halves away from zero.
int MulDiv(int a, int b, int c) {
  const long long p = static_cast<long long>(a) * b;
  return static_cast<int>(p >= 0 ? (p + c / 2) / c : (p - c / 2) / c);
}
}  // namespace

CDialogUnits::CDialogUnits(const QFont& font) {
  const QFontMetrics metrics(font);
  // The average width of the 52 Latin letters, rounded; the height of a line.
  const int width52 = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  baseX_ = (width52 / 26 + 1) / 2;
  baseY_ = metrics.height();
  if (baseX_ < 1) baseX_ = 1;
  if (baseY_ < 1) baseY_ = 1;
}

int CDialogUnits::X(int dluX) const { return MulDiv(dluX, baseX_, 4); }
int CDialogUnits::Y(int dluY) const { return MulDiv(dluY, baseY_, 8); }

QRect CDialogUnits::Rect(int x, int y, int width, int height) const {
  // Convert the corners, so that neighbouring controls keep their distances.
  const int left = X(x), top = Y(y);
  return QRect(left, top, X(x + width) - left, Y(y + height) - top);
}

QFont DialogFont(const QFont& systemFont, const QSize& available, int widthDlu, int heightDlu) {
  QFont font(QStringLiteral("MS Sans Serif"));
  font.setStyleHint(QFont::SansSerif);
  // 8 points, or the desktop's own font size when that is larger (an operator who chose a
  // larger font reads this window in it too).
  qreal points = std::max<qreal>(8.0, systemFont.pointSizeF());
  font.setPointSizeF(points);
  // The window must stay whole on its screen: a font that would make it larger than the
  // screen's free area is made smaller, down to 6 points.
  while (available.isValid() && points > 6.0) {
    const CDialogUnits du(font);
    if (du.X(widthDlu) <= available.width() && du.Y(heightDlu) <= available.height()) break;
    points -= 0.5;
    font.setPointSizeF(points);
  }
  return font;
}

QFont ApplyDialogStyle(QDialog* dialog, int widthDlu, int heightDlu) {
  dialog->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowCloseButtonHint);
  const QScreen* screen = dialog->screen() ? dialog->screen() : QGuiApplication::primaryScreen();
  // Room for the window's frame and caption.
  const QSize available = screen ? screen->availableSize() - QSize(16, 48) : QSize();
  const QFont font = DialogFont(QApplication::font(), available, widthDlu, heightDlu);
  dialog->setFont(font);
  return font;
}
