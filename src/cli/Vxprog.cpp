#include "cli/Vxprog.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "cli/CsvReport.h"
#include "cli/InterruptGuard.h"
#include "cli/JsonLines.h"
#include "cli/Options.h"
#include "cli/PortDisplay.h"
#include "device/DeviceContext.h"
#include "diag/Diag.h"
#include "jobs/PortJobs.h"
#include "platform/Console.h"
#include "platform/Time.h"
#include "records/History.h"
#include "records/JobOfPort.h"
#include "records/LineReport.h"
#include "records/LineReportHtml.h"
#include "records/PortHealth.h"
#include "records/Recorder.h"
#include "sim/SimBench.h"
#include "station/CablePreparation.h"
#include "station/FirmwareFile.h"
#include "station/ProgrammerSettings.h"
#include "station/RecordSettings.h"
#include "station/Station.h"
#include "util/Format.h"
#include "util/Version.h"

namespace vxcli {
namespace {

void Say(const char* text) { std::fputs(text, stdout); }

// Where the command line's own lines go: standard output, or standard error when standard
// output carries the machine-readable results (--json, --report -). With -q only the
// results are shown, not what the run is doing.
struct Lines {
  std::FILE* out = stdout;
  bool quiet = false;

  // What the run is doing: left out with -q.
  [[gnu::format(VX_PRINTF, 2, 3)]] void Info(const char* format, ...) const {
    va_list args;
    va_start(args, format);
    if (!quiet) std::vfprintf(out, format, args);
    va_end(args);
  }
  [[gnu::format(VX_PRINTF, 2, 3)]] void Result(const char* format, ...) const {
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
  const std::tm tm = vxplatform::LocalTime(std::time(nullptr));
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// The settings file of a command (history reads no job settings); a file in which nothing
// parses is said, not silently read as empty.
bool UseSettings(const Options& o, std::string* error) {
  std::string warning;
  if (!vxstation::UseSettingsFile(o.settingsFile, true, &warning, error)) return false;
  if (!warning.empty()) std::fprintf(stderr, "vxprog: warning: %s\n", warning.c_str());
  return true;
}

// No cable found: on USB the usual causes on Linux are a missing udev rule, a user not
// in the plugdev group (or not logged in again since) and a cable plugged in before the
// rule was installed.
std::string NoCablesText() {
  const std::string backend = vxstation::Station::CableBackend();
  std::string text = "no cables found (" + backend + "); connect a cable, or try --simulate 8";
  if (backend == "libftdi1")
    text +=
        "\n  A cable that is plugged in but not found is usually one this user may not open:"
        "\n  check that the udev rule 70-vxprog-ftdi.rules is installed, that you are in the"
        "\n  plugdev group (log in again after joining it), then unplug the cable and plug it"
        "\n  in again.";
  return text;
}

int ListCables(const Options& o, vxstation::Station& station) {
  const Lines lines = LinesOf(o);
  const unsigned attached = station.AttachedCables();
  if (!station.ListCables()) return Failure(NoCablesText());
  if (!o.json) lines.Result("%-5s %-6s %-6s %s\n", "Port", "Index", "COM", "Cable");
  for (const vxstation::CablePort& c : station.CablePorts()) {
    const std::string com = c.comPort >= 0 ? vx::Format("Com%d", c.comPort) : "-";
    if (o.json)
      Emit(CableJson(c.port + 1, c.deviceIndex, c.description, c.serial) + "\n");
    else
      lines.Result("%-5d %-6d %-6s %s\n", c.port + 1, c.deviceIndex, com.c_str(), c.description.c_str());
  }
  if (attached > static_cast<unsigned>(station.PortCount()))
    lines.Info("%u cables attached; %d usable (at most %d are used).\n", attached, station.PortCount(),
               MAX_STATION_PORTS);
  return EXIT_ALL_OK;
}

// setup-cables: each cable's EEPROM made ready for the programmer, one cable at a time,
// every line also in the log. Exit status 1 when a cable is not ready (or, in a dry run,
// could not be made so).
int SetupCables(const Options& o, vxstation::Station& station) {
  const Lines lines = LinesOf(o);
  if (!station.ListCables()) return Failure(NoCablesText());
  vxstation::PreparationChoices choices;
  choices.dryRun = o.dryRun;
  choices.yes = o.yes;
  choices.backupFolder = vxstation::EepromBackupFolder(station.Log().Path());
  if (vxplatform::IsInteractive(stdin) && vxplatform::IsInteractive(lines.out)) {
    choices.ask = [&lines](const std::string& question) {
      lines.Result("%s", question.c_str());
      std::fflush(lines.out);
      std::string answer;
      if (!std::getline(std::cin, answer)) return false;
      return answer == "y" || answer == "Y" || answer == "yes" || answer == "YES" || answer == "Yes";
    };
  }
  vxstation::DiagLog& log = station.Log();
  const auto say = [&lines, &log](const std::string& text) {
    lines.Result("%s\n", text.c_str());
    std::fflush(lines.out);
    log.Note(text);
  };
  int prepared = 0;
  int already = 0;
  int notReady = 0;
  for (const vxstation::CablePort& c : station.CablePorts()) {
    say(vx::Format("Port %d  %s", c.port + 1, c.description.c_str()));
    const vxstation::PreparationResult r =
        vxstation::PrepareCable(FtGetDriver(), c.deviceIndex, c.serial, choices, say);
    if (r == vxstation::PreparationResult::Prepared) ++prepared;
    if (r == vxstation::PreparationResult::AlreadyPrepared) ++already;
    if (!vxstation::PreparationSucceeded(r)) ++notReady;
  }
  const int cables = static_cast<int>(station.CablePorts().size());
  if (o.dryRun)
    say(vx::Format("Dry run: %d cable(s), %d already prepared, %d to prepare, %d that cannot be; nothing written.",
                   cables, already, cables - already - notReady, notReady));
  else
    say(vx::Format("%d cable(s): %d prepared now, %d already prepared, %d not prepared.", cables, prepared, already,
                   notReady));
  return notReady == 0 ? EXIT_ALL_OK : EXIT_FAILED;
}

// Writes SIGPIPE off: a standard output piped into a reader that has gone (| head) must
// not end the program while boards are being programmed; the lines are simply lost.
void IgnoreBrokenPipes() { vxplatform::IgnoreBrokenPipes(); }

// The end of a run: the records stored (and forwarded while the server answers), the
// result commands run, and where the records are said; the jobs counted are those whose
// record is stored. False when a record was lost.
bool FinishRecords(vxrecords::Recorder& recorder, vxstation::RunListener& listener, const Lines& lines,
                   InterruptGuard& interrupts) {
  interrupts.RecordsOnly();
  // In short slices, so that a second interrupt is taken at once.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!recorder.Flush(std::chrono::milliseconds(100))) {
    if (interrupts.QuitAsked()) interrupts.Quit(recorder);
    // Told as they come: a file that refuses the records is said while it is retried.
    for (const vxrecords::RecordNotice& notice : recorder.TakeRecordNotices()) listener.OnRecordNotice(notice);
    if (std::chrono::steady_clock::now() < deadline) continue;
    std::fprintf(stderr, "vxprog: still storing records or running result commands; waiting for them.\n");
    break;
  }
  // Also when the stopped result command was the last thing waited for.
  if (interrupts.QuitAsked()) interrupts.Quit(recorder);
  // The notices first (a lost record named), then the count.
  for (const vxrecords::RecordNotice& notice : recorder.TakeRecordNotices()) listener.OnRecordNotice(notice);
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
    *seconds = static_cast<double>(vxplatform::TimeOfUtc(tm)) + ms / 1000.0;
    return true;
  };
  ReportRow row;
  double start = 0;
  double end = 0;
  if (parse(r.startedAt, &start)) {
    const std::tm local = vxplatform::LocalTime(static_cast<std::time_t>(start));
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
  row.retries = r.retries;
  return row;
}

// vxprog history: the records, filtered, as a table, CSV, JSON or the line report's page; or their summary.
int History(const Options& o) {
  std::string error;
  if (!UseSettings(o, &error)) return UsageError(error);
  vxrecords::RecorderConfig config = vxstation::ReadRecorderConfig(o.record);
  config.onResult.clear();  // reading runs nothing
  // Reading writes nothing: not the record, its journal or the records kept aside (a
  // supervisor's account that may only read them, a full disk, a run going on).
  vxrecords::Recorder reader;
  if (!reader.OpenForReading(config, &error)) return Failure(error);
  std::vector<vxrecords::JobRecord> records;
  std::string note;
  if (!reader.Query(o.history, &records, &note, &error)) return Failure(error);
  for (size_t start = 0; start < note.size();) {
    const size_t end = std::min(note.find('\n', start), note.size());
    std::fprintf(stderr, "vxprog: %s\n", note.substr(start, end - start).c_str());
    start = end + 1;
  }
  std::string text;
  if (o.historyAsHtml) {
    // The line report: the page holds the summary too.
    vxrecords::LineReportPage page;
    page.scope = vxrecords::DescribeFilter(o.history);
    page.source = reader.HasServer() ? "the line's server " + reader.ServerName() + " and " + reader.LocalPath()
                                     : reader.LocalPath();
    page.generated = vxrecords::UtcNow();
    for (size_t start = 0; start < note.size();) {
      const size_t end = std::min(note.find('\n', start), note.size());
      page.notes.push_back(note.substr(start, end - start));
      start = end + 1;
    }
    text = vxrecords::LineReportHtml(vxrecords::MakeLineReport(records), page);
  } else if (o.historyAsReport && !o.summary) {
    // The same rows as --report writes, from the record (jobs still running have none yet).
    text = CsvHeader();
    for (const vxrecords::JobRecord& r : records)
      if (!r.Result().empty()) text += CsvLine(ReportRowOf(r));
  } else {
    text = o.summary ? vxrecords::FormatSummary(vxrecords::Summarise(records), o.historyFormat)
                     : vxrecords::FormatHistory(records, o.historyFormat);
  }
  // A page or a file that a full disk cut short is no history: say so, and fail.
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0 ||
      std::ferror(stdout))
    return Failure(vx::Format("the history could not be written to standard output: %s", std::strerror(errno)));
  return EXIT_ALL_OK;
}

vxstation::RunOperation OperationOf(Command command) {
  switch (command) {
    case Command::Info:
      return vxstation::RunOperation::Info;
    case Command::Verify:
      return vxstation::RunOperation::Verify;
    case Command::Read:
      return vxstation::RunOperation::Read;
    case Command::Erase:
      return vxstation::RunOperation::Erase;
    default:
      return vxstation::RunOperation::Program;
  }
}

// A run refused before any board was touched, told the command line's way.
int Refused(const vxstation::RunProblem& problem, const std::string& firmware, int deviceCount) {
  using Kind = vxstation::RunProblem::Kind;
  switch (problem.kind) {
    case Kind::Firmware:
      std::fprintf(stderr, "%s\n  file: %s (%s)\n", vxstation::FirmwareCheckText(problem.firmware), firmware.c_str(),
                   problem.detail.c_str());
      return EXIT_FAILED;
    case Kind::NoCable:
      if (problem.detail.empty()) return Failure(NoCablesText());
      return Failure("--ports: no cable for port " + problem.detail + " (cables found: " +
                     (deviceCount == 1 ? std::string("port 1") : vx::Format("ports 1 to %d", deviceCount)) +
                     "; see 'vxprog list'); no board was touched");
    case Kind::Record:
      return Failure(problem.detail);
    default:
      return Failure(problem.Text());
  }
}

// The command line's part in a run: the live display takes the ports' lines; each
// finished port gives its summary line, its JSON line and its report row (appended at
// once, so that a run that dies later still leaves the rows of the ports that were done);
// the record's notices are told as they come.
class CliRun : public vxstation::RunListener {
 public:
  CliRun(const Options& o, PortDisplay& display, bool live, std::string reportFile)
      : o_(o), display_(display), live_(live), reportFile_(std::move(reportFile)) {}

  void OnPortLine(const vxstation::PortLine& line) override {
    if (!line.chip.empty()) display_.SetChip(line.port, line.chip);
    display_.ShowLine(line.port, line.kind, line.text);
  }
  void OnPortProgress(const vxstation::PortProgress& progress) override {
    display_.ShowProgress(progress.port, progress.percent);
  }
  void WakeOwner() override { display_.Wake(); }

  void OnPortFinished(const vxstation::PortOutcome& out) override {
    // The row is the record's: the same date, seconds and texts as 'history --format report'.
    ReportRow row = ReportRowOf(out.record);
    row.recordId = out.record.recordId;
    // A board that passed only after requests were sent again says so; without retries the
    // texts stay the plain ones.
    const std::string retries = out.passed ? vxrecords::RetriesText(out.retries) : std::string();
    std::string note = out.proofNotes;
    if (!retries.empty()) note += (note.empty() ? "" : "; ") + retries;
    if (out.started) display_.Finish(out.port, note);
    std::string result = out.passed
                             ? vx::Format("OK%s%s (%.1f s)", retries.empty() ? "" : ", ", retries.c_str(), row.seconds)
                             : vx::Format("FAILED %d: %s", row.resultCode, row.resultText.c_str());
    // The summary shows no job line, so it names everything the job left out.
    if (out.passed && !out.allProofNotes.empty()) result += ", " + out.allProofNotes;
    summary_.emplace_back(out.port, vx::Format("%-5d %-20s %-10s %-24s %s", out.port + 1, row.cable.c_str(),
                                               row.chip.empty() ? "-" : row.chip.c_str(),
                                               row.mac.empty() ? "-" : row.mac.c_str(), result.c_str()));
    if (o_.json) Emit(PortJson(row) + "\n");
    if (o_.reportFile == "-") Emit(CsvLine(row));
    if (!reportFile_.empty()) {
      std::string error;
      if (AppendReport(reportFile_, {row}, &error)) {
        ++reportRows_;
      } else {
        std::fprintf(stderr, "vxprog: port %d: %s\n", out.port + 1, error.c_str());
        reportFailed_ = true;
      }
    }
  }

  // The live display is gone once the run has ended: the notices follow the summary.
  void OnRunEnded(const vxstation::RunTotals& totals) override {
    totals_ = totals;
    live_ = false;
  }

  // Each notice as one line, at once; a longer text (a server's message of several lines)
  // goes whole into the log. Over a live display the drawing makes room for it.
  void OnRecordNotice(const vxrecords::RecordNotice& notice) override {
    const std::string line = vxrecords::NoticeLine(notice.text);
    if (line != notice.text) DiagErr("%s\n", notice.text.c_str());
    if (live_) display_.MakeRoom();
    std::fprintf(stderr, "vxprog: %s\n", line.c_str());
    std::fflush(stderr);
  }

  std::vector<std::pair<int, std::string>> summary_;
  vxstation::RunTotals totals_;
  int reportRows_ = 0;
  bool reportFailed_ = false;

 private:
  const Options& o_;
  PortDisplay& display_;
  bool live_;
  std::string reportFile_;
};

int Program(const Options& o, vxstation::Station& station) {
  const Lines lines = LinesOf(o);
  const bool usesImage = o.command == Command::Program || o.command == Command::Verify;
  vxstation::RunRequest request;
  request.operation = OperationOf(o.command);
  request.family = o.family;
  request.firmware = o.firmware;
  request.outputFile = o.outputFile;
  request.verify = o.verify;
  request.eraseEeprom = o.eraseEeprom;
  if (const std::optional<vxstation::SetupProblem> problem = station.ChooseAttempts(o.attempts))
    return Failure(problem->text);
  if (usesImage) {
    if (o.requireVerified && !o.verify) return UsageError("--require-verified and --no-verify contradict each other");
    if (const std::optional<vxstation::SetupProblem> problem = station.ChooseImage(o.expectSha256, o.requireVerified))
      return UsageError(problem->text);
  }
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
  // history shows its erases, reads and checks beside its programming.
  station.OpenRecord();

  station.ListCables();
  const unsigned attached = station.AttachedCables();
  const int portCount = station.PortCount();
  // No chosen port: every port with a cable. A chosen port without a cable is a mistake in
  // the line's set-up (a cable pulled, a wrong list): no board is touched, rather than a
  // batch run short of one port.
  request.ports = o.ports;
  if (request.ports.empty())
    for (int p = 0; p < portCount; ++p) request.ports.push_back(p);

  // Each cable's one name, taken once before the run, for the live display, the summary
  // and the report alike.
  std::vector<std::string> cables;
  for (const vxstation::CablePort& c : station.CablePorts()) cables.push_back(c.name);
  const bool terminal = vxplatform::IsEscapeTerminal(lines.out);
  const char* term = std::getenv("TERM");
  const bool live = terminal && !o.plain && !(term && std::strcmp(term, "dumb") == 0);
  // NO_COLOR (set and not empty) turns colour off unless --color=always asks for it.
  const char* noColor = std::getenv("NO_COLOR");
  const bool colour =
      o.color == ColorMode::Always ||
      (o.color == ColorMode::Auto && terminal && !(noColor && *noColor) && !(term && std::strcmp(term, "dumb") == 0));
  PortDisplay display(lines.out, live, colour, cables);
  display.SetQuiet(o.quiet);
  CliRun cli(o, display, live, reportFile);
  // The command line runs where no sleep service may be reached without a toolkit: its
  // hold holds nothing (a station's machine is set not to sleep).
  vxstation::NoSleepHold sleep;
  vxstation::StationRun& run = station.Attach(cli, &sleep);
  // The listener lives in this call: the run lets it go however the call ends.
  struct Detacher {
    vxstation::Station& station;
    ~Detacher() { station.Detach(); }
  } detacher{station};
  if (const std::optional<vxstation::RunProblem> problem = run.Check(station.WithImageChoices(request)))
    return Refused(*problem, o.firmware, portCount);
  const std::vector<int>& selected = run.Request().ports;
  if (attached > static_cast<unsigned>(portCount))
    lines.Info("%u cables attached; the first %d usable ones are ports 1 to %d.\n", attached, portCount, portCount);

  const std::string& path = o.firmware;
  const vxstation::RunFirmware& firmware = run.Firmware();
  const char* family = FamilyTitle(o.family);
  const char* doneWord = "programmed";
  switch (o.command) {
    case Command::Info:
      lines.Info("Identifying the boards of %zu port(s), family %s.\n", selected.size(), family);
      doneWord = "identified";
      break;
    case Command::Verify:
      lines.Info("Verifying %zu port(s) against %s (%u bytes, SHA-256 %s), family %s.\n", selected.size(), path.c_str(),
                 firmware.size, firmware.sha256.c_str(), family);
      doneWord = "verified";
      break;
    case Command::Read:
      lines.Info("Reading the flash of %zu port(s) into %s, family %s.\n", selected.size(),
                 vxstation::OutputFileOf(o.outputFile, selected.front(), selected.size()).c_str(), family);
      if (selected.size() > 1) lines.Info("(one file per port: the port's number before the extension)\n");
      doneWord = "read";
      break;
    case Command::Erase:
      lines.Info("Erasing the flash of %zu port(s), family %s.\n", selected.size(), family);
      doneWord = "erased";
      break;
    default:
      lines.Info("Programming %s (%u bytes, SHA-256 %s) into %zu port(s), family %s, verify %s%s, EEPROM erase %s%s.\n",
                 path.c_str(), firmware.size, firmware.sha256.c_str(), selected.size(), family, o.verify ? "on" : "off",
                 run.Request().requireVerified ? " (required)" : "", o.eraseEeprom ? "on" : "off",
                 FP_ExactSequence() ? ", every chunk sent (exact sequence)" : "");
      break;
  }
  std::fflush(stdout);

  // The first Ctrl-C (or SIGTERM, or a closed terminal) stops the running jobs between two
  // frames: each restarts its chip and is recorded as stopped, with the summary and the
  // report's rows; a second Ctrl-C ends the program at once.
  InterruptGuard interrupts;
  const auto t0 = std::chrono::steady_clock::now();
  auto elapsed = [&] {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - t0).count());
  };
  if (reportToStdout) Emit(CsvHeader());
  for (int p : selected) display.Begin(p);
  run.Start();
  display.Redraw(0);
  while (run.Running()) {
    if (interrupts.QuitAsked()) interrupts.Quit(*station.Recorder());
    if (interrupts.StopAsked()) run.RequestStop();
    display.WaitForChange(std::chrono::milliseconds(100));
    run.Poll();
    // The last board is done (its result command may start at once): an interrupt from now
    // on only stops the waiting for the records.
    if (!run.Running()) interrupts.RecordsOnly();
    display.Redraw(elapsed());
  }

  lines.Info("\n");
  lines.Result("%-5s %-20s %-10s %-24s %s\n", "Port", "Cable", "Chip", "MAC", "Result");
  // In port order, whatever order the jobs ended in.
  std::sort(cli.summary_.begin(), cli.summary_.end());
  for (const auto& [port, line] : cli.summary_) lines.Result("%s\n", line.c_str());
  station.StopPorts();
  const vxstation::RunTotals& totals = cli.totals_;
  lines.Result("%d of %zu port(s) %s in %.1f s.\n", totals.passed, selected.size(), doneWord, totals.seconds);
  // The same totals as the window's counters.
  lines.Result("Total: %s.\n", run.Counter().Text().c_str());
  // A port whose recent boards (this run's with them) stand out from the other ports',
  // from the record, with where the trouble likely sits.
  if (o.command == Command::Program)
    for (const vxrecords::PortHealth& h : station.AssessPorts())
      if (h.StandsOut() && h.port >= 1 && static_cast<size_t>(h.port) <= cables.size())
        lines.Result("Port %d (%s) stands out: %s %s\n", h.port, cables[static_cast<size_t>(h.port - 1)].c_str(),
                     vxrecords::HealthStandOutText(h).c_str(), h.causeText.c_str());
  if (!reportFile.empty() && cli.reportRows_ > 0)
    lines.Info("Report: %d row(s) appended to %s\n", cli.reportRows_, reportFile.c_str());
  // The boards hold the image read; the file on disk must not pass for it.
  if (!totals.imageChanged.empty()) lines.Result("WARNING: %s.\n", totals.imageChanged.c_str());
  if (o.json)
    Emit(SummaryJson(CommandName(o.command), totals.ports, totals.passed, totals.failed, totals.seconds,
                     firmware.sha256, !totals.imageChanged.empty()) +
         "\n");
  bool allOk = totals.failed == 0 && !cli.reportFailed_ && totals.imageChanged.empty();
  if (!FinishRecords(*station.Recorder(), cli, lines, interrupts)) allOk = false;
  std::fflush(lines.out);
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
  std::string commandLine = "===";
  for (const std::string& a : args) commandLine += " " + RedactKeys(a);
  vxstation::SetupOptions setupOptions;
  setupOptions.readSettings = RunsJobs(o.command);
  setupOptions.settingsFile = o.settingsFile;
  setupOptions.exactSequence = o.exactSequence;
  setupOptions.unlockKeyFile = o.unlockKeyFile;
  setupOptions.extensions = o.extensions;
  setupOptions.family = o.family;
  setupOptions.logFile = o.logFile;
  setupOptions.logName = "vxprog.log";
  setupOptions.logFirstLine = commandLine + " (" + NowText() + ")\n";
  setupOptions.cables = o.cables;
  setupOptions.record = o.record;
  vxstation::Station station(MAX_STATION_PORTS);
  const std::optional<vxstation::SetupProblem> problem = station.Open(setupOptions);
  for (const vxstation::SetupNotice& notice : station.TakeNotices())
    std::fprintf(stderr, "vxprog: %s%s\n", notice.warning ? "warning: " : "", notice.text.c_str());
  if (problem)
    return problem->kind == vxstation::SetupProblem::Kind::Usage ? UsageError(problem->text) : Failure(problem->text);
  if (o.verbose) station.Log().SetEcho(stderr);
  if (o.verbose) LinesOf(o).Info("Diagnostics log: %s\n", station.Log().Path().c_str());

  const int status = o.command == Command::List          ? ListCables(o, station)
                     : o.command == Command::SetupCables ? SetupCables(o, station)
                                                         : Program(o, station);
  // A stop that ran out of time left its thread running; it ends with its job.
  station.Close();
  return status;
}

}  // namespace vxcli
