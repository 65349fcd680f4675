/*
 * Turns the icon's raw RGBA bytes into Qt images and gathers three sizes in one QIcon.
 */
#include "ui/qt/AppIcon.h"

#include <QPixmap>
#include <cstdint>
#include <vector>

#include "ui/paint/AppIconRaster.h"

QImage VxAppIconImage(int size) {
  const std::vector<std::uint8_t> rgba = vxui::AppIconRgba(size);
  // Leaves before QImage is told to read size rows from an empty buffer.
  if (rgba.empty()) return {};
  // The image only borrows the bytes; the conversion copies them.
  const QImage borrowed(rgba.data(), size, size, size * 4, QImage::Format_RGBA8888);
  return borrowed.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QIcon VxAppIcon() {
  QIcon icon;
  for (int size : {16, 32, 48}) icon.addPixmap(QPixmap::fromImage(VxAppIconImage(size)));
  return icon;
}
