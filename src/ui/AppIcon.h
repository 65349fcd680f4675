#pragma once
#include <QIcon>
#include <QImage>

// The application icon: a chip with its pins and a downward arrow (firmware going in),
// drawn at 16, 32 and 48 pixels.
QIcon VxAppIcon();

// The same drawing at any size (the installed icon files are made from it at build time).
QImage VxAppIconImage(int size);
