#include "station/StationRun.h"

#include <algorithm>
#include <filesystem>

#include "jobs/PortJobs.h"
#include "platform/File.h"
#include "platform/Utf8.h"
#include "records/JobOfPort.h"
#include "util/Format.h"

namespace vxstation {
namespace {

// The image path as the record names it: absolute, whatever the working folder.
std::string AbsolutePath(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(vxplatform::PathOf(path), ec);
  return ec ? path : vxplatform::TextOf(absolute);
}

// A read writes one file per port into OUT's folder; "-portN" and a terminating byte must
// still fit a job's path.
constexpr size_t kPortSuffixRoom = 12;

std::optional<RunProblem> CheckOutput(const std::string& output) {
  const std::filesystem::path out = vxplatform::PathOf(output);
  std::error_code ec;
  const std::filesystem::path folder = out.has_parent_path() ? out.parent_path() : std::filesystem::path(".");
  if (!std::filesystem::is_directory(folder, ec) || !vxplatform::CanWriteFolder(vxplatform::TextOf(folder)))
    return RunProblem{RunProblem::Kind::Output, {}, "read: cannot write into the folder of " + output};
  if (std::filesystem::is_directory(out, ec))
    return RunProblem{RunProblem::Kind::Output, {}, "read: " + output + " is a folder"};
  if (output.size() + kPortSuffixRoom > kMaxJobPath)
    return RunProblem{
        RunProblem::Kind::Output,
        {},
        vx::Format("the output path is longer than %zu bytes; choose a shorter one", kMaxJobPath - kPortSuffixRoom)};
  return std::nullopt;
}

}  // namespace

StationRun::StationRun(PortController& ctrl, RunListener& listener, SleepHold* sleep)
    : ctrl_(ctrl), listener_(listener), sleep_(sleep), ports_(MAX_STATION_PORTS) {}

StationRun::~StationRun() { HoldSleep(false); }

void StationRun::SetSleepHold(SleepHold* sleep) {
  const bool held = sleepHeld_;
  HoldSleep(false);
  sleep_ = sleep;
  if (held) HoldSleep(true);
}

void StationRun::HoldSleep(bool on) {
  if (on == sleepHeld_) return;
  sleepHeld_ = on;
  if (!sleep_) return;
  if (on)
    sleep_->Take();
  else
    sleep_->Release();
}

void StationRun::SetRecorder(vxrecords::Recorder* recorder, std::string openError) {
  recorder_ = recorder;
  recordError_ = std::move(openError);
}

std::optional<RunProblem> StationRun::Check(const RunRequest& request) {
  checked_ = false;
  firmware_ = {};
  imagePath_.clear();
  if (request.UsesImage()) {
    // A path that does not fit a job's path is refused whole: a shortened one names
    // another file, or none.
    if (request.firmware.size() > kMaxJobPath) return RunProblem{RunProblem::Kind::PathTooLong, {}, request.firmware};
    std::string reason;
    const FirmwareCheck check = ReadRunFirmware(request.firmware, request.expectedSha256, &firmware_, &reason);
    if (check != FirmwareCheck::Ok) return RunProblem{RunProblem::Kind::Firmware, check, reason};
    imagePath_ = AbsolutePath(request.firmware);
    firmware_.path = imagePath_;  // looked at again at the end, whatever the working folder then
  }
  if (request.operation == RunOperation::Read)
    if (std::optional<RunProblem> problem = CheckOutput(request.outputFile)) return problem;
  // Every job is recorded: without a record nothing is touched.
  if (!recorder_) return RunProblem{RunProblem::Kind::Record, {}, recordError_};
  if (ctrl_.iDeviceCount == 0) return RunProblem{RunProblem::Kind::NoCable, {}, {}};
  if (request.ports.empty()) return RunProblem{RunProblem::Kind::NoPort, {}, {}};
  std::string noCable;
  for (int p : request.ports)
    if (p < 0 || p >= ctrl_.iDeviceCount || p >= MAX_STATION_PORTS)
      noCable += (noCable.empty() ? "" : ",") + std::to_string(p + 1);
  if (!noCable.empty()) return RunProblem{RunProblem::Kind::NoCable, {}, noCable};
  request_ = request;
  std::sort(request_.ports.begin(), request_.ports.end());
  request_.ports.erase(std::unique(request_.ports.begin(), request_.ports.end()), request_.ports.end());
  request_.requireVerified = request.operation == RunOperation::Program && request.verify && request.requireVerified;
  checked_ = true;
  return std::nullopt;
}

void StationRun::Start() {
  if (!checked_ || running_) return;
  checked_ = false;
  const bool programs = request_.operation == RunOperation::Program;
  // One job description for every port; a read names each port's own file.
  JobSpec job;
  job.family = request_.family;
  job.operation = request_.operation;
  job.image = firmware_.image;
  job.imagePath = request_.UsesImage() ? request_.firmware : std::string();
  job.verify = request_.verify;
  job.eraseEeprom = request_.eraseEeprom;
  job.requireVerified = request_.requireVerified;
  job.attempts = request_.attempts;
  runPorts_ = request_.ports;
  runPassed_ = 0;
  runFailed_ = 0;
  startTime_ = std::chrono::steady_clock::now();
  running_ = true;
  imageChange_.clear();
  for (Port& s : ports_) s.inRun = s.detached = s.imageNoted = false;
  for (int p : runPorts_) {
    Port& s = ports_[static_cast<size_t>(p)];
    {
      std::lock_guard lock(mutex_);
      s.lastLine.clear();
      s.lastFailure.clear();
      s.board = {};
      s.boardDue = false;
    }
    s.inRun = true;
    s.finished = false;
    if (request_.operation == RunOperation::Read)
      job.outputFile = OutputFileOf(request_.outputFile, p, runPorts_.size());
    s.record = vxrecords::RecordOfStart(
        p, ctrl_.CableName(p), request_.family, request_.UsesImage() ? imagePath_ : std::string(),
        programs ? request_.verify : request_.operation == RunOperation::Verify, programs && request_.eraseEeprom);
    s.record.operation = OperationName(request_.operation);
    recorder_->Begin(&s.record);
    s.startResult = ctrl_.StartJob(p, job);
    // Programming must not be cut off by the machine's idle sleep. A refused start (no
    // cable, a busy port) has reported its failure and its end itself.
    if (s.startResult == 0)
      HoldSleep(true);
    else
      Finish(p);
  }
  EndIfDone();
}

void StationRun::Poll() {
  TakeNotices();
  if (!running_) {
    DeliverEvents();
    return;
  }
  // A job's result is known once it has returned (its last line follows its end). The
  // ports whose jobs have returned are taken first: every report of those jobs is queued
  // by then, and is handed on before their ends.
  std::vector<int> returned;
  for (int p : runPorts_)
    if (!ports_[static_cast<size_t>(p)].finished && !ctrl_.slots[static_cast<size_t>(p)].worker.IsBusy())
      returned.push_back(p);
  DeliverEvents();
  for (int p : runPorts_) {
    if (ports_[static_cast<size_t>(p)].finished) continue;
    if (std::find(returned.begin(), returned.end(), p) != returned.end())
      Finish(p);
    else
      RecordProgress(p);
  }
  EndIfDone();
}

void StationRun::RequestStop() { ctrl_.RequestStopJobs(); }

void StationRun::Stop() {
  // The jobs end between two frames within a second; the budget below is only a guard
  // against a job that hangs.
  RequestStop();
  // The controller's stop (each worker in slot order), with one time budget for all of
  // them instead of one per worker, so that stopping never takes longer than one worker's
  // stop time. A job still running then is left to finish on its own: its worker keeps
  // what the job uses.
  const auto budget = PortWorker::DEFAULT_STOP_TIMEOUT;
  const auto deadline = std::chrono::steady_clock::now() + budget;
  for (size_t i = 0; i < ctrl_.slots.size(); ++i) {
    PortWorker& worker = ctrl_.slots[i].worker;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    worker.SetStopTimeout(std::max(left, std::chrono::milliseconds(0)));
    if (!worker.Stop() && i < ports_.size()) ports_[i].detached = true;
    worker.SetStopTimeout(budget);
  }
}

void StationRun::Close() {
  // The jobs that returned are recorded with their results; one still running stays
  // "started" and is found interrupted at the next start.
  if (running_) {
    for (int p : runPorts_) {
      const Port& s = ports_[static_cast<size_t>(p)];
      if (!s.finished && !s.detached && !ctrl_.slots[static_cast<size_t>(p)].worker.IsBusy()) Finish(p);
    }
    running_ = false;
  }
  DeliverEvents();
  HoldSleep(false);
  TakeNotices();
}

bool StationRun::PortRunning(int port) const {
  if (port < 0 || port >= MAX_STATION_PORTS) return false;
  const Port& s = ports_[static_cast<size_t>(port)];
  return running_ && s.inRun && !s.finished;
}

void StationRun::Finish(int port) {
  // The port's own reports (a refused start's, a job's last ones) come before its end.
  DeliverEvents();
  Port& s = ports_[static_cast<size_t>(port)];
  std::string lastLine;
  std::string lastFailure;
  {
    std::lock_guard lock(mutex_);
    lastLine = s.lastLine;
    lastFailure = s.lastFailure;
  }
  PortOutcome o;
  o.port = port;
  o.cable = s.record.cable;
  o.started = s.startResult == 0;
  if (!o.started) {
    o.resultCode = s.startResult;
    o.line = lastFailure.empty() ? "not started" : lastFailure;
    vxrecords::CompleteNotStarted(&s.record, s.startResult, o.line);
  } else {
    const DeviceContext& ctx = ctrl_.slots[static_cast<size_t>(port)].worker.Context();
    o.resultCode = ctrl_.slots[static_cast<size_t>(port)].worker.LastJobResult();
    const bool ok = o.resultCode == 0;
    // One rule for every front end: a failed job is told by its last failure line.
    o.line = ok || lastFailure.empty() ? lastLine : lastFailure;
    vxrecords::CompleteFromPort(&s.record, ctx, o.resultCode, o.line);
    if (request_.UsesImage()) {
      o.proofNotes = vxrecords::ProofNotes(ctx, ok, o.line);
      o.allProofNotes = vxrecords::ProofNotes(ctx, ok, "");
    } else {
      // The other jobs claim nothing about the flash.
      s.record.resultText = ok || !ctx.szFailureCause[0] ? o.line : o.line + ": " + ctx.szFailureCause;
    }
  }
  // The board has the bytes that were read; the record must not pass for the file on disk
  // when that has changed since.
  if (o.started && request_.UsesImage() && ImageFileChanged()) {
    s.record.resultText += " (" + FirmwareChangedNote(firmware_) + ")";
    const char* note = "image file changed after it was read";
    o.proofNotes += (o.proofNotes.empty() ? "" : "; ") + std::string(note);
    o.allProofNotes += (o.allProofNotes.empty() ? "" : "; ") + std::string(note);
    s.imageNoted = true;
  }
  o.resultText = s.record.resultText;
  o.chip = s.record.chip;
  o.mac = s.record.mac;
  o.imageSha256 = s.record.imageSha256;
  o.verified = s.record.verified;
  o.retries = s.record.retries;
  o.passed = JobCounter::JobPassed(s.startResult, o.resultCode);
  // The end time set here, not by the recorder's queue: the front ends' reports give the
  // same date and seconds as the stored record.
  s.record.endedAt = vxrecords::UtcNow();
  recorder_->End(s.record);
  o.record = s.record;
  o.record.state = vxrecords::STATE_COMPLETED;
  o.record.hasResult = true;
  s.finished = true;
  counter_.Count(port, o.passed);
  ++(o.passed ? runPassed_ : runFailed_);
  listener_.OnPortFinished(o);
}

void StationRun::RecordProgress(int port) {
  Port& s = ports_[static_cast<size_t>(port)];
  {
    std::lock_guard lock(mutex_);
    if (!s.boardDue) return;
    s.boardDue = false;
    if (!s.board.chip.empty()) s.record.chip = s.board.chip;
    if (!s.board.mac.empty()) s.record.mac = s.board.mac;
    s.record.phases = s.board.phases;
  }
  recorder_->Progress(&s.record);
}

void StationRun::EndIfDone() {
  if (!running_) return;
  for (int p : runPorts_)
    if (!ports_[static_cast<size_t>(p)].finished) return;
  running_ = false;
  HoldSleep(false);
  // A change after some ports were recorded reaches their records as a new revision.
  bool used = false;
  for (int p : runPorts_) used = used || ports_[static_cast<size_t>(p)].startResult == 0;
  const bool changed = used && request_.UsesImage() && ImageFileChanged();
  if (changed)
    for (int p : runPorts_) {
      Port& s = ports_[static_cast<size_t>(p)];
      if (s.startResult != 0 || s.imageNoted) continue;
      recorder_->AddResultNote(s.record.recordId, FirmwareChangedNote(firmware_));
      s.imageNoted = true;
    }
  TakeNotices();
  RunTotals totals;
  if (changed)
    totals.imageChanged = vx::Format(
        "Firmware file %s after it was read: this run used SHA-256 %s, not the file now "
        "on disk (%s)",
        imageChange_.c_str(), firmware_.sha256.c_str(), imagePath_.c_str());
  totals.ports = static_cast<int>(runPorts_.size());
  totals.passed = runPassed_;
  totals.failed = runFailed_;
  totals.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - startTime_).count();
  listener_.OnRunEnded(totals);
}

bool StationRun::ImageFileChanged() {
  if (imageChange_.empty() && !FirmwareFileUnchanged(firmware_, &imageChange_) && imageChange_.empty())
    imageChange_ = "changed";
  return !imageChange_.empty();
}

void StationRun::TakeNotices() {
  if (!recorder_) return;
  for (const vxrecords::RecordNotice& notice : recorder_->TakeRecordNotices()) listener_.OnRecordNotice(notice);
}

StationRun::Port* StationRun::PortAt(int port) {
  return port >= 0 && port < MAX_STATION_PORTS ? &ports_[static_cast<size_t>(port)] : nullptr;
}

void StationRun::OnPortMessage(uint32_t wParam, const char* text) {
  PortLine line;
  line.port = PortOfMessage(wParam);
  line.kind = KindOfMessage(wParam);
  line.text = text ? text : "";
  if (Port* s = PortAt(line.port)) {
    std::lock_guard lock(mutex_);
    s->lastLine = line.text;
    if (line.kind == PORT_STATUS_ERROR || line.kind == PORT_STATUS_FAILED) s->lastFailure = s->lastLine;
    // The job sets its chip before the line that shows it, and waits while its report is
    // taken here: the port's record may be read on the reporting side.
    if (static_cast<size_t>(line.port) < ctrl_.slots.size()) {
      const DeviceContext& ctx = ctrl_.slots[static_cast<size_t>(line.port)].worker.Context();
      // A new chip, MAC or step goes into the record at the next Poll.
      vxrecords::BoardSoFar board = vxrecords::BoardOfPort(ctx, request_.family);
      if (board.NewerThan(s->board)) s->boardDue = true;
      line.chip = board.chip;
      if (s->boardDue) s->board = std::move(board);
    }
  }
  Queue(std::move(line));
}

void StationRun::OnPortProgress(uint32_t wParam, intptr_t lParam) {
  Queue(PortProgress{static_cast<int>(wParam), static_cast<int>(lParam)});
}

void StationRun::Queue(std::variant<PortLine, PortProgress> event) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
    wake = wakeDue_;
    wakeDue_ = false;
  }
  if (wake) listener_.WakeOwner();
}

void StationRun::DeliverEvents() {
  std::vector<std::variant<PortLine, PortProgress>> events;
  {
    std::lock_guard lock(mutex_);
    events.swap(events_);
    wakeDue_ = true;
  }
  for (const auto& event : events) {
    if (const PortLine* line = std::get_if<PortLine>(&event))
      listener_.OnPortLine(*line);
    else
      listener_.OnPortProgress(std::get<PortProgress>(event));
  }
}

}  // namespace vxstation
