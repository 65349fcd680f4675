#pragma once
#include <string>

#include "device/PortReport.h"
#include "jobs/Families.h"
#include "records/JobRecord.h"
#include "records/Recorder.h"

namespace vxstation {

// What a run knows of one port's ended job, as values: the front ends show these and
// parse no display line.
struct PortOutcome {
  int port = 0;  // 0-based
  std::string cable;
  bool started = false;  // false: the start was refused (no cable, a busy port)
  int resultCode = 0;    // the job's result, or the refused start's
  bool passed = false;
  // The port's result line: its last failure line for a failed job (or "not started"),
  // its last line for a passed one.
  std::string line;
  // The one result text of the record, the report, the summary and the window's row: the
  // line, the failure's cause and the proof notes.
  std::string resultText;
  // What a passed job did not do or prove, shown beside its line ("not verified"); empty
  // when there is nothing to add.
  std::string proofNotes;
  // All of them, for a view that does not show the line (a summary).
  std::string allProofNotes;
  // Requests the job sent again after bad replies (the record's retries).
  int retries = 0;
  std::string chip;  // as identified; empty when the chip never answered
  std::string mac;   // most significant byte first; empty when not read or blank
  std::string imageSha256;
  bool verified = false;
  // The job's record as stored: its start and end times give the report's date and
  // seconds, the same as the history's.
  vxrecords::JobRecord record;
};

// A run's totals, given once when its last port is finished.
struct RunTotals {
  int ports = 0;
  int passed = 0;
  int failed = 0;
  double seconds = 0;  // from the start to the last port's end
  // The image file on disk is no longer the image the run read and used: one line that
  // says so and names the SHA-256 used (every record of the run carries a note too).
  // Empty when the file is unchanged, or the run used no image.
  std::string imageChanged;
};

// A port's status line as its job reported it.
struct PortLine {
  int port = 0;                    // 0-based
  int kind = PORT_STATUS_NEUTRAL;  // PORT_STATUS_*, or another number a job sent (shown neutral)
  std::string text;
  // The chip as the port's job has identified it so far; empty before.
  std::string chip;
};

// A port's progress: a percentage, or PROGRESS_JOB_ENDED once its job has ended.
struct PortProgress {
  int port = 0;
  int percent = 0;
  bool JobEnded() const { return percent == PROGRESS_JOB_ENDED; }
};

// What a front end implements to take part in a run.
//
// Every call but WakeOwner comes on the owner's thread, from StationRun's own calls
// (Start, Poll, Close), so a front end shows what it hears without locks or hand-overs.
// For each port the order is the order its job made them:
//   OnPortLine / OnPortProgress ...  (the job's lines and progress, PROGRESS_JOB_ENDED last
//                                     but for lines the job sent after it)
//   OnPortFinished                   (once, after every report of the job)
// and OnRunEnded once, after the run's last OnPortFinished. Across ports the reports keep
// the order in which the jobs made them. OnRecordNotice comes as the record's messages
// arrive, between the others.
class RunListener {
 public:
  virtual ~RunListener() = default;
  virtual void OnPortLine(const PortLine& line) = 0;
  virtual void OnPortProgress(const PortProgress& progress) = 0;
  // A port's job has returned, been recorded and counted.
  virtual void OnPortFinished(const PortOutcome& outcome) = 0;
  // Every port of the run is finished; called once per run.
  virtual void OnRunEnded(const RunTotals& totals) = 0;
  // A message of the production record, as it comes.
  virtual void OnRecordNotice(const vxrecords::RecordNotice& notice) = 0;
  // The one call from another thread (a job's): reports are waiting, or a job has ended;
  // the owner should call Poll soon. Called once until the next Poll takes them.
  virtual void WakeOwner() {}
};

// Keeps the machine from falling asleep while boards are being programmed: a board cut
// off mid-job stays half programmed. A run takes the hold while any port runs.
class SleepHold {
 public:
  virtual ~SleepHold() = default;
  // Takes the hold; a second call while held does nothing.
  virtual void Take() = 0;
  // Gives the hold back; harmless when none is held.
  virtual void Release() = 0;
  virtual bool IsHeld() const = 0;
};

// A hold that holds nothing: for front ends on platforms without a sleep service.
class NoSleepHold : public SleepHold {
 public:
  void Take() override { held_ = true; }
  void Release() override { held_ = false; }
  bool IsHeld() const override { return held_; }

 private:
  bool held_ = false;
};

}  // namespace vxstation
