/*
 * Tallies jobs in two totals and two per-port vectors of equal length; reading never grows the
 * vectors, so a port beyond their end gives 0.
 */
#include "station/JobCounter.h"

#include "util/Format.h"

namespace vxstation {

namespace {
int At(const std::vector<int>& counts, int port) {
  return port >= 0 && static_cast<size_t>(port) < counts.size() ? counts[static_cast<size_t>(port)] : 0;
}
}  // namespace

void JobCounter::Count(int port, bool passed) {
  (passed ? totalPassed_ : totalFailed_)++;
  // The total is already raised, so a port out of range still counts there.
  if (port < 0 || port >= MAX_STATION_PORTS) return;
  const auto index = static_cast<size_t>(port);
  // Counting port 3 first makes both vectors four long, the new entries 0.
  if (passed_.size() <= index) {
    passed_.resize(index + 1);
    failed_.resize(index + 1);
  }
  ++(passed ? passed_ : failed_)[index];
}

void JobCounter::Reset() { *this = JobCounter(); }

int JobCounter::Passed(int port) const { return At(passed_, port); }
int JobCounter::Failed(int port) const { return At(failed_, port); }

std::string JobCounter::Text(int port) const {
  const int passed = port < 0 ? totalPassed_ : Passed(port);
  const int failed = port < 0 ? totalFailed_ : Failed(port);
  return vx::Format("passed %d, failed %d", passed, failed);
}

}  // namespace vxstation
