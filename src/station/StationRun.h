#pragma once
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "device/PortReport.h"
#include "ports/PortController.h"
#include "records/JobOfPort.h"
#include "records/JobRecord.h"
#include "records/Recorder.h"
#include "station/FirmwareFile.h"
#include "station/JobCounter.h"
#include "station/RunListener.h"
#include "station/RunRequest.h"

namespace vxstation {

// One run of a station, below every front end: one check before any port is touched,
// the start of each chosen port's job with its record begun, and, as each job returns,
// its record completed, its board counted and its outcome handed to the listener; the
// run's end once, when the last port is finished. The owner's thread calls everything
// but the report calls.
//
// The run is the process's report sink while it is attached (Station::Attach): it takes
// each report of a port's job on the job's thread, keeps the port's lines (the record's
// result text comes from them) and what the job learned of its board, and queues the
// report as a typed event. Start, Poll and Close hand the queued events to the listener
// on the owner's thread, in the order the jobs made them, before any port's end
// (RunListener.h).
class StationRun : public PortReportSink {
 public:
  // sleep: held while any port runs (none: nothing is held). All stay valid while the run
  // lives.
  StationRun(PortController& ctrl, RunListener& listener, SleepHold* sleep = nullptr);
  ~StationRun() override;
  StationRun(const StationRun&) = delete;
  StationRun& operator=(const StationRun&) = delete;

  // The station's open record, or null with why it could not be opened (then no run
  // starts).
  void SetRecorder(vxrecords::Recorder* recorder, std::string openError = {});
  // Another hold on the machine's sleep (the one held is given back first).
  void SetSleepHold(SleepHold* sleep);

  // Checks the request before any port is touched: the image (read and hashed once: every
  // port programs these bytes), the paths, the record, the ports. Nothing when the run
  // can start (Start then starts this request), else why not.
  std::optional<RunProblem> Check(const RunRequest& request);
  // The image and its absolute path as the checked request uses them.
  const RunFirmware& Firmware() const { return firmware_; }
  const std::string& ImagePath() const { return imagePath_; }
  // The checked request in force.
  const RunRequest& Request() const { return request_; }

  // Starts every port of the checked request: begins its record and hands its job to its
  // worker. A refused start is finished at once (recorded, counted as failed). A run
  // whose every start was refused ends within the call.
  void Start();
  // Finishes the ports whose jobs have returned and ends the run once its last port is
  // finished; passes on the record's new notices. Call it on the owner's thread after
  // WakeOwner, and every few tens of milliseconds while Running().
  void Poll();
  // Asks every running job to end at its next frame boundary and returns at once; each
  // job restarts its chip and returns "stopped", and Poll finishes its port as usual.
  void RequestStop();
  // The owner goes: asks every running job to stop as RequestStop does, then ends the
  // workers' threads (one time budget for all of them). The jobs' reports meanwhile are
  // queued, never waited for: Close hands them on.
  void Stop();
  // The end of the owner: the jobs that returned are recorded; a job still running stays
  // "started" in the record and is found interrupted at the next start.
  void Close();

  bool Running() const { return running_; }
  bool PortRunning(int port) const;
  const JobCounter& Counter() const { return counter_; }
  JobCounter& Counter() { return counter_; }

  // PortReportSink: a report of a port's job (any thread); queued for the owner.
  void OnPortMessage(uint32_t wParam, const char* text) override;
  void OnPortProgress(uint32_t wParam, intptr_t lParam) override;

 private:
  struct Port {
    bool inRun = false;    // part of the current run
    bool finished = true;  // recorded and counted
    int startResult = 0;
    std::string lastLine;
    std::string lastFailure;
    // What the running job has learned of its board, seen in its reports; due: not yet in
    // the record (Poll stores it, so that a program killed mid-job leaves the board named).
    vxrecords::BoardSoFar board;
    bool boardDue = false;
    // Stop ran out of time: the job runs on with the worker's old record, and the worker
    // holds a fresh one that says nothing about this board.
    bool detached = false;
    bool imageNoted = false;  // the record says that the image file changed
    vxrecords::JobRecord record;
  };
  void Finish(int port);
  // Hands the queued reports to the listener, in their order (owner's thread).
  void DeliverEvents();
  void Queue(std::variant<PortLine, PortProgress> event);
  // Whether the run's image file is still the image read; once it is not, it stays told
  // for the run (imageChange_ says how).
  bool ImageFileChanged();
  void RecordProgress(int port);
  void EndIfDone();
  void TakeNotices();
  void HoldSleep(bool on);
  Port* PortAt(int port);

  PortController& ctrl_;
  RunListener& listener_;
  SleepHold* sleep_;
  bool sleepHeld_ = false;  // taken by this run and not given back yet
  vxrecords::Recorder* recorder_ = nullptr;
  std::string recordError_;
  RunRequest request_;
  RunFirmware firmware_;
  std::string imagePath_;
  std::string imageChange_;  // how the image file changed during this run; empty: it did not
  bool checked_ = false;
  bool running_ = false;
  std::chrono::steady_clock::time_point startTime_;
  std::vector<int> runPorts_;
  int runPassed_ = 0;
  int runFailed_ = 0;
  JobCounter counter_;
  mutable std::mutex mutex_;  // the ports' lines and the queue, written by the reporting threads
  std::vector<Port> ports_;
  std::vector<std::variant<PortLine, PortProgress>> events_;  // not yet handed to the listener
  bool wakeDue_ = true;                                       // the owner is not told yet that events_ has something
};

}  // namespace vxstation
