// The program's icon drawn with GDI at any size, from the same shapes as the Linux
// window's, smoothed by drawing four times larger and averaging.
#pragma once

#include <windows.h>

namespace vxwin {

// An icon of size x size pixels with an alpha channel; the caller destroys it
// (DestroyIcon). Null when GDI has no memory for it.
HICON CreateAppIcon(int size);

}  // namespace vxwin
