// The program's icon as a Windows icon at any size, with the same pixels as every other
// copy of it (AppIconRgba).
#pragma once

#include <windows.h>

namespace vxwin {

// An icon of size x size pixels with an alpha channel; the caller destroys it
// (DestroyIcon). Null for a size the icon is not drawn at, or when GDI has no memory.
HICON CreateAppIcon(int size);

}  // namespace vxwin
