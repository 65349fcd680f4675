/*
 * Takes a front end from its options to open cables. Open stores a copy of the options and its
 * steps work from that copy: the settings step may collect notices, the family step may read the
 * settings file just chosen, and the cable step needs the family for its default board. The first
 * problem ends the sequence and is returned. The record is opened by a separate call, from the
 * same stored options.
 */
#include "station/StationSetup.h"

#include "settings/Settings.h"
#include "station/ProgrammerSettings.h"

namespace vxstation {

bool UseSettingsFile(const std::string& path, bool mustExist, std::string* warning, std::string* error) {
  warning->clear();
  if (!path.empty()) {
    // Checked before the path is set, so a refused file never becomes the one in use.
    if (!CheckSettingsFile(path, mustExist, error)) return false;
    Cfg_SetPath(path.c_str());
  }
  Cfg_InitPath();
  *warning = SettingsFileWarning();
  return true;
}

std::unique_ptr<vxrecords::Recorder> OpenRecorder(const RecordChoices& choices, std::string* error) {
  auto recorder = std::make_unique<vxrecords::Recorder>();
  if (!recorder->Open(ReadRecorderConfig(choices), error)) return nullptr;
  return recorder;
}

const char* DefaultSimulatedBoard(ChipFamily family) { return family == ChipFamily::Vx7395 ? "vx7395" : "vx7342"; }

std::optional<SetupProblem> StationSetup::Open(const SetupOptions& options) {
  options_ = options;
  options_.record.simulated = options.cables.Simulated();
  std::string error;
  if (options_.readSettings)
    if (std::optional<SetupProblem> problem = ReadSettings()) return problem;
  // Follows ReadSettings, since an unset family is looked up in the settings, and precedes the
  // cables, whose default board depends on it.
  ChooseFamily();
  if (!log_.Open(options_.logFile, options_.logName, &error, options_.logFirstLine))
    return SetupProblem{SetupProblem::Kind::Failure, error};
  switch (cables_.Open(options_.cables, DefaultSimulatedBoard(family_), &error)) {
    case CableSet::Result::Ok:
      return std::nullopt;
    case CableSet::Result::BadOptions:
      return SetupProblem{SetupProblem::Kind::Usage, error};
    case CableSet::Result::NotFound:
      // Leaves the switch for the Failure below; only bad options count as a usage error here.
      break;
  }
  return SetupProblem{SetupProblem::Kind::Failure, error};
}

std::optional<SetupProblem> StationSetup::ReadSettings() {
  std::string error;
  std::string warning;
  if (!UseSettingsFile(options_.settingsFile, options_.settingsMustExist, &warning, &error))
    return SetupProblem{SetupProblem::Kind::Usage, error};
  if (!warning.empty()) notices_.push_back({true, warning});
  ApplyExactSequence(options_.exactSequence);
  // A bad key or extension file stops the start; the key itself is never shown.
  if (!ApplyUnlockKey(options_.unlockKeyFile, &error) || !ApplyExtensionFiles(options_.extensions, &error))
    return SetupProblem{SetupProblem::Kind::Usage, error};
  return std::nullopt;
}

void StationSetup::ChooseFamily() {
  if (!options_.family) {
    family_ = ReadSwitchSetting(CFG_GLOBAL, "VX-7395") ? ChipFamily::Vx7395 : ChipFamily::Older;
    return;
  }
  family_ = *options_.family;
  // The operator chose the simulated boards' family: a window starts with it, as if it had
  // been clicked there.
  if (options_.rememberFamily && options_.cables.Simulated() &&
      !Cfg_WriteInt(CFG_GLOBAL, "VX-7395", family_ == ChipFamily::Vx7395 ? 1 : 0))
    notices_.push_back({false, "settings not saved to " + Cfg_GetPath() + ": " + Cfg_LastWriteError()});
}

std::vector<SetupNotice> StationSetup::TakeNotices() {
  std::vector<SetupNotice> notices;
  // The swap empties the member, so a second call returns only notices added since.
  notices.swap(notices_);
  return notices;
}

bool StationSetup::OpenRecorder() {
  recordError_.clear();
  // The namespace is spelled out because the plain name would find this member function, which
  // takes no arguments. On failure recorder_ becomes null, even if a record was open before.
  recorder_ = vxstation::OpenRecorder(options_.record, &recordError_);
  return recorder_ != nullptr;
}

}  // namespace vxstation
