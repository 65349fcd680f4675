#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/PortReport.h"
#include "records/PortHealth.h"
#include "records/Recorder.h"
#include "station/RunListener.h"
#include "station/RunRequest.h"
#include "station/StationRun.h"
#include "station/StationSetup.h"

class PortController;

namespace vxstation {

// A port with its cable, as the views list and label it.
struct CablePort {
  int port = 0;         // 0-based
  int comPort = -1;     // the cable's COM number as the driver reports it; -1: none
  int deviceIndex = 0;  // the cable's place in the driver's list
  // Its one short name: the same in the live display, the summary, the report and the log.
  std::string name;
  // The driver's description (a USB serial number, a device path, a simulated board): it
  // tells one cable from another, for listings and a row's tooltip.
  std::string description;
  std::string details;  // the driver's own words for the cable, empty when it has none
  std::string serial;   // the cable's USB serial number; empty when it has none
};

// The whole station below a front end: the start-up (settings, log, cables), the ports,
// the production record, the image pin and the proof requirement, and the run. A front
// end gives its options and a listener, shows what it hears, and leaves the order of
// opening and closing to the station:
//
//   Open -> ChooseImage -> OpenRecord -> ListCables -> Attach -> runs ... -> Close
//
// Close (also the destructor) ends the run's jobs and records them, stops the ports'
// workers and then stores and closes the record, so that every board that was done is
// recorded before the program ends.
class Station {
 public:
  // maxPorts: how many cables become ports (the window's rows by default; the command
  // line takes up to MAX_STATION_PORTS).
  explicit Station(int maxPorts = MAX_PORTS);
  ~Station();
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  // The start-up (StationSetup::Open): nothing on success, else the first problem.
  std::optional<SetupProblem> Open(const SetupOptions& options);
  // The start-up's notices, each once, in the order they arose.
  std::vector<SetupNotice> TakeNotices();
  DiagLog& Log() { return setup_.Log(); }

  // The image pin (--expect-sha256, else the settings file's) and whether a board whose
  // flash cannot be read back fails (--require-verified when given, else the settings
  // file's). A pin that is not a SHA-256 is the operator's mistake (a usage problem).
  std::optional<SetupProblem> ChooseImage(const std::optional<std::string>& expectSha256,
                                          std::optional<bool> requireVerified);
  // The same choices made already (a pin in lowercase hex, empty for any image).
  void SetImageChoices(std::string expectedSha256, bool requireVerified) {
    expectedSha256_ = std::move(expectedSha256);
    requireVerified_ = requireVerified;
  }
  // How many times a job sends one request at most after bad replies: the option when
  // given, else the settings file's Attempts, else 3. A setting that is no such count is
  // a problem of the settings file.
  std::optional<SetupProblem> ChooseAttempts(std::optional<int> attempts);
  int Attempts() const { return attempts_; }
  const std::string& ExpectedSha256() const { return expectedSha256_; }
  bool RequireVerified() const { return requireVerified_; }

  // Opens the production record: the one the start-up's choices name, or, for a station
  // that was not opened (a window on its own), the one the settings file names. False
  // with RecordError(); a run then refuses to start and says why.
  bool OpenRecord();
  vxrecords::Recorder* Recorder() const;
  bool HasRecord() const { return Recorder() != nullptr; }
  const std::string& RecordError() const;
  // Where the open record keeps the boards: its file, or the line's server and the file
  // that holds the records first.
  std::string RecordPlace() const;

  // How each listed port has been doing lately (ports 1, 2, ... in order), judged from this
  // station's latest records of the kind it runs (a training run's simulated boards, or
  // production boards). Empty without a record; a record that cannot be read is logged
  // (each new reason once) and judges nothing.
  std::vector<vxrecords::PortHealth> AssessPorts();
  // How many of the station's latest records AssessPorts reads: every port's recent boards
  // with room for service jobs, and the cables' history on the other ports.
  static constexpr int kHealthRecordsRead = 1000;

  // The ports' controller, for tools and tests that hand their own jobs to the workers.
  PortController& Ports();
  // Lists the cables as ports (again: the idle workers are stopped first; never while a
  // run goes); true when one was found. The first listing also pulls the simulated cables
  // that were asked to be unplugged after it; a USB library that was missing is looked
  // for again first.
  bool ListCables();
  // Why no USB cable can be used although the station opened (a window without the
  // platform's USB library); empty when USB cables can be listed.
  const std::string& UsbProblem() const { return setup_.Cables().UsbProblem(); }
  // The listed ports, in port order.
  int PortCount() const;
  std::vector<CablePort> CablePorts() const;
  // Closes a port's cable (a row the operator unchecked); a busy port's cable stays with
  // its job until the job returns.
  void ClosePort(int port);
  // The cables the driver sees, usable or not (more than the ports when cables are
  // beyond the station's count).
  unsigned AttachedCables() const;
  // The cable driver's name ("libftdi1", "simulated", ...).
  static std::string CableBackend();
  // Stops every port's worker (a run's jobs have returned).
  void StopPorts();

  // The run, told to listener (and holding sleep while ports run), with the record and
  // the image choices in force. Replaces an earlier run (one still going is stopped
  // and its boards recorded first). The listener must outlive the run, or call Detach
  // before it goes.
  StationRun& Attach(RunListener& listener, SleepHold* sleep = nullptr);
  StationRun* Run() { return run_.get(); }
  // Lets the listener go. A run still going is stopped first and the jobs that returned
  // are recorded (their last reports told first).
  void Detach();
  // The request with the station's attempts per request, and its image pin and proof
  // requirement for operations that use an image.
  RunRequest WithImageChoices(RunRequest request) const;

  // The end: the run's jobs stopped and recorded, the ports' workers stopped, the record
  // stored and closed; then a job that outlived its stop is given its time to end. False
  // when one still runs: the program should then end without unwinding what it uses.
  // A second call only answers again.
  bool Close();

 private:
  int maxPorts_;
  StationSetup setup_;
  bool opened_ = false;  // Open was called
  std::string expectedSha256_;
  bool requireVerified_ = false;
  int attempts_ = 1;
  // The record of a station that was not opened.
  std::unique_ptr<vxrecords::Recorder> ownRecorder_;
  std::string ownRecordError_;
  bool listed_ = false;
  std::string healthError_;     // why the record could not be read for AssessPorts, as last logged
  std::optional<bool> closed_;  // Close's answer once it was called
  // Ended in the reverse order: the run before the ports it uses, the ports before the
  // record their jobs write to.
  std::unique_ptr<PortController> ports_;
  std::unique_ptr<StationRun> run_;
};

}  // namespace vxstation
