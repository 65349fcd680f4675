// The hold on the machine's sleep during a run, through SetThreadExecutionState: while it
// is held, the system does not go to sleep for idleness (a board cut off mid-job stays
// half programmed). The state belongs to the thread that sets it: take and release the
// hold on the window's thread, as the run does.
#pragma once

#include "station/RunListener.h"

namespace vxwin {

class CExecutionStateHold : public vxstation::SleepHold {
 public:
  ~CExecutionStateHold() override { Release(); }
  void Take() override;
  void Release() override;
  bool IsHeld() const override { return held; }

 private:
  bool held = false;
};

}  // namespace vxwin
