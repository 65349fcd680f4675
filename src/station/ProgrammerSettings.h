#pragma once
#include <optional>
#include <string>
#include <vector>

// What both front ends take from the settings file and their own options before the
// first job: the VX7395 unlock key, the programmer extension files of the older chips and
// whether every chunk is sent. The settings path must be set (Cfg_InitPath) before these are called.
namespace vxstation {

// Settings of section "Config" naming an operator's extension file per chip class.
struct ExtensionSetting {
  const char* key;        // e.g. "ExtensionVX734x"
  const char* className;  // as FP_SetExtensionOverride names it
};
const std::vector<ExtensionSetting>& ExtensionSettings();

// The settings file's switches ([Config] EEPROM, FlashVerify, VX-7395 and each row's
// ComPort): 0 is off, any other value on, as a missing entry is. So "VX-7395=2" selects
// the VX7395 in the window and for the simulated boards alike.
bool ReadSwitchSetting(int index, const char* key);

// A settings file named by an option: when it exists it must be a regular file of a
// settings file's size (a FIFO would block every read, a device would never end) in which
// something parses (not an image or a file of another format, which would be read as
// empty and, by the window, written into); with mustExist a missing file is an error too.
// False with a message naming the file.
bool CheckSettingsFile(const std::string& path, bool mustExist, std::string* error);

// A warning naming the settings file in use (Cfg_GetPath) when nothing in it parses, so
// that every setting takes its default; empty when it is fine.
std::string SettingsFileWarning();

// The unlock key: the settings file's IspUnlockKey, replaced by the key file when one is
// given. The key file is read as every input file is (a regular file of a few bytes; a
// FIFO or a device is refused). A malformed key or an unreadable key file is an error (never a silent zero key);
// the message names the setting or the file, never the key.
bool ApplyUnlockKey(const std::string& unlockKeyFile, std::string* error);

// The extension files: the settings file's entries, then each "CLASS=FILE" of the
// command line, which wins for its class. Every file is checked like a firmware image;
// a bad one is an error, and so is a "CLASS=" without a file, a FIFO or a device.
bool ApplyExtensionFiles(const std::vector<std::string>& extensionSpecs, std::string* error);

// The key in [Config] that makes every job send every chunk of the image.
constexpr const char* EXACT_SEQUENCE_SETTING = "ExactSequence";

// Whether the jobs send every chunk of the image, as the original request sequence did,
// or leave out the chunks of 0xFF bytes that a proven erase already holds (the default):
// the front end's own choice when it made one, else the settings file's ExactSequence in
// [Config] (any value but 0 sends every chunk). Returns the choice in force.
bool ApplyExactSequence(std::optional<bool> frontEndChoice);

// How many times a job sends one request at most when its reply comes damaged, cut short
// or not at all (1: never again, a bad reply fails the board at once).
constexpr const char* ATTEMPTS_SETTING = "Attempts";
constexpr int DEFAULT_ATTEMPTS = 3;
constexpr int MAX_ATTEMPTS = 10;

// A count of attempts as an option or the setting gives it: a whole number from 1 to
// MAX_ATTEMPTS, nothing else.
bool ParseAttempts(const std::string& text, int* attempts);

// The attempts in force: the front end's choice when it made one, else the settings file's
// Attempts in [Config], else DEFAULT_ATTEMPTS. A setting that is not a count from 1 to
// MAX_ATTEMPTS is an error naming it (never silently another number).
bool ChooseAttempts(std::optional<int> frontEndChoice, int* attempts, std::string* error);

}  // namespace vxstation
