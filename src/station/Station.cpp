#include "station/Station.h"

#include "diag/Diag.h"
#include "link/FtDriver.h"
#include "ports/PortController.h"
#include "station/FirmwareFile.h"
#include "station/ProgrammerSettings.h"

namespace vxstation {

Station::Station(int maxPorts) : maxPorts_(maxPorts) {}

Station::~Station() { Close(); }

std::optional<SetupProblem> Station::Open(const SetupOptions& options) {
  opened_ = true;
  return setup_.Open(options);
}

std::vector<SetupNotice> Station::TakeNotices() { return setup_.TakeNotices(); }

std::optional<SetupProblem> Station::ChooseImage(const std::optional<std::string>& expectSha256,
                                                 std::optional<bool> requireVerified) {
  std::string error;
  if (!ChooseExpectedSha256(expectSha256, &expectedSha256_, &error))
    return SetupProblem{SetupProblem::Kind::Usage, error};
  requireVerified_ = ChooseRequireVerified(requireVerified);
  return std::nullopt;
}

std::optional<SetupProblem> Station::ChooseAttempts(std::optional<int> attempts) {
  std::string error;
  if (!vxstation::ChooseAttempts(attempts, &attempts_, &error)) return SetupProblem{SetupProblem::Kind::Failure, error};
  return std::nullopt;
}

bool Station::OpenRecord() {
  bool open = false;
  if (opened_) {
    open = setup_.OpenRecorder();
  } else {
    ownRecordError_.clear();
    ownRecorder_ = OpenRecorder({}, &ownRecordError_);
    open = ownRecorder_ != nullptr;
  }
  if (run_) run_->SetRecorder(Recorder(), RecordError());
  return open;
}

std::vector<vxrecords::PortHealth> Station::AssessPorts() {
  vxrecords::Recorder* recorder = Recorder();
  if (recorder == nullptr) return {};
  vxrecords::HistoryFilter filter;
  filter.simulated = recorder->Simulated();
  filter.latest = kHealthRecordsRead;
  std::vector<vxrecords::JobRecord> records;
  std::string error;
  if (!recorder->QueryOwn(filter, &records, &error)) {
    if (error != healthError_) DiagErr("The ports' recent boards cannot be read: %s\n", error.c_str());
    healthError_ = error;
    return {};
  }
  healthError_.clear();
  // A training run is judged on its simulated boards alone, production on real ones.
  std::erase_if(records, [&](const vxrecords::JobRecord& r) { return r.simulated != recorder->Simulated(); });
  std::vector<int> ports;
  for (int p = 0; p < PortCount(); ++p) ports.push_back(p + 1);
  return vxrecords::AssessPorts(records, ports);
}

vxrecords::Recorder* Station::Recorder() const { return opened_ ? setup_.Recorder() : ownRecorder_.get(); }

std::string Station::RecordPlace() const {
  const vxrecords::Recorder* recorder = Recorder();
  if (!recorder) return {};
  return recorder->HasServer() ? recorder->ServerName() + ", held in " + recorder->LocalPath() + " first"
                               : recorder->LocalPath();
}

const std::string& Station::RecordError() const { return opened_ ? setup_.RecordError() : ownRecordError_; }

PortController& Station::Ports() {
  if (!ports_) ports_ = std::make_unique<PortController>(maxPorts_);
  return *ports_;
}

bool Station::ListCables() {
  if (run_ && run_->Running()) return PortCount() > 0;
  Ports().StopAll();
  setup_.Cables().RetryUsbLibrary();
  const bool found = Ports().EnumerateDevices() != 0;
  // A cable "pulled out after the cables were listed" is pulled once they were first
  // listed with something to show.
  if (found && !listed_) {
    listed_ = true;
    setup_.Cables().AfterListing();
  }
  return found;
}

unsigned Station::AttachedCables() const {
  unsigned attached = 0;
  FtGetDriver().CreateDeviceInfoList(&attached);
  return attached;
}

std::string Station::CableBackend() { return FtGetDriver().BackendName(); }

int Station::PortCount() const { return ports_ ? ports_->iDeviceCount : 0; }

std::vector<CablePort> Station::CablePorts() const {
  std::vector<CablePort> listed;
  for (int p = 0; p < PortCount(); ++p) {
    const PortSlot& slot = ports_->slots[static_cast<size_t>(p)];
    CablePort c;
    c.port = p;
    c.comPort = slot.iComPort;
    c.deviceIndex = slot.iDeviceIndex;
    c.name = ports_->CableName(p);
    c.description = ports_->CableDescription(p);
    c.details = FtGetDriver().DescribeCable(slot.iDeviceIndex);
    c.serial = FtGetDriver().CableSerial(slot.iDeviceIndex);
    listed.push_back(std::move(c));
  }
  return listed;
}

void Station::ClosePort(int port) {
  if (ports_) ports_->ClosePort(port);
}

void Station::StopPorts() {
  if (ports_) ports_->StopAll();
}

StationRun& Station::Attach(RunListener& listener, SleepHold* sleep) {
  Detach();  // an earlier run still going is stopped and recorded first
  run_ = std::make_unique<StationRun>(Ports(), listener, sleep);
  run_->SetRecorder(Recorder(), RecordError());
  // The ports' jobs report to the run, whatever the front end.
  SetPortReportSink(run_.get());
  return *run_;
}

void Station::Detach() {
  if (!run_) return;
  if (run_->Running()) run_->Stop();
  // A report that still comes (a job that outlived its stop) goes nowhere, never to a run
  // that is gone.
  if (GetPortReportSink() == run_.get()) SetPortReportSink(nullptr);
  // The jobs that returned are recorded; their reports are told before the listener goes.
  run_->Close();
  run_.reset();
}

RunRequest Station::WithImageChoices(RunRequest request) const {
  request.attempts = attempts_;
  if (request.UsesImage()) {
    request.expectedSha256 = expectedSha256_;
    request.requireVerified = requireVerified_;
  }
  return request;
}

bool Station::Close() {
  if (closed_) return *closed_;
  Detach();
  StopPorts();
  ports_.reset();
  // What the record holds queued is stored before the program may end without unwinding.
  setup_.CloseRecorder();
  ownRecorder_.reset();
  // A job whose stop ran out of time ends with its job; nothing it reports to or uses may
  // be torn down under it.
  closed_ = PortWorker::DetachedThreads() == 0 || PortWorker::WaitForDetachedThreads(PortWorker::DEFAULT_STOP_TIMEOUT);
  return *closed_;
}

}  // namespace vxstation
