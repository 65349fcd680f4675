/*
 * Turns a window's argument list into WindowOptions, prints the matching usage text, and converts
 * the result into the SetupOptions that StationSetup::Open takes. One table of rows drives both
 * parsing and help: each row carries one bit mask for the windows that accept the option and
 * another for those that list it. Cable options are looked up in their own table first and applied
 * by their own function. Checks that involve several options run after the last argument, so the
 * order on the command line does not matter to them.
 */
#include "station/WindowOptions.h"

#include <algorithm>
#include <cstdlib>

#include "records/DatabaseChoice.h"
#include "station/FilesHelp.h"
#include "station/FirmwareFile.h"
#include "util/Version.h"

namespace vxstation {
namespace {

// One bit per window, so a row can name several: Qt has the value 0 and gives 1, Win32 has 1 and
// gives 2, and both together are 3.
constexpr unsigned kQt = 1u << static_cast<unsigned>(WindowKind::Qt);
constexpr unsigned kWin32 = 1u << static_cast<unsigned>(WindowKind::Win32);
constexpr unsigned kBoth = kQt | kWin32;

unsigned Bit(WindowKind kind) { return 1u << static_cast<unsigned>(kind); }

// One option of the windows (the cable options come from their own table). An option
// whose text differs by platform has a row per window.
struct WindowOption {
  const char* name;
  const char* valueName;  // null: a switch
  unsigned takenBy;       // the windows that take it
  unsigned listedBy;      // the windows whose --help lists it (the rest are for pictures)
  // May be null only in a row whose listedBy is 0, because HelpLines reads the text without a
  // check.
  const char* help;       // lines after the first indented to the help column
};

// In the order of the usage text.
const WindowOption kOptions[] = {
    {"settings", "FILE", kBoth, kBoth, "the settings file (default: see Files below)"},
    {"unlock-key-file", "FILE", kBoth, kBoth,
     "the VX7395 unlock key: a file with 32 hexadecimal digits\n"
     "(otherwise the settings file's [Config] IspUnlockKey)"},
    {"extension", "CLASS=FILE", kBoth, kBoth,
     "a real programmer extension for an older chip class\n"
     "(VX734x, VX7345 or VX735x) in place of the built-in one"},
    {"firmware", "FILE", kBoth, kBoth, "put FILE into the firmware field at start"},
    {"expect-sha256", "HEX", kBoth, kBoth,
     "program only the image of this SHA-256; any other file is\n"
     "refused before a board is touched ([Config] ExpectSha256)"},
    {"require-verified", nullptr, kBoth, kBoth,
     "a board whose flash cannot be read back fails instead of\n"
     "passing \"not verified\" ([Config] RequireVerified=1)"},
    {"log", "FILE", kQt, kQt,
     "the diagnostics log, a regular file or /dev/null (default:\n"
     "see Files below); nothing is written to standard output"},
    {"log", "FILE", kWin32, kWin32, "the diagnostics log, a regular file or NUL (default:\nsee Files below)"},
    {"database", "FILE|URI", kQt, kQt,
     "the production record: an SQLite file (default\n"
     "$XDG_DATA_HOME/vxprog/production.sqlite) or a line's server\n"
     "(postgresql://...); otherwise [Config] Database"},
    {"database", "FILE|URI", kWin32, kWin32,
     "the production record: an SQLite file (default in\n"
     "%LOCALAPPDATA%\\vxprog) or a line's server (postgresql://...,\n"
     "through the PostgreSQL client's libpq.dll, found on the PATH,\n"
     "beside the program or at [Config] LibPq); otherwise\n"
     "[Config] Database"},
    {"station", "NAME", kBoth, kBoth, "this station's name in the record (default the host name)"},
    {"operator", "NAME", kBoth, kBoth, "who programs, for the record"},
    {"on-result", "CMD", kBoth, kBoth, "run CMD per finished board with its record as JSON on its input"},
    {"auto-program", nullptr, kBoth, kWin32, "press \"Program Firmware\" once the window is shown"},
    {"screenshot", "FILE", kQt, 0, nullptr},
    {"screenshot-after-ms", "MS", kQt, 0, nullptr},
    {"keep-open", nullptr, kQt, 0, nullptr},
    {"screenshot", "FILE", kWin32, kWin32,
     "write the window's picture to FILE (PNG) once it is shown\n"
     "(with --auto-program: once the run has ended), then close"},
    {"screenshot-after-run", "FILE", kWin32, kWin32,
     "the same once the first run started by the operator\n"
     "has ended (a run of --auto-program is not one)"},
    {"family", "vx7395|older", kBoth, 0, nullptr},  // listed with the cables
    {"version", nullptr, kBoth, kBoth, "the program's version"},
    {"help", nullptr, kBoth, kBoth, "this text"},
};

// Returns the first row that matches both the name and the window. That is how "log" can have two
// rows with different help, and why "keep-open" is an unknown option for the Windows window.
const WindowOption* FindOption(WindowKind kind, const std::string& name) {
  for (const WindowOption& option : kOptions)
    if (name == option.name && (option.takenBy & Bit(kind))) return &option;
  return nullptr;
}

bool ParseCount(const std::string& text, int low, int high, int* out) {
  // Only digits pass, so a sign or a space is refused. At most 9 digits keeps the number within an
  // int for atoi: the largest is 999999999. On failure *out keeps its value.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 9) return false;
  const int n = std::atoi(text.c_str());
  if (n < low || n > high) return false;
  *out = n;
  return true;
}

// Takes one option of the table and its value. False with *error.
bool Apply(const std::string& name, const std::string& value, WindowOptions* o, std::string* error) {
  // Sets the message and returns false, so a branch can report and leave in one statement.
  auto fail = [&](std::string message) {
    *error = std::move(message);
    return false;
  };
  if (name == "help") {
    // Only a flag is set and parsing goes on, so a bad argument after --help still makes the whole
    // parse fail.
    o->help = true;
  } else if (name == "version") {
    o->version = true;
  } else if (name == "auto-program") {
    o->autoProgram = true;
  } else if (name == "keep-open") {
    o->quitAfterScreenshot = false;
  } else if (name == "require-verified") {
    o->requireVerified = true;
  } else if (name == "family") {
    if (value != "vx7395" && value != "older") return fail("--family needs vx7395 or older");
    o->family = value;
  } else if (name == "screenshot-after-ms") {
    if (!ParseCount(value, 0, 600000, &o->screenshotAfterMs))
      return fail("--screenshot-after-ms needs a number of milliseconds");
  } else if (name == "extension") {
    o->extensions.push_back(value);
  } else if (name == "expect-sha256") {
    o->expectSha256 = ParseSha256Hex(value);
    if (!o->expectSha256) return fail("--expect-sha256: \"" + value + "\" is not a SHA-256 (64 hex digits)");
  } else if (name == "database") {
    // The check puts its reason into *error; the option's name is then added in front of it.
    if (!vxrecords::CheckDatabaseChoice(value, error)) return fail("--database " + *error);
    o->record.database = value;
  } else if (name == "station") {
    o->record.station = value;
  } else if (name == "operator") {
    o->record.operatorName = value;
  } else if (name == "on-result") {
    o->record.onResult = value;
  } else {
    // The remaining options store their text unchanged. A name found neither here nor in a branch
    // above still returns true, so a new row in kOptions also needs its place in this function.
    const std::pair<const char*, std::string*> files[] = {
        {"settings", &o->settingsFile},     {"unlock-key-file", &o->unlockKeyFile},
        {"firmware", &o->firmware},         {"log", &o->logFile},
        {"screenshot", &o->screenshotFile}, {"screenshot-after-run", &o->screenshotAfterRun}};
    for (const auto& [option, target] : files)
      if (name == option) *target = value;
  }
  return true;
}

// "  --name VALUE" in a column of its own, then the help's lines.
std::string HelpLines(const WindowOption& option) {
  // Pads the option to the help column. "--settings FILE" has 15 characters and gets 23 - 15 + 1 =
  // 9 spaces, so its help starts after 2 + 15 + 9 = 26 characters. An option of 23 characters or
  // more, such as "--screenshot-after-run FILE" with 27, gets two spaces and its first help line
  // starts further right.
  std::string left = std::string("--") + option.name;
  if (option.valueName) left += std::string(" ") + option.valueName;
  constexpr size_t kColumn = 23;
  std::string text = "  " + left + (left.size() < kColumn ? std::string(kColumn - left.size() + 1, ' ') : "  ");
  for (const char* c = option.help; *c; ++c) {
    text += *c;
    // Later lines are indented by the same 26 characters.
    if (*c == '\n') text += std::string(kColumn + 3, ' ');
  }
  return text + "\n";
}

}  // namespace

// Walks the arguments once, writing into *o as it goes, so after a false return *o may hold the
// options taken before the error. Fields that no option sets keep what the caller passed in,
// normally the defaults.
bool ParseWindowOptions(WindowKind kind, const std::vector<std::string>& args, WindowOptions* o, std::string* error) {
  bool optionsEnded = false;  // after "--" every argument is a stray one
  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    // Rewritten before the test for a leading dash, which "/?" would not pass.
    if (!optionsEnded && (arg == "-h" || arg == "-?" || arg == "/?")) arg = "--help";
    // An empty argument and a lone "-" are stray ones too. The length test also makes arg[1] below
    // valid.
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      *error = "unexpected argument '" + arg + "' (see --help)";
      return false;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg[1] != '-') {
      *error = "unknown option " + arg + " (see --help)";
      return false;
    }
    std::string name = arg.substr(2);
    std::optional<std::string> inlineValue;
    // Splits at the first '=' only, so "--extension=VX7345=a.bin" gives the name "extension" and
    // the value "VX7345=a.bin".
    if (const size_t eq = name.find('='); eq != std::string::npos) {
      inlineValue = name.substr(eq + 1);
      name.resize(eq);
    }
    // A name in the cable table wins over a row of this one. Past the next check exactly one of
    // the two pointers is set.
    const CableOptionSpec* cable = FindCableOption(name);
    const WindowOption* option = cable ? nullptr : FindOption(kind, name);
    if (!cable && !option) {
      *error = "unknown option --" + name + " (see --help)";
      return false;
    }
    const bool takesValue = cable ? cable->valueName != nullptr : option->valueName != nullptr;
    std::string value;
    if (takesValue) {
      if (inlineValue) {
        value = *inlineValue;
      } else if (i + 1 < args.size()) {
        // The next argument is the value whatever it looks like: "--log --help" names a log file
        // "--help". Advancing i keeps the loop from parsing it again.
        value = args[++i];
      }
      // Catches a missing last argument as well as an empty value, as in "--log=".
      if (value.empty()) {
        *error = "--" + name + " needs a value (see --help)";
        return false;
      }
    } else if (inlineValue) {
      *error = "--" + name + " takes no value (see --help)";
      return false;
    }
    if (cable) {
      if (ApplyCableOption(cable->name, value, &o->cables, error) == OptionTaken::Error) return false;
    } else if (!Apply(name, value, o, error)) {
      return false;
    }
  }
  if (!o->screenshotFile.empty() && !o->screenshotAfterRun.empty()) {
    *error = "--screenshot and --screenshot-after-run exclude each other";
    return false;
  }
  // Known only now, when all the cable options have been taken.
  o->record.simulated = o->cables.Simulated();
  if (!CheckCableOptions(o->cables, error)) return false;
  // The family names the boards of --simulate; real cables and described boards say
  // their own.
  const bool simulateGiven =
      std::any_of(o->cables.simCables.begin(), o->cables.simCables.end(),
                  [](const SimCableRequest& r) { return r.kind == SimCableRequest::Kind::Default; });
  // Tested after the loop, so --family may stand before --simulate.
  if (!o->family.empty() && !simulateGiven) {
    *error = "--family needs --simulate";
    return false;
  }
  return true;
}

// The --family lines are written out here, among the cables, which is why its table row is listed
// by no window.
std::string WindowUsage(WindowKind kind) {
  const bool qt = kind == WindowKind::Qt;
  const std::string program = qt ? "vxprog-gui" : "vxprog-win";
  std::string text =
      "Usage: " + program +
      " [options]\n"
      "Opens the programmer's window. Without cable options it uses " +
      (qt ? "the FTDI cables\nattached through libftdi1.\n" : "the USB cables of the\ncable vendor's D2XX library.\n") +
      "\n"
      "Cables:\n" +
      CableOptionsHelp() +
      "  --family vx7395|older    the chip of the --simulate boards, also selected in the\n"
      "                           window (default: the family selected in the settings\n"
      "                           file, VX7395 when none is)\n"
      "\n"
      "Other:\n";
  for (const WindowOption& option : kOptions)
    if (option.listedBy & Bit(kind)) text += HelpLines(option);
  text += FilesHelp(program);
  return text;
}

// Copies what the start-up needs; the firmware, the expected hash, the verify rule and the
// screenshot options are not passed on and stay with the window.
SetupOptions WindowSetupOptions(const WindowOptions& options, const std::string& program) {
  SetupOptions setup;
  setup.settingsFile = options.settingsFile;
  setup.settingsMustExist = false;  // a settings file the window will create is fine
  setup.unlockKeyFile = options.unlockKeyFile;
  setup.extensions = options.extensions;
  // Left unset when the option was not given, so that the settings file decides. Apply has let
  // through only the two names, so anything but "vx7395" is "older".
  if (!options.family.empty()) setup.family = options.family == "vx7395" ? ChipFamily::Vx7395 : ChipFamily::Older;
  setup.rememberFamily = true;
  setup.logFile = options.logFile;
  setup.logName = program + ".log";
  setup.logFirstLine = "=== " + program + " " + vx::ProgramVersion() + "\n";
  setup.cables = options.cables;
  // Simulated boards and serial ports need no USB library: the window opens without it.
  setup.cables.usbLibraryOptional = true;
  setup.record = options.record;
  return setup;
}

}  // namespace vxstation
