#include "platform/Timers.h"

#include <windows.h>
// After windows.h, which defines its types.
#include <timeapi.h>

#include <mutex>

namespace vxplatform {

void PreciseWakeUps() {
  // A 1 ms clock tick for the rest of the process's life; Windows ends it with the process.
  static std::once_flag once;
  std::call_once(once, [] { ::timeBeginPeriod(1); });
}

}  // namespace vxplatform
