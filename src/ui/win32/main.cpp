// vxprog-win: the operator's window on Windows.
#include <windows.h>

#include <shellapi.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/Utf8.h"
#include "ports/PortWorker.h"
#include "records/DatabaseChoice.h"
#include "station/CableOptions.h"
#include "station/FirmwareFile.h"
#include "station/StationSetup.h"
#include "ui/win32/MainWindow.h"
#include "ui/win32/StationWindow.h"
#include "util/Version.h"

namespace {

std::string Usage() {
  return "Usage: vxprog-win [options]\n"
         "Opens the programmer's window. Without cable options it uses the USB cables of the\n"
         "cable vendor's D2XX library.\n"
         "\n"
         "Cables:\n" +
         vxstation::CableOptionsHelp() +
         "  --family vx7395|older    the chip of the --simulate boards (default: the family\n"
         "                           selected in the settings file)\n"
         "\n"
         "Other:\n"
         "  --settings FILE         the settings file\n"
         "  --unlock-key-file FILE  the VX7395 unlock key (otherwise [Config] IspUnlockKey)\n"
         "  --extension CLASS=FILE  a real programmer extension for an older chip class\n"
         "  --firmware FILE         put FILE into the firmware field at start\n"
         "  --expect-sha256 HEX     program only the image of this SHA-256\n"
         "  --require-verified      a board whose flash cannot be read back fails\n"
         "  --log FILE              the diagnostics log\n"
         "  --database FILE         the production record (an SQLite file)\n"
         "  --station NAME          this station's name in the record\n"
         "  --operator NAME         who programs, for the record\n"
         "  --auto-program          press \"Program Firmware\" once the window is shown\n"
         "  --screenshot FILE       write the window's picture to FILE (PNG) once it is shown\n"
         "                          (with --auto-program: once the run has ended), then close\n"
         "  --screenshot-after-run FILE  the same once the first run started by the operator\n"
         "                          has ended (a run of --auto-program is not one)\n"
         "  --version               the program's version\n"
         "  --help                  this text\n";
}

struct WindowOptions {
  bool help = false;
  bool version = false;
  bool autoProgram = false;
  bool requireVerified = false;
  std::string family;
  std::string settingsFile;
  std::string unlockKeyFile;
  std::string firmware;
  std::string logFile;
  std::string screenshot;
  std::string screenshotAfterRun;
  std::optional<std::string> expectSha256;
  std::vector<std::string> extensions;
  vxstation::CableOptions cables;
  vxstation::RecordChoices record;
};

// The arguments in UTF-8, whatever the code page.
std::vector<std::string> Arguments() {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i) args.push_back(vxplatform::Utf8FromWide(wide[i]));
  ::LocalFree(wide);
  return args;
}

bool Parse(const std::vector<std::string>& args, WindowOptions* o, std::string* error) {
  // Options that take a value, besides the cable options.
  const std::vector<std::pair<std::string, std::string*>> files = {{"settings", &o->settingsFile},
                                                                   {"unlock-key-file", &o->unlockKeyFile},
                                                                   {"firmware", &o->firmware},
                                                                   {"log", &o->logFile},
                                                                   {"screenshot", &o->screenshot},
                                                                   {"family", &o->family},
                                                                   {"screenshot-after-run", &o->screenshotAfterRun}};
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    if (arg == "-h") arg = "--help";
    if (arg.rfind("--", 0) != 0) {
      *error = "unexpected argument '" + arg + "' (see --help)";
      return false;
    }
    std::string name = arg.substr(2);
    std::optional<std::string> inlineValue;
    if (const std::size_t eq = name.find('='); eq != std::string::npos) {
      inlineValue = name.substr(eq + 1);
      name.resize(eq);
    }
    auto value = [&](std::string* out) {
      if (inlineValue) {
        *out = *inlineValue;
      } else if (i + 1 < args.size()) {
        *out = args[++i];
      } else {
        *error = "--" + name + " needs a value";
        return false;
      }
      if (out->empty()) *error = "--" + name + " needs a value";
      return !out->empty();
    };
    std::string v;
    if (name == "help") {
      o->help = true;
    } else if (name == "version") {
      o->version = true;
    } else if (name == "auto-program") {
      o->autoProgram = true;
    } else if (name == "require-verified") {
      o->requireVerified = true;
    } else if (const vxstation::CableOptionSpec* spec = vxstation::FindCableOption(name)) {
      if (spec->valueName != nullptr && !value(&v)) return false;
      if (vxstation::ApplyCableOption(spec->name, v, &o->cables, error) == vxstation::OptionTaken::Error) return false;
    } else if (name == "extension") {
      if (!value(&v)) return false;
      o->extensions.push_back(v);
    } else if (name == "expect-sha256") {
      if (!value(&v)) return false;
      o->expectSha256 = vxstation::ParseSha256Hex(v);
      if (!o->expectSha256) {
        *error = "--expect-sha256: \"" + v + "\" is not a SHA-256 (64 hex digits)";
        return false;
      }
    } else if (name == "database") {
      if (!value(&v)) return false;
      if (!vxrecords::CheckDatabaseChoice(v, error)) {
        *error = "--database " + *error;
        return false;
      }
      o->record.database = v;
    } else if (name == "station" || name == "operator") {
      if (!value(&v)) return false;
      (name == "station" ? o->record.station : o->record.operatorName) = v;
    } else {
      bool known = false;
      for (const auto& [fileOption, target] : files) {
        if (name != fileOption) continue;
        if (!value(target)) return false;
        known = true;
      }
      if (!known) {
        *error = "unknown option " + arg + " (see --help)";
        return false;
      }
    }
  }
  if (!o->family.empty() && o->family != "vx7395" && o->family != "older") {
    *error = "--family needs vx7395 or older";
    return false;
  }
  if (!o->screenshot.empty() && !o->screenshotAfterRun.empty()) {
    *error = "--screenshot and --screenshot-after-run exclude each other";
    return false;
  }
  o->record.simulated = o->cables.Simulated();
  return vxstation::CheckCableOptions(o->cables, error);
}

// A message for whoever started the program: on its console or standard error where it
// has one, else in a message box.
void Tell(const std::string& text, bool isError) {
  const HANDLE out = ::GetStdHandle(isError ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  DWORD written = 0;
  if (out != nullptr && out != INVALID_HANDLE_VALUE &&
      ::WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr))
    return;
  ::MessageBoxW(nullptr, vxplatform::WideFromUtf8(text).c_str(), L"vxprog-win",
                MB_OK | (isError ? MB_ICONERROR : MB_ICONINFORMATION));
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand) {
  WindowOptions options;
  std::string error;
  if (!Parse(Arguments(), &options, &error)) {
    Tell("vxprog-win: " + error + "\n", true);
    return 2;
  }
  if (options.help || options.version) {
    Tell(options.version ? "vxprog-win " + vx::ProgramVersion() + " (VX73xxProgramer V" + vx::ProductVersion() + ")\n"
                         : Usage(),
         false);
    return 0;
  }

  vxstation::SetupOptions setupOptions;
  setupOptions.settingsFile = options.settingsFile;
  setupOptions.settingsMustExist = false;  // a settings file the window will create is fine
  setupOptions.unlockKeyFile = options.unlockKeyFile;
  setupOptions.extensions = options.extensions;
  if (!options.family.empty())
    setupOptions.family = options.family == "vx7395" ? vxstation::ChipFamily::Vx7395 : vxstation::ChipFamily::Older;
  setupOptions.rememberFamily = true;
  setupOptions.logFile = options.logFile;
  setupOptions.logName = "vxprog-win.log";
  setupOptions.logFirstLine = "=== vxprog-win " + vx::ProgramVersion() + "\n";
  setupOptions.cables = options.cables;
  setupOptions.record = options.record;
  vxstation::StationSetup setup;
  const std::optional<vxstation::SetupProblem> problem = setup.Open(setupOptions);
  for (const vxstation::SetupNotice& notice : setup.TakeNotices())
    Tell("vxprog-win: " + std::string(notice.warning ? "warning: " : "") + notice.text + "\n", true);
  if (problem) {
    Tell("vxprog-win: " + problem->text + "\n", true);
    return problem->kind == vxstation::SetupProblem::Kind::Usage ? 2 : 1;
  }
  std::string expectedSha;
  if (!vxstation::ChooseExpectedSha256(options.expectSha256, &expectedSha, &error)) {
    Tell("vxprog-win: " + error + "\n", true);
    return 2;
  }
  setup.OpenRecorder();

  int result = 0;
  {
    vxwin::CMainWindow window(instance);
    const bool afterRun = !options.screenshotAfterRun.empty();
    window.SetScreenshotPath(afterRun ? options.screenshotAfterRun : options.screenshot);
    window.SetScreenshotDeferred(options.autoProgram || afterRun);
    if (!window.Create(showCommand)) {
      Tell("vxprog-win: " + window.Error() + "\n", true);
      return 1;
    }
    vxwin::CStationWindow station(window, setup.Recorder(), setup.RecordError());
    station.SetImageChoices(expectedSha, vxstation::ChooseRequireVerified(options.requireVerified));
    station.Init();
    if (afterRun) station.ScreenshotAfterRun();
    setup.Cables().AfterListing();
    if (!options.firmware.empty()) window.SetFileFieldText(options.firmware);
    if (options.autoProgram) station.AutoProgram();
    result = window.Run();
    if (!window.Error().empty()) Tell("vxprog-win: " + window.Error() + "\n", true);
  }
  setup.CloseRecorder();
  // A job that did not end when the window closed finishes on its own; let it, so that
  // nothing it reports to or uses is torn down under it at exit.
  if (PortWorker::DetachedThreads() > 0 && !PortWorker::WaitForDetachedThreads(PortWorker::DEFAULT_STOP_TIMEOUT))
    ::ExitProcess(static_cast<UINT>(result));
  return result;
}
