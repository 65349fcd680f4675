/*
 * Applies the unlock key and the extension files, each first from the settings file and then from
 * what the caller passes in. Both functions stop at the first failure, return false and put the
 * source of the bad value in front of the reason; what was applied before that stays applied.
 */
#include "frontend/ProgrammerSettings.h"

#include <algorithm>
#include <iterator>

#include "device/FpStatus.h"
#include "isp/IspUnlockKey.h"
#include "programmer/ExtensionImages.h"
#include "settings/Settings.h"

namespace vxfront {

const std::vector<ExtensionSetting>& ExtensionSettings() {
  static const std::vector<ExtensionSetting> settings = {
      {"ExtensionVX734x", "VX734x"}, {"ExtensionVX7345", "VX7345"}, {"ExtensionVX735x", "VX735x"}};
  return settings;
}

bool ApplyUnlockKey(const std::string& unlockKeyFile, std::string* error) {
  char keyText[CFG_STRING_SIZE] = {};
  Cfg_ReadString(CFG_GLOBAL, VX7395_UNLOCK_KEY_SETTING, "", keyText);
  // An empty setting counts as success and leaves the key alone; otherwise the setter fills
  // *error, which the message below extends, so error must not be null.
  const bool fromSettingsOk = keyText[0] == '\0' || VX7395_SetUnlockKeyFromText(keyText, error);
  std::fill(std::begin(keyText), std::end(keyText), '\0');
  if (!fromSettingsOk) {
    *error = "settings file " + Cfg_GetPath() + ": " + *error;
    return false;
  }
  if (!unlockKeyFile.empty() && !VX7395_LoadUnlockKeyFile(unlockKeyFile.c_str(), error)) return false;
  return true;
}

bool ApplyExtensionFiles(const std::vector<std::string>& extensionSpecs, std::string* error) {
  for (const ExtensionSetting& setting : ExtensionSettings()) {
    char path[CFG_STRING_SIZE] = {};
    Cfg_ReadString(CFG_GLOBAL, setting.key, "", path);
    if (path[0] == '\0') continue;
    std::string reason;
    if (FP_SetExtensionOverride(setting.className, path, &reason) != FP_OK) {
      *error = "settings file " + Cfg_GetPath() + ", " + setting.key + ": " + reason;
      return false;
    }
  }
  // Specs run after the settings and in the order given, so a bad settings entry is reported
  // before any spec is looked at.
  for (const std::string& spec : extensionSpecs) {
    std::string reason;
    if (FP_SetExtensionOverrideFromSpec(spec.c_str(), &reason) != FP_OK) {
      *error = "--extension " + spec + ": " + reason;
      return false;
    }
  }
  return true;
}

}  // namespace vxfront
