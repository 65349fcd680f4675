#include "platform/Timers.h"

#include <timeapi.h>
#include <windows.h>

#include <mutex>

namespace vxplatform {

void PreciseWakeUps() {
  // A 1 ms clock tick for the rest of the process's life; Windows ends it with the process.
  static std::once_flag once;
  std::call_once(once, [] { ::timeBeginPeriod(1); });
}

}  // namespace vxplatform
