/*
 * Counts passed and failed jobs per port and in total, and formats either as text.
 */
#include "frontend/JobCounter.h"

#include "util/Format.h"

namespace vxfront {

namespace {
bool ValidPort(int port) { return port >= 0 && port < MAX_PORTS; }
}  // namespace

// A port outside 0 to MAX_PORTS - 1 still raises the total, so the totals can exceed the sum over
// the ports.
void JobCounter::Count(int port, bool passed) {
  if (passed) {
    ++totalPassed_;
    if (ValidPort(port)) ++passed_[port];
  } else {
    ++totalFailed_;
    if (ValidPort(port)) ++failed_[port];
  }
}

void JobCounter::Reset() { *this = JobCounter(); }

int JobCounter::Passed(int port) const { return ValidPort(port) ? passed_[port] : 0; }
int JobCounter::Failed(int port) const { return ValidPort(port) ? failed_[port] : 0; }

// A negative port selects the totals; one of MAX_PORTS or more reads as zero for both counts.
std::string JobCounter::Text(int port) const {
  const int passed = port < 0 ? totalPassed_ : Passed(port);
  const int failed = port < 0 ? totalFailed_ : Failed(port);
  return vx::Format("passed %d, failed %d", passed, failed);
}

}  // namespace vxfront
