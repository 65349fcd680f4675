#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "device/PortReport.h"

namespace vxcli {

// What the command line knows of one port during a run.
struct PortView {
  bool started = false;
  bool ended = false;  // progress 101 arrived
  int percent = 0;
  int kind = PORT_STATUS_NEUTRAL;
  std::string text;         // the last status text
  std::string lastFailure;  // the last text of kind 2 or 3
  std::string chip;         // the chip's name as the job identified it
  std::string note;         // what the ended job did not do or prove (Finish)
  std::chrono::steady_clock::time_point startTime;
  std::chrono::steady_clock::time_point endTime;
};

// The command line's view of the ports: it keeps each port's state and shows it, either as
// lines redrawn in place on a terminal or as plain lines printed as the reports arrive.
// Everything runs on the command line's thread but Wake, which a job's thread may call.
class PortDisplay {
 public:
  // cableLabels: each port's cable name.
  PortDisplay(std::FILE* out, bool live, bool colour, std::vector<std::string> cableLabels);

  // Quiet: nothing is printed while the run goes on (the state is still kept).
  void SetQuiet(bool quiet) { quiet_ = quiet; }

  // A port's status line (kind: PORT_STATUS_*) and its progress (PROGRESS_JOB_ENDED: its
  // job has ended).
  void ShowLine(int port, int kind, const std::string& text);
  void ShowProgress(int port, int value);
  // The port's chip, once its job has identified it.
  void SetChip(int port, const std::string& chip);

  // Marks a port as started (before its start request, which may report at once).
  void Begin(int port);
  // Waits until a change or a Wake, or until the time passes.
  void WaitForChange(std::chrono::milliseconds timeout);
  // Ends a wait at once (any thread): reports are waiting to be shown.
  void Wake();
  bool AllEnded() const;
  // After the port's job has returned: what it did not do or prove, shown with its last
  // line (printed as a line of its own in plain mode); nothing when empty.
  void Finish(int port, const std::string& note);
  // Live mode: draws the started ports' lines, over the previous drawing.
  void Redraw(int elapsedSeconds);
  // Live mode: erases the drawing, so that a line printed now stands above the next one.
  void MakeRoom();
  PortView View(int port) const;

 private:
  std::string LineOf(int port, const PortView& v, size_t width) const;
  bool Valid(int port) const { return port >= 0 && static_cast<size_t>(port) < ports_.size(); }

  std::FILE* out_;
  bool live_;
  bool colour_;
  bool quiet_ = false;
  std::vector<std::string> labels_;
  size_t labelWidth_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  unsigned long changes_ = 0;
  std::vector<PortView> ports_;  // one per cable label, at least MAX_PORTS
  int drawnLines_ = 0;
};

}  // namespace vxcli
