#pragma once
#include <string>
#include <vector>

#include "device/PortReport.h"

// The boards a station passed and failed, per port and in total, counted once below both
// front ends so that the window and the command line judge a job the same way.
namespace vxstation {

class JobCounter {
 public:
  // A port's ended job passed only when its start was accepted (0) and the job itself
  // returned 0; a refused start (no cable, a busy port) is a failure.
  static bool JobPassed(int startResult, int jobResult) { return startResult == 0 && jobResult == 0; }

  // Counts one ended job of the port (0 or above; a negative port counts in the total only).
  void Count(int port, bool passed);
  void Reset();

  int Passed(int port) const;
  int Failed(int port) const;
  int TotalPassed() const { return totalPassed_; }
  int TotalFailed() const { return totalFailed_; }

  // "passed 12, failed 1": the port's counts, or the totals for a port of -1.
  std::string Text(int port = -1) const;

 private:
  std::vector<int> passed_;  // per port, grown as ports count
  std::vector<int> failed_;
  int totalPassed_ = 0;
  int totalFailed_ = 0;
};

}  // namespace vxstation
