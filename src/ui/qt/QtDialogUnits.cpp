#include "ui/qt/QtDialogUnits.h"

#include <QApplication>
#include <QDialog>
#include <QScreen>

#include <QFontMetrics>
#include <algorithm>

namespace {
vxui::CDialogUnits UnitsOf(const QFont& font) {
  const QFontMetrics metrics(font);
  return vxui::CDialogUnits::FromFontMetrics(
      metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")),
      metrics.height());
}
}  // namespace

CQtDialogUnits::CQtDialogUnits(const QFont& font) : vxui::CDialogUnits(UnitsOf(font)) {}

QRect CQtDialogUnits::Rect(const vxui::DlgRect& r) const {
  const vxui::Rect px = ToPixels(r);
  return QRect(px.left, px.top, px.Width(), px.Height());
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
    const CQtDialogUnits du(font);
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
