/*
 * Paints the application icon from the shape and colours in AppIconShape.h, at whatever pixel size
 * is asked for, and bundles three sizes into one QIcon.
 */
#include "ui/AppIcon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "ui/paint/AppIconShape.h"

QImage VxAppIconImage(int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds undefined pixels, so the background must be cleared before painting.
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  // From here on coordinates are in grid units, so the same shape fits any size.
  p.scale(size / vxui::kIconGrid, size / vxui::kIconGrid);

  auto qcolor = [](vxui::Color c) { return QColor(vxui::RedOf(c), vxui::GreenOf(c), vxui::BlueOf(c)); };
  p.setPen(Qt::NoPen);
  p.setBrush(qcolor(vxui::kIconPinColor));
  // Pins, body, arrow: later shapes cover earlier ones where they overlap.
  for (const vxui::IconRect& pin : vxui::IconPins()) p.drawRect(QRectF(pin.x, pin.y, pin.width, pin.height));
  const vxui::IconRect& body = vxui::kIconBody;
  p.setBrush(qcolor(vxui::kIconBodyColor));
  p.drawRoundedRect(QRectF(body.x, body.y, body.width, body.height), vxui::kIconBodyRadius, vxui::kIconBodyRadius);
  QPainterPath arrow;
  arrow.moveTo(vxui::kIconArrow[0].x, vxui::kIconArrow[0].y);
  for (std::size_t k = 1; k < vxui::kIconArrow.size(); ++k) arrow.lineTo(vxui::kIconArrow[k].x, vxui::kIconArrow[k].y);
  arrow.closeSubpath();
  p.setBrush(qcolor(vxui::kIconArrowColor));
  p.drawPath(arrow);
  p.end();
  return image;
}

QIcon VxAppIcon() {
  QIcon icon;
  // Each size is drawn afresh instead of being scaled from another.
  for (int size : {16, 32, 48}) icon.addPixmap(QPixmap::fromImage(VxAppIconImage(size)));
  return icon;
}
