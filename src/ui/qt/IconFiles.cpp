// Writes the application icon as PNG files for the desktop's icon theme:
// OUT/<size>x<size>/apps/vxprog.png for each size. Run at build time; not installed.
#include <QDir>
#include <QString>

#include <cstdio>

#include "ui/qt/AppIcon.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vxprog-icon-files OUT\n");
    return 2;
  }
  // Drawing into an image and writing a PNG need no application object and no display.
  const QString out = QString::fromLocal8Bit(argv[1]);
  for (int size : {16, 24, 32, 48, 64, 128, 256}) {
    const QString folder = QStringLiteral("%1/%2x%2/apps").arg(out).arg(size);
    if (!QDir().mkpath(folder) || !VxAppIconImage(size).save(folder + QStringLiteral("/vxprog.png"))) {
      std::fprintf(stderr, "vxprog-icon-files: cannot write %s\n", qPrintable(folder));
      return 1;
    }
  }
  return 0;
}
