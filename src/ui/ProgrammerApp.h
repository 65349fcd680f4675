#pragma once
#include <QStringList>
#include <optional>
#include <string>
#include <vector>

#include "station/CableOptions.h"
#include "station/RecordSettings.h"

// The application: the command-line options, the cables they select, the unlock key, and
// the main window run until it is closed.

struct GuiOptions {
  vxstation::CableOptions cables;           // --simulate, --board, --tty, --cable, ... as vxprog takes them
  std::string family;                       // --family vx7395|older: the boards of --simulate
  std::string unlockKeyFile;                // --unlock-key-file FILE
  std::vector<std::string> extensions;      // --extension CLASS=FILE (repeatable)
  std::string settingsFile;                 // --settings FILE
  std::string firmware;                     // --firmware FILE: the file field's text at start
  std::string logFile;                      // --log FILE
  vxstation::RecordChoices record;          // --database, --station, --operator, --on-result
  std::optional<std::string> expectSha256;  // --expect-sha256 HEX (lowercase); unset: the settings file
  std::optional<bool> requireVerified;      // --require-verified; unset: the settings file
  bool help = false;                        // --help
  bool version = false;                     // --version
  // For documentation screenshots (not in --help).
  std::string screenshotFile;       // --screenshot FILE
  int screenshotAfterMs = 2000;     // --screenshot-after-ms N
  bool autoProgram = false;         // --auto-program: press "Program Firmware" at start
  bool quitAfterScreenshot = true;  // --keep-open: stay open after the screenshot
};

// Parses the arguments after the program name. False with a message in *error for a usage
// error (an unknown option, a missing or bad value, simulated boards mixed with serial
// devices).
bool ParseGuiOptions(const QStringList& args, GuiOptions* options, std::string* error);

// The --help and --version texts.
std::string GuiUsage();
std::string GuiVersion();

class CProgrammerApp {
 public:
  // Runs the program: 0 after the window was closed, 2 for a usage error, 1 when the
  // cables or the key cannot be set up.
  int Run(int argc, char** argv);
};
