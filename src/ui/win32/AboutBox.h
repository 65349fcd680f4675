// The About box: the program's icon, its name and version, and "OK", laid out from the
// About template in the owner's dialog font. Modal: the owner takes no input meanwhile.
#pragma once

#include <windows.h>

namespace vxwin {

class CDialogFont;

// Shows the box over owner and returns once it is closed (OK, Return, Escape, its close box).
void ShowAboutBox(HWND owner, const CDialogFont& font, HICON icon);

}  // namespace vxwin
