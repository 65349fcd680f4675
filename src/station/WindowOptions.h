#pragma once
#include <optional>
#include <string>
#include <vector>

#include "station/CableOptions.h"
#include "station/RecordSettings.h"
#include "station/StationSetup.h"

// The operator's window's command line, one table for every window (the Qt window and the
// Windows window): the options, their checks, their messages and the usage text. No
// toolkit: a window hands over its arguments in UTF-8 (file names as the system gives
// them) and shows the message or the text its own way.
namespace vxstation {

// Which window parses: the few options that only one of them takes (its pictures for the
// documentation) and the platform's lines of the usage text.
enum class WindowKind { Qt, Win32 };

struct WindowOptions {
  CableOptions cables;                      // --simulate, --board, --tty, --cable, ... as vxprog takes them
  std::string family;                       // --family vx7395|older: the boards of --simulate
  std::string unlockKeyFile;                // --unlock-key-file FILE
  std::vector<std::string> extensions;      // --extension CLASS=FILE (repeatable)
  std::string settingsFile;                 // --settings FILE
  std::string firmware;                     // --firmware FILE: the file field's text at start
  std::string logFile;                      // --log FILE
  RecordChoices record;                     // --database, --station, --operator, --on-result
  std::optional<std::string> expectSha256;  // --expect-sha256 HEX (lowercase); unset: the settings file
  std::optional<bool> requireVerified;      // --require-verified; unset: the settings file
  bool help = false;                        // --help, -h
  bool version = false;                     // --version
  bool autoProgram = false;                 // --auto-program: press "Program Firmware" at start
  std::string screenshotFile;               // --screenshot FILE
  int screenshotAfterMs = 2000;             // --screenshot-after-ms N (Qt)
  bool quitAfterScreenshot = true;          // --keep-open: stay open after the screenshot (Qt)
  std::string screenshotAfterRun;           // --screenshot-after-run FILE (Windows)
};

// Parses the arguments after the program name ("--name value", "--name=value", -h; the
// last value of an option counts, --extension and the cable options repeat). False with a
// message in *error for a usage error: an unknown option, a missing or bad value, options
// that exclude each other.
bool ParseWindowOptions(WindowKind kind, const std::vector<std::string>& args, WindowOptions* options,
                        std::string* error);

// The --help text of the window.
std::string WindowUsage(WindowKind kind);

// The station's start-up for a window: its settings file may be created by the window,
// the family given for simulated boards is remembered, its log is PROGRAM.log.
SetupOptions WindowSetupOptions(const WindowOptions& options, const std::string& program);

}  // namespace vxstation
