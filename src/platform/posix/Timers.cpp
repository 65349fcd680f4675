/*
 * Cuts timer slack to 1 ns, once per thread because the setting is per thread.
 */
#include "platform/Timers.h"

#include <sys/prctl.h>

namespace vxplatform {

void PreciseWakeUps() {
  thread_local bool done = false;
  if (done) return;
  done = true;
  ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}

}  // namespace vxplatform
