#include "cli/Vxprog.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/CsvReport.h"
#include "cli/InterruptGuard.h"
#include "cli/JsonLines.h"
#include "cli/Options.h"
#include "cli/PortDisplay.h"
#include "cli/PortRecord.h"
#include "device/DeviceContext.h"
#include "diag/Diag.h"
#include "frontend/DiagLog.h"
#include "frontend/FirmwareFile.h"
#include "frontend/JobCounter.h"
#include "frontend/ProgrammerSettings.h"
#include "frontend/RecordSettings.h"
#include "jobs/PortJobs.h"
#include "link/FtDriver.h"
#include "ports/VX734xCtrl.h"
#include "records/History.h"
#include "records/JobOfPort.h"
#include "records/Recorder.h"
#include "records/SqliteStore.h"
#include "settings/Settings.h"
#include "sim/SimBench.h"
#include "station/CableSet.h"
#include "util/Format.h"
#include "util/Version.h"

namespace vxcli {
namespace {

constexpr const char* kDefaultOlderBoard = "vx7342";

void Say(const char* text) { std::fputs(text, stdout); }

// Where the command line's own lines go: standard output, or standard error when standard
// output carries the machine-readable results (--json, --report -). With -q only the
// results are shown, not what the run is doing.
struct Lines {
  std::FILE* out = stdout;
  bool quiet = false;

  // What the run is doing: left out with -q.
  [[gnu::format(printf, 2, 3)]] void Info(const char* format, ...) const {
    va_list args;
    va_start(args, format);
    if (!quiet) std::vfprintf(out, format, args);
    va_end(args);
  }
  [[gnu::format(printf, 2, 3)]] void Result(const char* format, ...) const {
    va_list args;
    va_start(args, format);
    std::vfprintf(out, format, args);
    va_end(args);
  }
};

Lines LinesOf(const Options& o) { return {o.json || o.reportFile == "-" ? stderr : stdout, o.quiet}; }

// A machine-readable line on standard output, at once (a reader takes each port as it ends).
void Emit(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
}

int UsageError(const std::string& message) {
  std::fprintf(stderr, "vxprog: %s\nTry 'vxprog --help' for the commands and options.\n", message.c_str());
  return EXIT_USAGE;
}

int Failure(const std::string& message) {
  std::fprintf(stderr, "vxprog: %s\n", message.c_str());
  return EXIT_FAILED;
}

// An argument as the log may show it: the value of any key= option (a simulated chip's
// unlock key) is left out, since unlock keys are never logged; so is the password of a
// database URI (user:password@host, or password=...).
std::string RedactKeys(std::string arg) {
  for (size_t at = arg.find("key="); at != std::string::npos; at = arg.find("key=", at + 4)) {
    const size_t end = arg.find_first_of(":,", at + 4);
    arg.replace(at + 4, (end == std::string::npos ? arg.size() : end) - (at + 4), "***");
  }
  const size_t scheme = arg.find("://");
  if (scheme != std::string::npos) {
    const size_t at = arg.find('@', scheme + 3);
    const size_t colon = arg.find(':', scheme + 3);
    if (at != std::string::npos && colon != std::string::npos && colon < at)
      arg.replace(colon + 1, at - colon - 1, "***");
  }
  for (size_t at = arg.find("password="); at != std::string::npos; at = arg.find("password=", at + 9)) {
    const size_t end = arg.find('&', at + 9);
    arg.replace(at + 9, (end == std::string::npos ? arg.size() : end) - (at + 9), "***");
  }
  return arg;
}

std::string NowText() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// A settings file in which nothing parses is said, not silently read as empty.
void WarnAboutSettingsFile() {
  const std::string warning = vxfront::SettingsFileWarning();
  if (!warning.empty()) std::fprintf(stderr, "vxprog: warning: %s\n", warning.c_str());
}

// The settings file, then the unlock key and the extension files it and the options name.
bool LoadProgrammerSettings(const Options& o, std::string* error) {
  if (!o.settingsFile.empty()) {
    if (!vxfront::CheckSettingsFile(o.settingsFile, true, error)) return false;
    Cfg_SetPath(o.settingsFile.c_str());
  }
  Cfg_InitPath();
  WarnAboutSettingsFile();
  vxfront::ApplyExactSequence(o.exactSequence);
  return vxfront::ApplyUnlockKey(o.unlockKeyFile, error) && vxfront::ApplyExtensionFiles(o.extensions, error);
}

// No cable found: on USB the usual causes on Linux are a missing udev rule, a user not
// in the plugdev group (or not logged in again since) and a cable plugged in before the
// rule was installed.
std::string NoCablesText() {
  const std::string backend = FtGetDriver().BackendName();
  std::string text = "no cables found (" + backend + "); connect a cable, or try --simulate 8";
  if (backend == "libftdi1")
    text +=
        "\n  A cable that is plugged in but not found is usually one this user may not open:"
        "\n  check that the udev rule 70-vxprog-ftdi.rules is installed, that you are in the"
        "\n  plugdev group (log in again after joining it), then unplug the cable and plug it"
        "\n  in again.";
  return text;
}

int ListCables(const Options& o, CVX734xCtrl& ctrl) {
  const Lines lines = LinesOf(o);
  unsigned attached = 0;
  FtGetDriver().CreateDeviceInfoList(&attached);
  if (ctrl.EnumerateDevices() == 0) return Failure(NoCablesText());
  if (!o.json) lines.Result("%-5s %-6s %-6s %s\n", "Port", "Index", "COM", "Cable");
  for (int p = 0; p < ctrl.iDeviceCount; ++p) {
    const PortSlot& slot = ctrl.slots[p];
    const std::string com = slot.iComPort >= 0 ? vx::Format("Com%d", slot.iComPort) : "-";
    if (o.json)
      Emit(CableJson(p + 1, slot.iDeviceIndex, ctrl.CableDescription(p), FtGetDriver().CableSerial(slot.iDeviceIndex)) +
           "\n");
    else
      lines.Result("%-5d %-6d %-6s %s\n", p + 1, slot.iDeviceIndex, com.c_str(), ctrl.CableDescription(p).c_str());
  }
  if (attached > static_cast<unsigned>(ctrl.iDeviceCount))
    lines.Info("%u cables attached; %d usable (at most %d are used).\n", attached, ctrl.iDeviceCount,
               MAX_STATION_PORTS);
  return EXIT_ALL_OK;
}

std::string HexOf(const uint8_t* bytes, size_t length) {
  std::string hex;
  for (size_t i = 0; i < length; ++i) hex += vx::Format("%02x", bytes[i]);
  return hex;
}

// Writes SIGPIPE off: a standard output piped into a reader that has gone (| head) must
// not end the program while boards are being programmed; the lines are simply lost.
void IgnoreBrokenPipes() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGPIPE, &action, nullptr);
}

// Each notice as one line on the screen; a longer text (a server's message of several
// lines) goes whole into the log.
void TellRecordNotices(vxrecords::Recorder& recorder) {
  for (const std::string& notice : recorder.TakeNotices()) {
    const std::string line = vxrecords::NoticeLine(notice);
    if (line != notice) DiagErr("%s\n", notice.c_str());
    std::fprintf(stderr, "vxprog: %s\n", line.c_str());
  }
  std::fflush(stderr);
}

// The end of a run: the records stored (and forwarded while the server answers), the
// result commands run, and where the records are said; the jobs counted are those whose
// record is stored. False when a record was lost.
bool FinishRecords(vxrecords::Recorder& recorder, const Lines& lines, InterruptGuard& interrupts) {
  interrupts.RecordsOnly();
  // In short slices, so that a second interrupt is taken at once.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!recorder.Flush(std::chrono::milliseconds(100))) {
    if (interrupts.QuitAsked()) interrupts.Quit(recorder);
    if (std::chrono::steady_clock::now() < deadline) continue;
    std::fprintf(stderr, "vxprog: still storing records or running result commands; waiting for them.\n");
    break;
  }
  // Also when the stopped result command was the last thing waited for.
  if (interrupts.QuitAsked()) interrupts.Quit(recorder);
  // The notices first (a lost record named), then the count.
  TellRecordNotices(recorder);
  const int jobs = recorder.JobsRecorded();
  const std::vector<vxrecords::JobRecord> lost = recorder.LostRecords();
  if (!lost.empty()) {
    std::string ports;
    for (const vxrecords::JobRecord& r : lost) ports += (ports.empty() ? "" : ", ") + std::to_string(r.port);
    lines.Result("Records: %d job(s) recorded in %s; %zu record(s) NOT stored (port %s).\n", jobs,
                 recorder.LocalPath().c_str(), lost.size(), ports.c_str());
    return false;
  }
  if (recorder.HasServer() && recorder.Simulated()) {
    lines.Info("Records: %d job(s) recorded in %s (simulated boards: never forwarded to %s).\n", jobs,
               recorder.LocalPath().c_str(), recorder.ServerName().c_str());
  } else if (recorder.HasServer()) {
    const int held = recorder.HeldLocally();
    if (held > 0)
      lines.Info(
          "Records: %d job(s) recorded; %d record(s) held in %s until %s answers (forwarded by the next "
          "vxprog run).\n",
          jobs, held, recorder.LocalPath().c_str(), recorder.ServerName().c_str());
    else
      lines.Info("Records: %d job(s) recorded in %s.\n", jobs, recorder.ServerName().c_str());
  } else {
    lines.Info("Records: %d job(s) recorded in %s.\n", jobs, recorder.LocalPath().c_str());
  }
  return true;
}

// A record as a row of the CSV report: the start in local time, the job's seconds, an
// interrupted job with the result code -1.
ReportRow ReportRowOf(const vxrecords::JobRecord& r) {
  auto parse = [](const std::string& iso, double* seconds) {
    std::tm tm{};
    int ms = 0;
    if (std::sscanf(iso.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                    &tm.tm_min, &tm.tm_sec, &ms) != 7)
      return false;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    *seconds = static_cast<double>(timegm(&tm)) + ms / 1000.0;
    return true;
  };
  ReportRow row;
  double start = 0;
  double end = 0;
  if (parse(r.startedAt, &start)) {
    const std::time_t t = static_cast<std::time_t>(start);
    std::tm local{};
    localtime_r(&t, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
    row.dateTime = buf;
    if (parse(r.endedAt, &end)) row.seconds = end - start;
  }
  row.port = r.port;
  row.cable = r.cable;
  row.family = r.family;
  row.chip = r.chip;
  row.mac = r.mac;
  row.image = r.imageName;
  row.imageSha256 = r.imageSha256;
  row.resultCode = r.hasResult ? r.resultCode : -1;
  row.resultText = r.resultText;
  row.verified = r.verified;
  return row;
}

// vxprog history: the records, filtered, as a table, CSV or JSON; or their summary.
int History(const Options& o) {
  std::string error;
  if (!o.settingsFile.empty()) {
    if (!vxfront::CheckSettingsFile(o.settingsFile, true, &error)) return UsageError(error);
    Cfg_SetPath(o.settingsFile.c_str());
  }
  Cfg_InitPath();
  WarnAboutSettingsFile();
  vxrecords::RecorderConfig config = vxfront::ReadRecorderConfig(o.record);
  config.onResult.clear();  // reading runs nothing
  vxrecords::Recorder recorder;
  vxrecords::Recorder reader;
  vxrecords::Recorder* source = &recorder;
  if (!recorder.Open(config, &error)) {
    // A record this user may only read (a supervisor's account) is read as it is.
    if (vxrecords::SqliteStore::Writable(recorder.LocalPath())) return Failure(error);
    if (!reader.OpenForReading(config, &error)) return Failure(error);
    std::fprintf(stderr, "vxprog: %s cannot be written by this user; reading it as it is.\n",
                 recorder.LocalPath().c_str());
    source = &reader;
  }
  // Records held locally (and jobs just found interrupted) reach the server first.
  if (source == &recorder && recorder.HasServer()) recorder.Flush(std::chrono::seconds(10));
  TellRecordNotices(*source);
  std::vector<vxrecords::JobRecord> records;
  std::string note;
  if (!source->Query(o.history, &records, &note, &error)) return Failure(error);
  if (!note.empty()) std::fprintf(stderr, "vxprog: %s\n", note.c_str());
  std::string text;
  if (o.historyAsReport && !o.summary) {
    // The same rows as --report writes, from the record (jobs still running have none yet).
    text = CsvHeader();
    for (const vxrecords::JobRecord& r : records)
      if (!r.Result().empty()) text += CsvLine(ReportRowOf(r));
  } else {
    text = o.summary ? vxrecords::FormatSummary(vxrecords::Summarise(records), o.historyFormat)
                     : vxrecords::FormatHistory(records, o.historyFormat);
  }
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
  return EXIT_ALL_OK;
}

// The file a port's flash is read into: OUT itself for one port, else OUT with "-portN"
// before its extension (dump.bin: dump-port1.bin, dump-port2.bin, ...).
std::string OutputFileOf(const std::string& out, int port, size_t ports) {
  if (ports <= 1) return out;
  const size_t slash = out.rfind('/');
  const size_t dot = out.rfind('.');
  const size_t at = dot != std::string::npos && dot > (slash == std::string::npos ? 0 : slash + 1) ? dot : out.size();
  return out.substr(0, at) + vx::Format("-port%d", port + 1) + out.substr(at);
}

// The service job of a command for both families, in the form the workers take.
void UseServiceJobs(CVX734xCtrl& ctrl, const std::vector<int>& ports, ServiceJob job) {
  for (int p : ports)
    ctrl.slots[static_cast<size_t>(p)].worker.SetJobFunctions(
        [job](DeviceContext* c, const char* path, bool, bool) { return RunIspServiceJob(job, c, path); },
        [job](DeviceContext* c, const char* path, bool, bool) { return RunBootloaderServiceJob(job, c, path); });
}

int Program(const Options& o, CVX734xCtrl& ctrl, vxstation::CableSet& cableSet) {
  // Only programming and verifying use an image, and only they prove a flash; the other
  // jobs claim nothing about it.
  const bool usesImage = o.command == Command::Program || o.command == Command::Verify;
  // The image is read and hashed once, before any port is touched, with the same checks
  // as the window's Program button: every port programs these bytes.
  vxfront::RunFirmware firmware;
  RunInputs run;
  if (usesImage) {
    if (o.requireVerified && !o.verify) return UsageError("--require-verified and --no-verify contradict each other");
    std::string expectedSha;
    std::string problem;
    if (!vxfront::ChooseExpectedSha256(o.expectSha256, &expectedSha, &problem)) return UsageError(problem);
    std::string reason;
    const vxfront::FirmwareCheck check = vxfront::ReadRunFirmware(o.firmware, expectedSha, &firmware, &reason);
    if (check != vxfront::FirmwareCheck::Ok) {
      std::fprintf(stderr, "%s\n  file: %s (%s)\n", vxfront::FirmwareCheckText(check), o.firmware.c_str(),
                   reason.c_str());
      return EXIT_FAILED;
    }
    if (o.firmware.size() >= PortWorker::IMAGE_PATH_SIZE)
      return Failure("the firmware path is longer than 255 characters; move or rename the file");
    run.image = firmware.image;
    run.requireVerified =
        o.command == Command::Program && o.verify && vxfront::ChooseRequireVerified(o.requireVerified);
  }
  const uint64_t firmwareSize = firmware.size;
  if (o.command == Command::Read) {
    const std::filesystem::path out(o.outputFile);
    std::error_code ec;
    const std::filesystem::path folder = out.has_parent_path() ? out.parent_path() : std::filesystem::path(".");
    if (!std::filesystem::is_directory(folder, ec) || ::access(folder.c_str(), W_OK) != 0)
      return Failure("read: cannot write into the folder of " + o.outputFile);
    if (std::filesystem::is_directory(out, ec)) return Failure("read: " + o.outputFile + " is a folder");
    if (o.outputFile.size() + 12 >= PortWorker::IMAGE_PATH_SIZE)
      return Failure("the output path is longer than 243 characters; choose a shorter one");
  }
  const Lines lines = LinesOf(o);
  const bool reportToStdout = o.reportFile == "-";
  if (reportToStdout && o.json) return UsageError("--json and --report - both write to standard output; choose one");
  std::string error;
  std::string reportFile;
  if (!o.reportFile.empty() && !reportToStdout) {
    std::string note;
    if (!ChooseReportFile(o.reportFile, &reportFile, &note, &error) || !CheckReportWritable(reportFile, &error))
      return Failure(error);
    if (!note.empty()) std::fprintf(stderr, "vxprog: %s\n", note.c_str());
  }

  // Every job is recorded with what it did, with or without a CSV report: a board's
  // history shows its erases, reads and checks beside its programming. A record that
  // cannot be opened (a database of a newer program, an unusable path) stops the run
  // before any board.
  vxrecords::Recorder recorder;
  vxfront::RecordChoices recordChoices = o.record;
  recordChoices.simulated = o.cables.Simulated();
  if (!recorder.Open(vxfront::ReadRecorderConfig(recordChoices), &error)) return Failure(error);

  const std::string runStart = NowText();
  if (ctrl.EnumerateDevices() == 0) return Failure(NoCablesText());
  cableSet.AfterListing();
  unsigned attached = 0;
  FtGetDriver().CreateDeviceInfoList(&attached);
  if (attached > static_cast<unsigned>(ctrl.iDeviceCount))
    lines.Info("%u cables attached; the first %d usable ones are ports 1 to %d.\n", attached, ctrl.iDeviceCount,
               ctrl.iDeviceCount);

  // A chosen port without a cable is a mistake in the line's set-up (a cable pulled, a
  // wrong list): no board is touched, rather than a batch run short of one port.
  std::string noCable;
  for (int p : o.ports)
    if (p >= ctrl.iDeviceCount) noCable += (noCable.empty() ? "" : ",") + std::to_string(p + 1);
  if (!noCable.empty()) {
    const std::string found = ctrl.iDeviceCount == 1 ? "port 1" : vx::Format("ports 1 to %d", ctrl.iDeviceCount);
    return Failure("--ports: no cable for port " + noCable + " (cables found: " + found +
                   "; see 'vxprog list'); no board was touched");
  }
  std::vector<int> selected = o.ports;
  if (selected.empty())
    for (int p = 0; p < ctrl.iDeviceCount; ++p) selected.push_back(p);
  std::sort(selected.begin(), selected.end());

  // Each cable's one name, taken once before the run, for the live display, the summary
  // and the report alike (a description asked for later may tell another story: a cable
  // pulled out meanwhile).
  std::vector<std::string> cables;
  for (int p = 0; p < static_cast<int>(ctrl.slots.size()); ++p)
    cables.push_back(p < ctrl.iDeviceCount ? ctrl.CableName(p) : std::string());
  const bool terminal = ::isatty(::fileno(lines.out)) == 1;
  const char* term = std::getenv("TERM");
  const bool live = terminal && !o.plain && !(term && std::strcmp(term, "dumb") == 0);
  // NO_COLOR (set and not empty) turns colour off unless --color=always asks for it.
  const char* noColor = std::getenv("NO_COLOR");
  const bool colour =
      o.color == ColorMode::Always ||
      (o.color == ColorMode::Auto && terminal && !(noColor && *noColor) && !(term && std::strcmp(term, "dumb") == 0));
  PortDisplay display(lines.out, live, colour, cables, o.familyVx7395 ? "VX7395" : "");
  display.SetQuiet(o.quiet);
  SetPortReportSink(&display);

  const std::string path = o.firmware;
  const char* family = o.familyVx7395 ? "VX7395" : "older";
  const char* doneWord = "programmed";
  switch (o.command) {
    case Command::Info:
      lines.Info("Identifying the boards of %zu port(s), family %s.\n", selected.size(), family);
      UseServiceJobs(ctrl, selected, ServiceJob::Info);
      doneWord = "identified";
      break;
    case Command::Verify:
      lines.Info("Verifying %zu port(s) against %s (%llu bytes, SHA-256 %s), family %s.\n", selected.size(),
                 path.c_str(), static_cast<unsigned long long>(firmwareSize), firmware.sha256.c_str(), family);
      UseServiceJobs(ctrl, selected, ServiceJob::Verify);
      doneWord = "verified";
      break;
    case Command::Read:
      lines.Info("Reading the flash of %zu port(s) into %s, family %s.\n", selected.size(),
                 OutputFileOf(o.outputFile, selected.empty() ? 0 : selected.front(), selected.size()).c_str(), family);
      if (selected.size() > 1) lines.Info("(one file per port: the port's number before the extension)\n");
      UseServiceJobs(ctrl, selected, ServiceJob::Read);
      doneWord = "read";
      break;
    case Command::Erase:
      lines.Info("Erasing the flash of %zu port(s), family %s.\n", selected.size(), family);
      UseServiceJobs(ctrl, selected, ServiceJob::Erase);
      doneWord = "erased";
      break;
    default:
      lines.Info(
          "Programming %s (%llu bytes, SHA-256 %s) into %zu port(s), family %s, verify %s%s, EEPROM erase %s%s.\n",
          path.c_str(), static_cast<unsigned long long>(firmwareSize), firmware.sha256.c_str(), selected.size(), family,
          o.verify ? "on" : "off", run.requireVerified ? " (required)" : "", o.eraseEeprom ? "on" : "off",
          FP_ExactSequence() ? ", every chunk sent (exact sequence)" : "");
      break;
  }
  std::fflush(stdout);

  std::error_code ec;
  std::string absolute = std::filesystem::absolute(path, ec).string();
  if (ec) absolute = path;
  bool allOk = !selected.empty();
  vxfront::JobCounter counter;
  int reportRows = 0;
  std::vector<std::string> summary;

  // The first Ctrl-C (or SIGTERM, or a closed terminal) stops the running jobs between two
  // frames: each restarts its chip and is recorded as stopped, with the summary and the
  // report's rows; a second Ctrl-C ends the program at once.
  InterruptGuard interrupts;
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<int> startResult(ctrl.slots.size());
  std::vector<bool> recorded(ctrl.slots.size());
  std::vector<vxrecords::JobRecord> jobRecord(ctrl.slots.size());
  for (int p : selected) {
    display.Begin(p);
    const std::string file = o.command == Command::Read ? OutputFileOf(o.outputFile, p, selected.size()) : path;
    const bool programs = o.command == Command::Program;
    jobRecord[p] = vxrecords::RecordOfStart(
        p, cables[static_cast<size_t>(p)], o.familyVx7395, usesImage ? absolute : std::string(),
        programs ? o.verify : o.command == Command::Verify, programs && o.eraseEeprom);
    jobRecord[p].operation = CommandName(o.command);
    recorder.Begin(&jobRecord[p]);
    startResult[p] = o.familyVx7395 ? ctrl.StartIspJob(p, o.eraseEeprom, o.verify, file.c_str(), run)
                                    : ctrl.StartBootloaderJob(p, o.eraseEeprom, o.verify, file.c_str(), run);
  }

  // A port's row, once its job has ended and its worker is idle (its record is readable):
  // the summary line is kept for the end, the report row is appended at once, so that a
  // run that dies later still leaves the rows of the ports that were done.
  auto record = [&](int p) {
    const PortView v = display.View(p);
    const DeviceContext& ctx = ctrl.slots[p].worker.Context();
    ReportRow row;
    row.dateTime = runStart;
    row.port = p + 1;
    row.cable = cables[static_cast<size_t>(p)];
    row.family = o.familyVx7395 ? "vx7395" : "older";
    row.image = absolute;
    row.recordId = jobRecord[p].recordId;
    row.seconds =
        std::chrono::duration<double>((v.ended ? v.endTime : std::chrono::steady_clock::now()) - v.startTime).count();
    std::string notes;
    std::string summaryNotes;
    if (startResult[p] != 0) {
      row.resultCode = startResult[p];
      row.resultText = v.lastFailure.empty() ? "not started" : v.lastFailure;
      vxrecords::CompleteNotStarted(&jobRecord[p], startResult[p], row.resultText);
    } else {
      row.resultCode = ctrl.slots[p].worker.LastJobResult();
      const bool ok = row.resultCode == 0;
      // The hash of the bytes this port loaded, never of the path read again: the file may
      // have been replaced during the run.
      if (ctx.bImageLoaded) row.imageSha256 = HexOf(ctx.abImageSha256, sizeof ctx.abImageSha256);
      row.verified = ctx.bVerified;
      if (v.chipLineSeen) row.chip = v.chip;
      if (ctx.bMacRead) row.mac = vxrecords::MacText(ctx, o.familyVx7395);
      const std::string line = ok ? v.text : (v.lastFailure.empty() ? v.text : v.lastFailure);
      if (usesImage) {
        notes = ProofNotes(ctx, ok, line);
        summaryNotes = ProofNotes(ctx, ok, "");
        row.resultText = ResultText(ctx, ok, line);
      } else {
        row.resultText = ok || !ctx.szFailureCause[0] ? line : line + ": " + ctx.szFailureCause;
      }
      display.Finish(p, notes);
      vxrecords::CompleteFromPort(&jobRecord[p], ctx, row.resultCode, line);
    }
    recorder.End(jobRecord[p]);
    const bool ok = vxfront::JobCounter::JobPassed(startResult[p], row.resultCode);
    counter.Count(p, ok);
    allOk = allOk && ok;
    std::string result = ok ? vx::Format("OK (%.1f s)", row.seconds)
                            : vx::Format("FAILED %d: %s", row.resultCode, row.resultText.c_str());
    // The summary shows no job line, so it names everything the job left out.
    if (ok && !summaryNotes.empty()) result += ", " + summaryNotes;
    summary.push_back(vx::Format("%-5d %-20s %-10s %-24s %s", p + 1, row.cable.c_str(),
                                 row.chip.empty() ? "-" : row.chip.c_str(), row.mac.empty() ? "-" : row.mac.c_str(),
                                 result.c_str()));
    if (o.json) Emit(PortJson(row) + "\n");
    if (reportToStdout) Emit(CsvLine(row));
    if (!reportFile.empty()) {
      if (AppendReport(reportFile, {row}, &error)) {
        ++reportRows;
      } else {
        std::fprintf(stderr, "vxprog: port %d: %s\n", p + 1, error.c_str());
        allOk = false;
      }
    }
  };

  auto elapsed = [&] {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - t0).count());
  };
  if (reportToStdout) Emit(CsvHeader());
  display.Redraw(0);
  // Until every started port has reported the end of its job and every job has returned
  // (the success line follows the end report).
  for (size_t done = 0; done < selected.size();) {
    for (int p : selected) {
      // A refused start touched no record; a started job's record is read once it returned.
      if (recorded[p] || !display.View(p).ended || (startResult[p] == 0 && ctrl.slots[p].worker.IsBusy())) continue;
      recorded[p] = true;
      ++done;
      record(p);
    }
    // The record's messages (a server away) as they come in plain mode; a live display
    // would draw over them, so there they follow the summary.
    if (!live) TellRecordNotices(recorder);
    if (interrupts.QuitAsked()) interrupts.Quit(recorder);
    if (interrupts.StopAsked()) ctrl.RequestStopJobs();
    if (done < selected.size()) display.WaitForChange(std::chrono::milliseconds(100));
    display.Redraw(elapsed());
  }

  lines.Info("\n");
  lines.Result("%-5s %-20s %-10s %-24s %s\n", "Port", "Cable", "Chip", "MAC", "Result");
  // In port order, whatever order the jobs ended in.
  std::vector<std::pair<int, std::string>> sorted;
  for (const std::string& line : summary) sorted.emplace_back(std::atoi(line.c_str()), line);
  std::sort(sorted.begin(), sorted.end());
  for (const auto& [port, line] : sorted) lines.Result("%s\n", line.c_str());
  ctrl.StopAll();
  const double runSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  lines.Result("%d of %zu port(s) %s in %.1f s.\n", counter.TotalPassed(), selected.size(), doneWord, runSeconds);
  // The same totals as the window's counters.
  lines.Result("Total: %s.\n", counter.Text().c_str());
  if (selected.empty()) lines.Result("No port could start.\n");
  if (!reportFile.empty() && reportRows > 0)
    lines.Info("Report: %d row(s) appended to %s\n", reportRows, reportFile.c_str());
  if (o.json)
    Emit(SummaryJson(CommandName(o.command), static_cast<int>(selected.size()), counter.TotalPassed(),
                     counter.TotalFailed(), runSeconds) +
         "\n");
  if (!FinishRecords(recorder, lines, interrupts)) allOk = false;
  std::fflush(lines.out);
  SetPortReportSink(nullptr);
  return allOk ? EXIT_ALL_OK : EXIT_FAILED;
}

}  // namespace

int VxprogMain(int argc, char** argv) {
  IgnoreBrokenPipes();
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::fputs(ShortUsageText().c_str(), stderr);
    return EXIT_USAGE;
  }
  std::string error;
  const std::optional<Options> parsed = ParseOptions(args, &error);
  if (!parsed) return UsageError(error);
  const Options& o = *parsed;
  if (o.command == Command::Help) {
    Say(UsageText().c_str());
    return EXIT_ALL_OK;
  }
  if (o.command == Command::Version) {
    std::printf("vxprog %s\n", vx::ProgramVersion().c_str());
    return EXIT_ALL_OK;
  }
  if (o.command == Command::HelpBoards) {
    Say(vxsim::BoardDescriptionHelp().c_str());
    Say("  unplugged                 a cable that is pulled out after the cables were first listed\n");
    return EXIT_ALL_OK;
  }
  if (o.command == Command::History) return History(o);
  if (RunsJobs(o.command) && !LoadProgrammerSettings(o, &error)) return UsageError(error);

  std::string commandLine = "===";
  for (const std::string& a : args) commandLine += " " + RedactKeys(a);
  vxfront::DiagLog log;
  if (!log.Open(o.logFile, "vxprog.log", &error, commandLine + " (" + NowText() + ")\n")) return Failure(error);
  if (o.verbose) log.SetEcho(stderr);
  if (o.verbose) LinesOf(o).Info("Diagnostics log: %s\n", log.Path().c_str());

  vxstation::CableSet cables;
  switch (cables.Open(o.cables, o.familyVx7395 ? "vx7395" : kDefaultOlderBoard, &error)) {
    case vxstation::CableSet::Result::Ok:
      break;
    case vxstation::CableSet::Result::BadOptions:
      return UsageError(error);
    case vxstation::CableSet::Result::NotFound:
      return Failure(error);
  }
  int status = EXIT_FAILED;
  {
    CVX734xCtrl ctrl(MAX_STATION_PORTS);
    status = o.command == Command::List ? ListCables(o, ctrl) : Program(o, ctrl, cables);
    ctrl.StopAll();
  }
  // A stop that ran out of time left its thread running; it ends with its job.
  PortWorker::WaitForDetachedThreads(PortWorker::DEFAULT_STOP_TIMEOUT);
  return status;
}

}  // namespace vxcli
