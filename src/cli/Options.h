#pragma once
#include <optional>
#include <string>
#include <vector>

namespace vxcli {

enum class Command { Help, HelpBoards, List, Program };

// One simulated cable as the command line asked for it, in command-line order.
struct SimCableRequest {
  enum class Kind { Default, Description, Unplugged } kind = Kind::Default;
  std::string description;  // Kind::Description
};

struct Options {
  Command command = Command::Help;
  std::string firmware;
  bool familyVx7395 = true;
  std::vector<int> ports;  // 0-based; empty: all cables found
  bool verify = true;
  bool eraseEeprom = false;
  std::optional<bool> exactSequence;  // --exact-sequence / --skip-erased; unset: the settings file

  std::vector<SimCableRequest> simCables;  // --simulate N and --board, in order
  bool wireTime = true;                    // simulated cables at real speed (--fast: off)
  std::vector<std::string> ttys;
  bool resetLines = true;

  std::string settingsFile;  // empty: the default beside the executable
  std::string unlockKeyFile;
  std::vector<std::string> extensions;  // --extension CLASS=FILE, in order
  std::string reportFile;
  std::string logFile;  // empty: vxprog.log in the current directory (or the temp directory)
  bool plain = false;   // plain lines even on a terminal

  bool Simulated() const { return !simCables.empty(); }
};

// Parses the arguments after the program name. On a usage error returns nullopt with a
// message in *error.
std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::string* error);

std::string UsageText();

}  // namespace vxcli
