#pragma once
#include <QIcon>
#include <QImage>

// The application icon: a chip with its pins and a downward arrow (firmware going in),
// at 16, 32 and 48 pixels. The pixels are AppIconRgba's, as in every other copy of the
// icon (the Windows window's, the icon files).
QIcon VxAppIcon();

// The same picture at any size (the installed icon files are made from it at build
// time); a null image for a size AppIconRgba does not draw.
QImage VxAppIconImage(int size);
