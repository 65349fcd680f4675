#include "cli/Vxprog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cli/CsvReport.h"
#include "cli/Options.h"
#include "cli/PortDisplay.h"
#include "device/DeviceContext.h"
#include "diag/Diag.h"
#include "frontend/ProgrammerSettings.h"
#include "link/FtDriver.h"
#include "link/TtyDriver.h"
#include "ports/VX734xCtrl.h"
#include "settings/Settings.h"
#include "sim/SimBench.h"
#include "util/Format.h"
#include "util/Sha256.h"

namespace vxcli {
namespace {

constexpr const char* kDefaultOlderBoard = "vx7342";

void Say(const char* text) { std::fputs(text, stdout); }

int UsageError(const std::string& message) {
  std::fprintf(stderr, "vxprog: %s\nTry 'vxprog --help' for the commands and options.\n", message.c_str());
  return EXIT_USAGE;
}

int Failure(const std::string& message) {
  std::fprintf(stderr, "vxprog: %s\n", message.c_str());
  return EXIT_FAILED;
}

// The core's diagnostics go to a log file, so that they never tear the live display.
class DiagLog {
 public:
  ~DiagLog() {
    vx::DiagSetSink({});
    if (file_) std::fclose(file_);
  }

  bool Open(const std::string& requested, std::string* error) {
    std::vector<std::string> candidates;
    if (!requested.empty()) {
      candidates.push_back(requested);
    } else {
      candidates.push_back("vxprog.log");
      std::error_code ec;
      const auto tmp = std::filesystem::temp_directory_path(ec);
      if (!ec) candidates.push_back((tmp / "vxprog.log").string());
    }
    for (const std::string& path : candidates) {
      file_ = std::fopen(path.c_str(), "a");
      if (!file_) continue;
      std::error_code ec;
      path_ = std::filesystem::absolute(path, ec).string();
      if (ec) path_ = path;
      std::FILE* f = file_;
      vx::DiagSetSink([f](vx::DiagStream stream, std::string_view text) {
        // The progress lines carry a cursor-up sequence meant for a console; a log file
        // reads better without it.
        std::string line(text);
        for (size_t at; (at = line.find("\x1b[A")) != std::string::npos;) line.erase(at, 3);
        if (stream == vx::DiagStream::Err) std::fputs("error: ", f);
        std::fwrite(line.data(), 1, line.size(), f);
        std::fflush(f);
      });
      return true;
    }
    *error =
        "cannot open a log file" + (requested.empty() ? std::string() : " " + requested) + ": " + std::strerror(errno);
    return false;
  }

  void Note(const std::string& text) {
    if (!file_) return;
    std::fputs(text.c_str(), file_);
    std::fflush(file_);
  }

  const std::string& Path() const { return path_; }

 private:
  std::FILE* file_ = nullptr;
  std::string path_;
};

// An argument as the log may show it: the value of any key= option (a simulated chip's
// unlock key) is left out, since unlock keys are never logged.
std::string RedactKeys(std::string arg) {
  for (size_t at = arg.find("key="); at != std::string::npos; at = arg.find("key=", at + 4)) {
    const size_t end = arg.find_first_of(":,", at + 4);
    arg.replace(at + 4, (end == std::string::npos ? arg.size() : end) - (at + 4), "***");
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

// While a run is in progress the first SIGINT or SIGTERM only says that the running jobs
// are being finished; the default action is back for the next one.
class InterruptGuard {
 public:
  InterruptGuard() {
    struct sigaction action {};
    action.sa_handler = &InterruptGuard::OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    ::sigaction(SIGINT, &action, &oldInt_);
    ::sigaction(SIGTERM, &action, &oldTerm_);
  }
  ~InterruptGuard() {
    ::sigaction(SIGINT, &oldInt_, nullptr);
    ::sigaction(SIGTERM, &oldTerm_, nullptr);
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
};

// Chooses the cables' driver and, for simulated cables, puts the boards on the bench.
// Returns false with a message.
struct CableSetup {
  std::unique_ptr<TtyDriver> tty;
  std::vector<int> unpluggedAfterListing;
};

bool SetUpCables(const Options& o, CableSetup* setup, std::string* error) {
  if (!o.ttys.empty()) {
    setup->tty = std::make_unique<TtyDriver>(o.ttys, o.resetLines);
    FtSetDriver(setup->tty.get());
    return true;
  }
  if (!o.Simulated()) return true;  // the default driver: libftdi1 cables
  vxsim::Bench& bench = vxsim::Bench::Instance();
  bench.SetWireTime(o.wireTime);
  FtSetDriver(&bench.Driver());
  for (const SimCableRequest& r : o.simCables) {
    std::string description = r.description;
    if (r.kind == SimCableRequest::Kind::Default) description = o.familyVx7395 ? "vx7395" : kDefaultOlderBoard;
    if (r.kind == SimCableRequest::Kind::Unplugged) description = "none";
    std::string message;
    const int index = bench.AddCableFromDescription(description, &message);
    if (index < 0) {
      *error = "--board " + description + ": " + message + " (see --help-boards)";
      return false;
    }
    if (r.kind == SimCableRequest::Kind::Unplugged) setup->unpluggedAfterListing.push_back(index);
  }
  return true;
}

// The cable's description as the driver gives it (a USB serial number, a device path, a
// simulated board), for listings and reports.
std::string CableDescription(const PortSlot& slot) {
  std::string d = FtGetDriver().DescribeCable(slot.iDeviceIndex);
  return d.empty() ? vx::Format("cable %d", slot.iDeviceIndex) : d;
}

// A short name for the live display and the summary: the COM number, else the description.
std::string CableLabel(const PortSlot& slot) {
  if (slot.iComPort >= 0) return vx::Format("Com%d", slot.iComPort);
  return CableDescription(slot);
}

// The settings file, then the unlock key and the extension files it and the options name.
bool LoadProgrammerSettings(const Options& o, std::string* error) {
  if (!o.settingsFile.empty()) {
    struct stat st {};
    if (::stat(o.settingsFile.c_str(), &st) != 0) {
      *error = "settings file " + o.settingsFile + " not found";
      return false;
    }
    Cfg_SetPath(o.settingsFile.c_str());
  }
  Cfg_InitPath();
  return vxfront::ApplyUnlockKey(o.unlockKeyFile, error) && vxfront::ApplyExtensionFiles(o.extensions, error);
}

int ListCables(CVX734xCtrl& ctrl) {
  unsigned attached = 0;
  FtGetDriver().CreateDeviceInfoList(&attached);
  if (ctrl.EnumerateDevices() == 0) {
    std::printf("No cables found (%s). Connect a cable, or try --simulate 8.\n", FtGetDriver().BackendName());
    return EXIT_FAILED;
  }
  std::printf("%-5s %-6s %-6s %s\n", "Port", "Index", "COM", "Cable");
  for (int p = 0; p < ctrl.iDeviceCount; ++p) {
    const PortSlot& slot = ctrl.slots[p];
    const std::string com = slot.iComPort >= 0 ? vx::Format("Com%d", slot.iComPort) : "-";
    std::printf("%-5d %-6d %-6s %s\n", p + 1, slot.iDeviceIndex, com.c_str(), CableDescription(slot).c_str());
  }
  if (attached > static_cast<unsigned>(ctrl.iDeviceCount))
    std::printf("%u cables attached; %d usable (at most %d are used).\n", attached, ctrl.iDeviceCount, MAX_PORTS);
  return EXIT_ALL_OK;
}

std::string MacText(const DeviceContext& ctx, bool vx7395) {
  const uint8_t* m = ctx.abMacAddress;
  // Most significant byte first: the VX7395 stores it last, the older chips first.
  uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = vx7395 ? m[7 - i] : m[i];
  return vx::Format("%02X:%02X:%02X:%02X:%02X:%02X:%02X:%02X", b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7]);
}

int Program(const Options& o, CVX734xCtrl& ctrl, const CableSetup& setup) {
  // The same file checks as the window's Program button, before any port is touched.
  struct stat st {};
  if (o.firmware.empty() || ::stat(o.firmware.c_str(), &st) != 0) {
    std::fprintf(stderr, "Firmware not exist!\n  file: %s\n", o.firmware.c_str());
    return EXIT_FAILED;
  }
  if (st.st_size > static_cast<off_t>(FP_MAX_IMAGE_SIZE)) {
    std::fprintf(stderr, "Firmware too big!\n  file: %s (%lld bytes, at most %u)\n", o.firmware.c_str(),
                 static_cast<long long>(st.st_size), FP_MAX_IMAGE_SIZE);
    return EXIT_FAILED;
  }
  if (o.firmware.size() >= PortWorker::IMAGE_PATH_SIZE)
    return Failure("the firmware path is longer than 255 characters; move or rename the file");
  std::string error;
  if (!o.reportFile.empty() && !CheckReportWritable(o.reportFile, &error)) return Failure(error);

  const std::string runStart = NowText();
  if (ctrl.EnumerateDevices() == 0) {
    return Failure(
        vx::Format("no cables found (%s); connect a cable, or try --simulate 8", FtGetDriver().BackendName()));
  }
  for (int index : setup.unpluggedAfterListing) vxsim::Bench::Instance().Unplug(index);
  unsigned attached = 0;
  FtGetDriver().CreateDeviceInfoList(&attached);
  if (attached > static_cast<unsigned>(ctrl.iDeviceCount))
    std::printf("%u cables attached; the first %d usable ones are ports 1 to %d.\n", attached, ctrl.iDeviceCount,
                ctrl.iDeviceCount);

  std::vector<int> ports = o.ports;
  bool missing = false;
  if (ports.empty())
    for (int p = 0; p < ctrl.iDeviceCount; ++p) ports.push_back(p);
  std::vector<int> selected;
  for (int p : ports) {
    if (p >= ctrl.iDeviceCount) {
      std::printf("Port %d: no cable (only %d found); not started.\n", p + 1, ctrl.iDeviceCount);
      missing = true;
    } else {
      selected.push_back(p);
    }
  }
  std::sort(selected.begin(), selected.end());

  std::vector<std::string> labels;
  for (const PortSlot& slot : ctrl.slots) labels.push_back(CableLabel(slot));
  const bool terminal = ::isatty(::fileno(stdout)) == 1;
  const char* term = std::getenv("TERM");
  const bool live = terminal && !o.plain && !(term && std::strcmp(term, "dumb") == 0);
  PortDisplay display(stdout, live, live, labels);
  SetPortReportSink(&display);

  const std::string path = o.firmware;
  std::printf("Programming %s (%lld bytes) into %zu port(s), family %s, verify %s, EEPROM erase %s.\n", path.c_str(),
              static_cast<long long>(st.st_size), selected.size(), o.familyVx7395 ? "VX7395" : "older",
              o.verify ? "on" : "off", o.eraseEeprom ? "on" : "off");
  std::fflush(stdout);

  // A job cannot be cut short without leaving its board half programmed and in program
  // mode: the first Ctrl-C lets the running jobs finish (the report keeps their rows), a
  // second one ends the program at once.
  InterruptGuard interrupts;
  const auto t0 = std::chrono::steady_clock::now();
  int startResult[MAX_PORTS] = {};
  for (int p : selected) {
    display.Begin(p);
    startResult[p] = o.familyVx7395 ? ctrl.StartIspJob(p, o.eraseEeprom, o.verify, path.c_str())
                                    : ctrl.StartBootloaderJob(p, o.eraseEeprom, o.verify, path.c_str());
  }
  auto anyBusy = [&] {
    for (int p : selected)
      if (ctrl.slots[p].worker.IsBusy()) return true;
    return false;
  };
  auto elapsed = [&] {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - t0).count());
  };
  display.Redraw(0);
  // Until every started port has reported the end of its job and every job has returned
  // (the success line follows the end report).
  while (!display.AllEnded() || anyBusy()) {
    display.WaitForChange(std::chrono::milliseconds(100));
    display.Redraw(elapsed());
  }
  display.Redraw(elapsed());

  // Every worker is idle now: the records can be read.
  std::vector<ReportRow> rows;
  const std::string sha = vx::Sha256::HexOfFile(path);
  std::error_code ec;
  std::string absolute = std::filesystem::absolute(path, ec).string();
  if (ec) absolute = path;
  bool allOk = !selected.empty() && !missing;
  int okCount = 0;
  std::printf("\n%-5s %-20s %-10s %-24s %s\n", "Port", "Cable", "Chip", "MAC", "Result");
  for (int p : selected) {
    const PortView v = display.View(p);
    const PortWorker& worker = ctrl.slots[p].worker;
    const DeviceContext& ctx = worker.Context();
    ReportRow row;
    row.dateTime = runStart;
    row.port = p + 1;
    row.cable = CableDescription(ctrl.slots[p]);
    row.family = o.familyVx7395 ? "vx7395" : "older";
    row.image = absolute;
    row.imageSha256 = sha;
    row.seconds =
        std::chrono::duration<double>((v.ended ? v.endTime : std::chrono::steady_clock::now()) - v.startTime).count();
    if (startResult[p] != 0) {
      row.resultCode = startResult[p];
      row.resultText = v.lastFailure.empty() ? "not started" : v.lastFailure;
    } else {
      row.resultCode = worker.LastJobResult();
      row.resultText = row.resultCode == 0 ? v.text : (v.lastFailure.empty() ? v.text : v.lastFailure);
      if (v.chipLineSeen) {
        row.chip = o.familyVx7395 ? "VX7395" : (ctx.pszChipName ? ctx.pszChipName : "");
        if (!v.macUnread) row.mac = MacText(ctx, o.familyVx7395);
      }
    }
    const bool ok = row.resultCode == 0;
    okCount += ok ? 1 : 0;
    allOk = allOk && ok;
    const std::string result = ok ? vx::Format("OK (%.1f s)", row.seconds)
                                  : vx::Format("FAILED %d: %s", row.resultCode, row.resultText.c_str());
    std::printf("%-5d %-20s %-10s %-24s %s\n", p + 1, labels[static_cast<size_t>(p)].substr(0, 20).c_str(),
                row.chip.empty() ? "-" : row.chip.c_str(), row.mac.empty() ? "-" : row.mac.c_str(), result.c_str());
    rows.push_back(std::move(row));
  }
  ctrl.StopAll();
  std::printf("%d of %zu port(s) programmed in %.1f s.\n", okCount, selected.size(),
              std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  if (selected.empty()) std::printf("No port could start.\n");

  if (!o.reportFile.empty() && !rows.empty()) {
    if (!AppendReport(o.reportFile, rows, &error)) {
      std::fprintf(stderr, "vxprog: %s\n", error.c_str());
      allOk = false;
    } else {
      std::printf("Report: %zu row(s) appended to %s\n", rows.size(), o.reportFile.c_str());
    }
  }
  std::fflush(stdout);
  SetPortReportSink(nullptr);
  return allOk ? EXIT_ALL_OK : EXIT_FAILED;
}

}  // namespace

int VxprogMain(int argc, char** argv) {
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
  if (o.command == Command::HelpBoards) {
    Say(vxsim::BoardDescriptionHelp().c_str());
    Say("  unplugged                 (vxprog) a cable that is pulled out after the cables were listed\n");
    return EXIT_ALL_OK;
  }
  if (o.command == Command::Program && !LoadProgrammerSettings(o, &error)) return UsageError(error);

  DiagLog log;
  if (!log.Open(o.logFile, &error)) return Failure(error);
  std::string commandLine = "===";
  for (const std::string& a : args) commandLine += " " + RedactKeys(a);
  log.Note(commandLine + " (" + NowText() + ")\n");
  std::printf("Diagnostics log: %s\n", log.Path().c_str());

  CableSetup setup;
  if (!SetUpCables(o, &setup, &error)) return UsageError(error);
  int status = EXIT_FAILED;
  {
    CVX734xCtrl ctrl;
    status = o.command == Command::List ? ListCables(ctrl) : Program(o, ctrl, setup);
    ctrl.StopAll();
  }
  // A stop that ran out of time left its thread running; it ends with its job.
  PortWorker::WaitForDetachedThreads(PortWorker::DEFAULT_STOP_TIMEOUT);
  FtSetDriver(nullptr);
  return status;
}

}  // namespace vxcli
