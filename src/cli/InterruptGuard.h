#pragma once
#include "platform/Interrupts.h"
#include "records/Recorder.h"

namespace vxcli {

// While a run is in progress the first SIGINT, SIGTERM or SIGHUP (a closed terminal or
// SSH session; on Windows Ctrl-C, Ctrl-Break or a closed console window) asks the running jobs to stop at their next
// frame boundary (StopAsked: the run asks the ports), or once every board is done says that only the records are waited
// for. The second one, of any of the three kinds, asks to quit at once:
// the result commands running are stopped and the main thread quits with that signal as
// soon as the records of the boards that ended are stored (QuitAsked, Quit). A third one
// quits in the handler itself, should the main thread not get to it. One guard at a time.
class InterruptGuard {
 public:
  InterruptGuard();
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

  // Every board is done: from now on only the records are waited for.
  void RecordsOnly();
  // True once an interrupt came while the jobs ran: they are to stop.
  bool StopAsked() const;
  // The signal of a second interrupt, 0 while none came.
  int QuitAsked() const;

  // Quits with the signal that asked for it: the result commands not yet started are
  // dropped, the running one stopped, and the records of the boards that ended are stored
  // first (a board that passed is never left to be found "interrupted" at the next start).
  [[noreturn]] void Quit(vxrecords::Recorder& recorder) const;

 private:
  static void OnSignal(int signal);

  vxplatform::InterruptHandlers handlers_;
};

}  // namespace vxcli
