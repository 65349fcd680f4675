#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "jobs/Families.h"
#include "records/Recorder.h"
#include "station/CableOptions.h"
#include "station/CableSet.h"
#include "station/DiagLog.h"
#include "station/RecordSettings.h"

// The start-up every front end shares before its first run: the settings file, the
// programmer's own settings (unlock key, extension files, exact sequence), the family, the
// diagnostics log, the cables and the production record. The front end gives its options
// and shows the outcome its own way (a line on standard error, a status line); nothing
// here prints or knows a toolkit.
namespace vxstation {

struct SetupOptions {
  // The settings file and what the jobs take from it; off for a command that runs no job
  // (listing the cables), which then reads no settings at all.
  bool readSettings = true;
  std::string settingsFile;       // empty: the default path
  bool settingsMustExist = true;  // false: a file the front end will create is fine
  std::optional<bool> exactSequence;
  std::string unlockKeyFile;
  std::vector<std::string> extensions;  // CLASS=FILE each
  // The chip family; unset: the settings file's [Config] VX-7395. With rememberFamily a
  // family given for simulated boards is written there (a window starts with it).
  std::optional<ChipFamily> family;
  bool rememberFamily = false;
  // The diagnostics log: the file asked for, else logName in the default folder; its
  // first line (the front end's command line) is written at once.
  std::string logFile;
  std::string logName;
  std::string logFirstLine;
  CableOptions cables;
  RecordChoices record;  // simulated is taken from the cables
};

// Why the station could not be set up.
struct SetupProblem {
  enum class Kind {
    Usage,    // an option, or a file an option or the settings name, is wrong
    Failure,  // the log cannot be written, a chosen cable is not there
  };
  Kind kind = Kind::Failure;
  std::string text;
};

// Something the operator should know that does not stop the start.
struct SetupNotice {
  bool warning = false;  // a setting that is ignored or unusable
  std::string text;
};

// The settings file of a front end: checked (a FIFO, a device or a file in which nothing
// parses is refused or warned about) and set as the one in use. False with *error; a
// warning (nothing in the file parses) in *warning, else it is emptied.
bool UseSettingsFile(const std::string& path, bool mustExist, std::string* warning, std::string* error);

// The production record from the settings and the front end's choices; null with *error.
std::unique_ptr<vxrecords::Recorder> OpenRecorder(const RecordChoices& choices, std::string* error);

class StationSetup {
 public:
  StationSetup() = default;
  StationSetup(const StationSetup&) = delete;
  StationSetup& operator=(const StationSetup&) = delete;

  // Settings, unlock key and extensions, family, log, cables, in that order: an operator's
  // mistake is found before a file is written. Nothing on success; otherwise the first
  // problem (the steps before it stay done). Notices are collected either way.
  std::optional<SetupProblem> Open(const SetupOptions& options);
  // The notices of the start-up so far, each once, in the order they arose.
  std::vector<SetupNotice> TakeNotices();

  // The record, opened when the front end is ready for it (after its own checks). False
  // with RecordError(); a run then refuses to start and says why.
  bool OpenRecorder();
  vxrecords::Recorder* Recorder() const { return recorder_.get(); }
  const std::string& RecordError() const { return recordError_; }
  // Stores what is queued and closes the record (before a program ends without unwinding).
  void CloseRecorder() { recorder_.reset(); }

  ChipFamily Family() const { return family_; }
  DiagLog& Log() { return log_; }
  CableSet& Cables() { return cables_; }
  const CableSet& Cables() const { return cables_; }
  const SetupOptions& Options() const { return options_; }

 private:
  std::optional<SetupProblem> ReadSettings();
  void ChooseFamily();

  SetupOptions options_;
  ChipFamily family_ = ChipFamily::Vx7395;
  std::vector<SetupNotice> notices_;
  DiagLog log_;
  CableSet cables_;
  std::unique_ptr<vxrecords::Recorder> recorder_;
  std::string recordError_;
};

// The board behind each simulated cable of a family: "vx7395" or the oldest class's.
const char* DefaultSimulatedBoard(ChipFamily family);

}  // namespace vxstation
