#include "ui/win32/ExecutionStateHold.h"

#include <windows.h>

namespace vxwin {

void CExecutionStateHold::Take() {
  if (held) return;
  // ES_CONTINUOUS keeps the state until it is changed again; the display may still turn off.
  held = ::SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED) != 0;
}

void CExecutionStateHold::Release() {
  if (!held) return;
  ::SetThreadExecutionState(ES_CONTINUOUS);
  held = false;
}

}  // namespace vxwin
