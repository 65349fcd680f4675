#pragma once
#include <QIcon>

// The application icon: a chip with its pins and a downward arrow (firmware going in),
// drawn at 16, 32 and 48 pixels.
QIcon VxAppIcon();
