#include "ui/AppIcon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

QImage VxAppIconImage(int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / 48.0, size / 48.0);  // drawn on a 48 x 48 grid

  // Pins on all four sides.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(190, 190, 190));
  for (int k = 0; k < 4; ++k) {
    const double at = 12 + k * 7.5;
    p.drawRect(QRectF(at, 3, 4, 6));
    p.drawRect(QRectF(at, 39, 4, 6));
    p.drawRect(QRectF(3, at, 6, 4));
    p.drawRect(QRectF(39, at, 6, 4));
  }
  // The chip's body.
  p.setBrush(QColor(40, 48, 64));
  p.drawRoundedRect(QRectF(8, 8, 32, 32), 4, 4);
  // A green arrow into the chip: firmware being written.
  QPainterPath arrow;
  arrow.moveTo(20, 12);
  arrow.lineTo(28, 12);
  arrow.lineTo(28, 23);
  arrow.lineTo(34, 23);
  arrow.lineTo(24, 35);
  arrow.lineTo(14, 23);
  arrow.lineTo(20, 23);
  arrow.closeSubpath();
  p.setBrush(QColor(0, 210, 0));
  p.drawPath(arrow);
  p.end();
  return image;
}

QIcon VxAppIcon() {
  QIcon icon;
  for (int size : {16, 32, 48}) icon.addPixmap(QPixmap::fromImage(VxAppIconImage(size)));
  return icon;
}
