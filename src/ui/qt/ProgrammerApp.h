#pragma once
#include <QStringList>
#include <optional>
#include <string>
#include <vector>

#include "station/WindowOptions.h"

// The application: the command-line options, the cables they select, the unlock key, and
// the main window run until it is closed.

// The window's options, from the table both windows share.
using GuiOptions = vxstation::WindowOptions;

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
