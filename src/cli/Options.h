#pragma once
#include <optional>
#include <string>
#include <vector>

#include "jobs/Families.h"
#include "records/History.h"
#include "records/RecordStore.h"
#include "station/CableOptions.h"
#include "station/RecordSettings.h"

namespace vxcli {

enum class Command { Help, HelpBoards, Version, List, Program, Info, Verify, Read, Erase, History, SetupCables };

// The commands that run a job on every chosen port.
constexpr bool RunsJobs(Command c) {
  return c == Command::Program || c == Command::Info || c == Command::Verify || c == Command::Read ||
         c == Command::Erase;
}

// Colour in the port lines: auto (a terminal, unless NO_COLOR is set), always or never.
enum class ColorMode { Auto, Always, Never };

// The command's word as it is typed ("program", "info", ...).
const char* CommandName(Command command);

struct Options {
  Command command = Command::Help;
  std::string firmware;    // program and verify: the image file
  std::string outputFile;  // read: where the flash goes (one file per port for several)
  ChipFamily family = ChipFamily::Vx7395;
  std::vector<int> ports;  // 0-based; empty: all cables found
  bool verify = true;
  bool eraseEeprom = false;
  std::optional<bool> exactSequence;        // --exact-sequence / --skip-erased; unset: the settings file
  std::optional<std::string> expectSha256;  // --expect-sha256 (lowercase); unset: the settings file
  std::optional<int> attempts;              // --attempts; unset: the settings file
  std::optional<bool> requireVerified;      // --require-verified; unset: the settings file

  vxstation::CableOptions cables;  // --simulate, --board, --fast, --tty, --cable, ...

  std::string settingsFile;  // empty: the default file (Cfg_InitPath)
  std::string unlockKeyFile;
  std::vector<std::string> extensions;  // --extension CLASS=FILE, in order
  std::string reportFile;
  std::string logFile;   // empty: vxprog.log in the state folder (or the temp directory)
  bool plain = false;    // plain lines even on a terminal
  bool quiet = false;    // -q: only the summary and errors
  bool verbose = false;  // -v: the diagnostics also on standard error
  ColorMode color = ColorMode::Auto;
  bool json = false;  // --json: one JSON object per line on standard output, the rest to standard error

  // The record: --station, --operator, --database, --on-result (unset: the settings file).
  vxstation::RecordChoices record;
  // history: the filters (--mac, --since, --until, --result, --station, --ports, --cable, --image,
  // --simulated), the form, --summary.
  vxrecords::HistoryFilter history;
  vxrecords::HistoryFormat historyFormat = vxrecords::HistoryFormat::Table;
  bool summary = false;
  bool historyAsReport = false;  // --format report: the rows of a --report file
  bool historyAsHtml = false;    // --format html: the line report, one HTML page

  // setup-cables: --dry-run (say what would change, write nothing), --yes (no question).
  bool dryRun = false;
  bool yes = false;
};

// Parses the arguments after the program name. On a usage error returns nullopt with a
// message in *error.
std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::string* error);

std::string UsageText();
// The usage lines alone, for a program started without arguments.
std::string ShortUsageText();

}  // namespace vxcli
