#pragma once
#include <optional>
#include <string>

#include "records/Recorder.h"

// Where a station's records go, from the settings file's [Config] keys Station, Operator,
// Database, LibPq (where the PostgreSQL client is, on Windows), OnResult and OnResultTimeout
// (seconds), each but LibPq replaced by the front end's own option when it gave one. The settings path must be set
// (Cfg_InitPath) first.
namespace vxstation {

struct RecordChoices {
  std::optional<std::string> station;
  std::optional<std::string> operatorName;
  std::optional<std::string> database;
  std::optional<std::string> onResult;
  // The boards are simulated: the records say so, and the settings' result command (the
  // station's label printer) is left out; a command given for the run still runs.
  bool simulated = false;
};

vxrecords::RecorderConfig ReadRecorderConfig(const RecordChoices& frontEndChoice);

}  // namespace vxstation
