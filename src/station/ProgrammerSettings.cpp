#include "station/ProgrammerSettings.h"

#include <algorithm>
#include <iterator>

#include "device/DeviceContext.h"
#include "device/FpStatus.h"
#include "isp/IspUnlockKey.h"
#include "platform/File.h"
#include "programmer/ExtensionImages.h"
#include "settings/IniFile.h"
#include "settings/Settings.h"
#include "util/Format.h"
#include "util/InputFile.h"

namespace vxstation {
namespace {

// A key file holds 32 hexadecimal digits and some whitespace; anything longer is not one.
constexpr uint64_t kMaxKeyFileBytes = 4096;

using vxplatform::ReadableByEveryone;

// What makes a file that holds a key private, for the messages that refuse one.
std::string MakePrivateAdvice(const std::string& path) {
  return "make it private first: " + vxplatform::MakePrivateAdvice(path);
}

// Reads the key file as every input file is read (a FIFO or a device is refused, never
// waited on) and sets its key. The file's contents are wiped and never repeated.
bool LoadUnlockKeyFile(const std::string& path, std::string* error) {
  // A key every user of the machine can read is no secret: refuse it before reading it.
  // A station-wide key belongs in a root-owned file that only a group can read.
  if (ReadableByEveryone(path)) {
    *error = vx::Format("unlock key file \"%s\" can be read by every user; %s", path.c_str(),
                        MakePrivateAdvice(path).c_str());
    return false;
  }
  std::string text;
  std::string reason;
  vx::InputFileProblem problem = vx::InputFileProblem::None;
  if (!vx::ReadInputFile(path, kMaxKeyFileBytes, &text, &problem, &reason)) {
    *error = problem == vx::InputFileProblem::TooBig
                 ? vx::Format("unlock key file \"%s\" must hold the %s as 32 hexadecimal digits", path.c_str(),
                              VX7395_UNLOCK_KEY_SETTING)
                 : vx::Format("cannot open unlock key file \"%s\": %s", path.c_str(), reason.c_str());
    return false;
  }
  uint8_t key[VX7395_UNLOCK_KEY_SIZE] = {};
  const bool ok = text.find('\0') == std::string::npos && VX7395_ParseUnlockKey(text.c_str(), key);
  if (ok) VX7395_SetUnlockKey(key);
  std::fill(std::begin(key), std::end(key), uint8_t{0});
  std::fill(text.begin(), text.end(), '\0');
  if (!ok)
    *error = vx::Format("unlock key file \"%s\" must hold the %s as 32 hexadecimal digits", path.c_str(),
                        VX7395_UNLOCK_KEY_SETTING);
  return ok;
}

// An extension file is read by the image loader; it is checked first like every input
// file, so that a FIFO or a device never reaches it.
bool CheckExtensionFile(const std::string& path, std::string* reason) {
  std::string why;
  if (vx::CheckInputFile(path, FP_MAX_IMAGE_SIZE, nullptr, &why) == vx::InputFileProblem::None) return true;
  *reason = "\"" + path + "\" " + why;
  return false;
}

}  // namespace

bool ReadSwitchSetting(int index, const char* key) { return Cfg_ReadInt(index, key, 1) != 0; }

bool CheckSettingsFile(const std::string& path, bool mustExist, std::string* error) {
  std::string reason;
  const vx::InputFileProblem problem = vx::CheckInputFile(path, vx::IniFile::MAX_FILE_BYTES, nullptr, &reason);
  if (problem == vx::InputFileProblem::None) reason = vx::IniFile(path).ContentProblem();
  if ((problem == vx::InputFileProblem::None && reason.empty()) ||
      (problem == vx::InputFileProblem::Missing && !mustExist))
    return true;
  *error = "settings file " + path + ": " + reason;
  return false;
}

std::string SettingsFileWarning() {
  const std::string path = Cfg_GetPath();
  const std::string problem = path.empty() ? std::string() : vx::IniFile(path).ContentProblem();
  // One format string: a literal appended piecewise may be stored split in the program
  // (a packager's spelling check then reads half a word).
  if (problem.empty()) return problem;
  return vx::Format("settings file %s: %s; every setting takes its default", path.c_str(), problem.c_str());
}

const std::vector<ExtensionSetting>& ExtensionSettings() {
  static const std::vector<ExtensionSetting> settings = {
      {"ExtensionVX734x", "VX734x"}, {"ExtensionVX7345", "VX7345"}, {"ExtensionVX735x", "VX735x"}};
  return settings;
}

bool ApplyUnlockKey(const std::string& unlockKeyFile, std::string* error) {
  // The same rule as for a key file, before the key is read.
  const std::string source = Cfg_SourceOf(CFG_GLOBAL, VX7395_UNLOCK_KEY_SETTING);
  if (!source.empty() && ReadableByEveryone(source)) {
    *error = vx::Format("settings file %s holds the %s and can be read by every user; %s", source.c_str(),
                        VX7395_UNLOCK_KEY_SETTING, MakePrivateAdvice(source).c_str());
    return false;
  }
  char keyText[CFG_STRING_SIZE] = {};
  Cfg_ReadString(CFG_GLOBAL, VX7395_UNLOCK_KEY_SETTING, "", keyText);
  const bool fromSettingsOk = keyText[0] == '\0' || VX7395_SetUnlockKeyFromText(keyText, error);
  std::fill(std::begin(keyText), std::end(keyText), '\0');
  if (!fromSettingsOk) {
    *error = "settings file " + source + ": " + *error;
    return false;
  }
  if (!unlockKeyFile.empty() && !LoadUnlockKeyFile(unlockKeyFile, error)) return false;
  return true;
}

bool ApplyExtensionFiles(const std::vector<std::string>& extensionSpecs, std::string* error) {
  for (const ExtensionSetting& setting : ExtensionSettings()) {
    char path[CFG_STRING_SIZE] = {};
    Cfg_ReadString(CFG_GLOBAL, setting.key, "", path);
    if (path[0] == '\0') continue;
    std::string reason;
    if (!CheckExtensionFile(path, &reason) || FP_SetExtensionOverride(setting.className, path, &reason) != FP_OK) {
      *error = "settings file " + Cfg_GetPath() + ", " + setting.key + ": " + reason;
      return false;
    }
  }
  for (const std::string& spec : extensionSpecs) {
    const size_t equals = spec.find('=');
    std::string reason;
    if (equals != std::string::npos && equals + 1 == spec.size()) {
      // An empty path would silently mean the built-in image.
      *error = "--extension " + spec + ": no file given after '='";
      return false;
    }
    if (equals != std::string::npos && !CheckExtensionFile(spec.substr(equals + 1), &reason)) {
      *error = "--extension " + spec + ": " + reason;
      return false;
    }
    if (FP_SetExtensionOverrideFromSpec(spec.c_str(), &reason) != FP_OK) {
      *error = "--extension " + spec + ": " + reason;
      return false;
    }
  }
  return true;
}

bool ParseAttempts(const std::string& text, int* attempts) {
  if (text.empty() || text.size() > 2 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  const int n = std::stoi(text);
  if (n < 1 || n > MAX_ATTEMPTS) return false;
  *attempts = n;
  return true;
}

bool ChooseAttempts(std::optional<int> frontEndChoice, int* attempts, std::string* error) {
  if (frontEndChoice) {
    *attempts = *frontEndChoice;
    return true;
  }
  char text[CFG_STRING_SIZE] = {};
  Cfg_ReadString(CFG_GLOBAL, ATTEMPTS_SETTING, "", text);
  std::string value = text;
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
  if (value.empty()) {
    *attempts = DEFAULT_ATTEMPTS;
    return true;
  }
  if (ParseAttempts(value, attempts)) return true;
  *error = vx::Format("%s: [Config] %s=%s is not a count of attempts from 1 to %d", Cfg_GetPath().c_str(),
                      ATTEMPTS_SETTING, value.c_str(), MAX_ATTEMPTS);
  return false;
}

bool ApplyExactSequence(std::optional<bool> frontEndChoice) {
  const bool exact = frontEndChoice ? *frontEndChoice : Cfg_ReadInt(CFG_GLOBAL, EXACT_SEQUENCE_SETTING, 0) != 0;
  FP_SetExactSequence(exact);
  return exact;
}

}  // namespace vxstation
