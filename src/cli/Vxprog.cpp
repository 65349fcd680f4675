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

// While a run is in progress the first SIGINT, SIGTERM or SIGHUP (a closed terminal or
// SSH session) only says that the running jobs are being finished; the default action is
// back for the next one of the same signal.
class InterruptGuard {
 public:
  InterruptGuard() {
    struct sigaction action {};
    action.sa_handler = &InterruptGuard::OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    ::sigaction(SIGINT, &action, &oldInt_);
    ::sigaction(SIGTERM, &action, &oldTerm_);
    ::sigaction(SIGHUP, &action, &oldHup_);
  }
  ~InterruptGuard() {
    ::sigaction(SIGINT, &oldInt_, nullptr);
    ::sigaction(SIGTERM, &oldTerm_, nullptr);
    ::sigaction(SIGHUP, &oldHup_, nullptr);
  }
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

 private:
  static void OnSignal(int) {
    static const char kText[] =
        "\nInterrupted: finishing the running jobs so that no board is left half programmed "
        "(interrupt again to quit at once).\n";
    const ssize_t ignored = ::write(STDERR_FILENO, kText, sizeof kText - 1);
    (void)ignored;
  }
  struct sigaction oldInt_ {};
  struct sigaction oldTerm_ {};
  struct sigaction oldHup_ {};
};

// The settings file, then the unlock key and the extension files it and the options name.
bool LoadProgrammerSettings(const Options& o, std::string* error) {
  if (!o.settingsFile.empty()) {
    if (!vxfront::CheckSettingsFile(o.settingsFile, true, error)) return false;
    Cfg_SetPath(o.settingsFile.c_str());
  }
  Cfg_InitPath();
  vxfront::ApplyExactSequence(o.exactSequence);
  return vxfront::ApplyUnlockKey(o.unlockKeyFile, error) && vxfront::ApplyExtensionFiles(o.extensions, error);
}

int ListCables(const Options& o, CVX734xCtrl& ctrl) {
  const Lines lines = LinesOf(o);
  unsigned attached = 0;
  FtGetDriver().CreateDeviceInfoList(&attached);
  if (ctrl.EnumerateDevices() == 0) {
    lines.Result("No cables found (%s). Connect a cable, or try --simulate 8.\n", FtGetDriver().BackendName());
    return EXIT_FAILED;
  }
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
bool FinishRecords(vxrecords::Recorder& recorder, const Lines& lines) {
  if (!recorder.Flush(std::chrono::seconds(60)))
    std::fprintf(stderr, "vxprog: still storing records or running result commands; waiting for them.\n");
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
  vxrecords::RecorderConfig config = vxfront::ReadRecorderConfig(o.record);
  config.onResult.clear();  // reading runs nothing
  vxrecords::Recorder recorder;
  if (!recorder.Open(config, &error)) return Failure(error);
  // Records held locally (and jobs just found interrupted) reach the server first.
  if (recorder.HasServer()) recorder.Flush(std::chrono::seconds(10));
  TellRecordNotices(recorder);
  std::vector<vxrecords::JobRecord> records;
  std::string note;
  if (!recorder.Query(o.history, &records, &note, &error)) return Failure(error);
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
  // The same file check as the window's Program button, before any port is touched.
  uint64_t firmwareSize = 0;
  if (usesImage) {
    std::string reason;
    const vxfront::FirmwareCheck check = vxfront::CheckFirmwareFile(o.firmware, &firmwareSize, &reason);
    if (check != vxfront::FirmwareCheck::Ok) {
      std::fprintf(stderr, "%s\n  file: %s (%s)\n", vxfront::FirmwareCheckText(check), o.firmware.c_str(),
                   reason.c_str());
      return EXIT_FAILED;
    }
    if (o.firmware.size() >= PortWorker::IMAGE_PATH_SIZE)
      return Failure("the firmware path is longer than 255 characters; move or rename the file");
  }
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

  // Every programming job is recorded, with or without a CSV report; a record that cannot
  // be opened (a database of a newer program, an unusable path) stops the run before any
  // board. The service commands (info, verify, read, erase) change no board's firmware and
  // are not production records.
  const bool recording = o.command == Command::Program;
  vxrecords::Recorder recorder;
  vxfront::RecordChoices recordChoices = o.record;
  recordChoices.simulated = o.cables.Simulated();
  if (recording && !recorder.Open(vxfront::ReadRecorderConfig(recordChoices), &error)) return Failure(error);

  const std::string runStart = NowText();
  if (ctrl.EnumerateDevices() == 0) {
    return Failure(
        vx::Format("no cables found (%s); connect a cable, or try --simulate 8", FtGetDriver().BackendName()));
  }
  cableSet.AfterListing();
  unsigned attached = 0;
  FtGetDriver().CreateDeviceInfoList(&attached);
  if (attached > static_cast<unsigned>(ctrl.iDeviceCount))
    lines.Info("%u cables attached; the first %d usable ones are ports 1 to %d.\n", attached, ctrl.iDeviceCount,
               ctrl.iDeviceCount);

  std::vector<int> ports = o.ports;
  bool missing = false;
  if (ports.empty())
    for (int p = 0; p < ctrl.iDeviceCount; ++p) ports.push_back(p);
  std::vector<int> selected;
  for (int p : ports) {
    if (p >= ctrl.iDeviceCount) {
      lines.Result("Port %d: no cable (only %d found); not started.\n", p + 1, ctrl.iDeviceCount);
      missing = true;
    } else {
      selected.push_back(p);
    }
  }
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
      lines.Info("Verifying %zu port(s) against %s (%llu bytes), family %s.\n", selected.size(), path.c_str(),
                 static_cast<unsigned long long>(firmwareSize), family);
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
      lines.Info("Programming %s (%llu bytes) into %zu port(s), family %s, verify %s, EEPROM erase %s%s.\n",
                 path.c_str(), static_cast<unsigned long long>(firmwareSize), selected.size(), family,
                 o.verify ? "on" : "off", o.eraseEeprom ? "on" : "off",
                 FP_ExactSequence() ? ", every chunk sent (exact sequence)" : "");
      break;
  }
  std::fflush(stdout);

  std::error_code ec;
  std::string absolute = std::filesystem::absolute(path, ec).string();
  if (ec) absolute = path;
  bool allOk = !selected.empty() && !missing;
  vxfront::JobCounter counter;
  int reportRows = 0;
  std::vector<std::string> summary;

  // A job cannot be cut short without leaving its board half programmed and in program
  // mode: the first Ctrl-C (or a closed terminal) lets the running jobs finish (the
  // report keeps their rows), a second Ctrl-C ends the program at once.
  InterruptGuard interrupts;
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<int> startResult(ctrl.slots.size());
  std::vector<bool> recorded(ctrl.slots.size());
  std::vector<vxrecords::JobRecord> jobRecord(ctrl.slots.size());
  for (int p : selected) {
    display.Begin(p);
    const std::string file = o.command == Command::Read ? OutputFileOf(o.outputFile, p, selected.size()) : path;
    if (recording) {
      jobRecord[p] = vxrecords::RecordOfStart(p, cables[static_cast<size_t>(p)], o.familyVx7395, absolute, o.verify,
                                              o.eraseEeprom);
      recorder.Begin(&jobRecord[p]);
    }
    startResult[p] = o.familyVx7395 ? ctrl.StartIspJob(p, o.eraseEeprom, o.verify, file.c_str())
                                    : ctrl.StartBootloaderJob(p, o.eraseEeprom, o.verify, file.c_str());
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
    row.seconds =
        std::chrono::duration<double>((v.ended ? v.endTime : std::chrono::steady_clock::now()) - v.startTime).count();
    std::string notes;
    std::string summaryNotes;
    if (startResult[p] != 0) {
      row.resultCode = startResult[p];
      row.resultText = v.lastFailure.empty() ? "not started" : v.lastFailure;
      if (recording) vxrecords::CompleteNotStarted(&jobRecord[p], startResult[p], row.resultText);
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
      if (recording) vxrecords::CompleteFromPort(&jobRecord[p], ctx, row.resultCode, line);
    }
    if (recording) recorder.End(jobRecord[p]);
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
    if (!live && recording) TellRecordNotices(recorder);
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
  if (recording && !FinishRecords(recorder, lines)) allOk = false;
  std::fflush(lines.out);
  SetPortReportSink(nullptr);
  return allOk ? EXIT_ALL_OK : EXIT_FAILED;
}

}  // namespace

int VxprogMain(int argc, char** argv) {
  IgnoreBrokenPipes();
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    Say(UsageText().c_str());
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

  vxfront::DiagLog log;
  if (!log.Open(o.logFile, "vxprog.log", &error)) return Failure(error);
  std::string commandLine = "===";
  for (const std::string& a : args) commandLine += " " + RedactKeys(a);
  log.Note(commandLine + " (" + NowText() + ")\n");
  if (o.verbose) log.SetEcho(stderr);
  LinesOf(o).Info("Diagnostics log: %s\n", log.Path().c_str());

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
