/*
 * Builds the recorder's configuration, field by field, from the front end's choice or else the
 * settings file.
 */
#include "station/RecordSettings.h"

#include "settings/Settings.h"

namespace vxstation {

namespace {

std::string Setting(const char* key) {
  char buffer[CFG_STRING_SIZE];
  Cfg_ReadString(CFG_GLOBAL, key, "", buffer);
  return buffer;
}

}  // namespace

vxrecords::RecorderConfig ReadRecorderConfig(const RecordChoices& choice) {
  vxrecords::RecorderConfig config;
  // An option given as an empty string still counts as given and hides the setting.
  config.station = choice.station.value_or(Setting("Station"));
  config.operatorName = choice.operatorName.value_or(Setting("Operator"));
  config.database = choice.database.value_or(Setting("Database"));
  config.clientLibrary = Setting("LibPq");
  config.onResult = choice.onResult.value_or(choice.simulated ? std::string() : Setting("OnResult"));
  config.simulated = choice.simulated;
  const int seconds = Cfg_ReadInt(CFG_GLOBAL, "OnResultTimeout", 30);
  // A time outside 1 to 3600 seconds, such as 0 or 7200, becomes 30.
  config.hookTimeout = std::chrono::seconds(seconds > 0 && seconds <= 3600 ? seconds : 30);
  return config;
}

}  // namespace vxstation
