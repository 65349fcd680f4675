#include "settings/Settings.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

#include "platform/File.h"
#include "platform/Paths.h"
#include "platform/Utf8.h"
#include "settings/IniFile.h"
#include "util/Format.h"

namespace {

// Written once at start-up, before any reader runs; the mutex only guards against a
// front end that sets the path from another thread by mistake.
std::mutex g_pathMutex;
std::string g_path;
bool g_pathFromOption = false;
std::string g_lastWriteError;

vx::IniFile File() { return vx::IniFile(Cfg_GetPath()); }

// The file to read a key from (see Cfg_SourceOf).
vx::IniFile SourceFile(int index, const char* key) { return vx::IniFile(Cfg_SourceOf(index, key)); }

// The per-user folder of the settings file ($XDG_CONFIG_HOME/vxprog or ~/.config/vxprog;
// %APPDATA%\vxprog on Windows); empty when there is none.
std::string UserConfigDirectory() { return vxplatform::UserSettingsFolder(); }

// Writes one entry; a failure keeps its reason for Cfg_LastWriteError. The per-user
// folder is made on the first write, so that reading alone creates nothing.
bool Write(int index, const char* key, const std::string& value) {
  std::string error = "no settings file";
  const std::string path = Cfg_GetPath();
  if (!path.empty()) {
    const std::string userDirectory = UserConfigDirectory();
    if (!userDirectory.empty() && path == vxplatform::JoinPath(userDirectory, CFG_USER_FILE_NAME)) {
      // Private to its user: the file may hold the unlock key.
      std::error_code ec;
      if (std::filesystem::create_directories(vxplatform::PathOf(userDirectory), ec))
        std::filesystem::permissions(vxplatform::PathOf(userDirectory), std::filesystem::perms::owner_all, ec);
    }
    // The station-wide file is the administrator's: an operator's choice never lands there,
    // also when it was named as the settings file.
    std::error_code ec;
    const std::string station = Cfg_StationPath();
    if (!station.empty() && std::filesystem::equivalent(vxplatform::PathOf(path), vxplatform::PathOf(station), ec))
      error = "the station-wide settings file " + station + " is never written by vxprog";
    else if (File().WriteString(Cfg_SectionName(index), key, value, &error))
      return true;
  }
  std::lock_guard<std::mutex> lock(g_pathMutex);
  g_lastWriteError = error;
  return false;
}

}  // namespace

void Cfg_InitPath() {
  std::lock_guard<std::mutex> lock(g_pathMutex);
  if (g_pathFromOption) return;
  g_path = Cfg_ChoosePath(vxplatform::ProgramFolder());
}

std::string Cfg_ChoosePath(const std::string& executableDirectory) {
  const std::string beside = vxplatform::JoinPath(executableDirectory, CFG_FILE_NAME);
  // A station's file beside the program is kept as long as the program can write it.
  if (vxplatform::CanWriteFile(beside)) return beside;
  const std::string userDirectory = UserConfigDirectory();
  if (userDirectory.empty()) return beside;
  return vxplatform::JoinPath(userDirectory, CFG_USER_FILE_NAME);
}

void Cfg_SetPath(const char* path) {
  std::lock_guard<std::mutex> lock(g_pathMutex);
  g_path = path ? path : "";
  g_pathFromOption = !g_path.empty();
}

std::string Cfg_GetPath() {
  std::lock_guard<std::mutex> lock(g_pathMutex);
  return g_path;
}

std::string Cfg_StationPath() {
  const char* named = std::getenv(CFG_STATION_FILE_VARIABLE);
  return named ? named : vxplatform::StationSettingsFile();
}

std::string Cfg_SourceOf(int index, const char* key) {
  const std::string section = Cfg_SectionName(index);
  const std::string own = Cfg_GetPath();
  if (!own.empty() && vx::IniFile(own).Has(section, key)) return own;
  const std::string station = Cfg_StationPath();
  if (!station.empty() && vx::IniFile(station).Has(section, key)) return station;
  return {};
}

std::string Cfg_SectionName(int index) { return index == CFG_GLOBAL ? "Config" : vx::Format("Config_%d", index); }

int Cfg_ReadInt(int index, const char* key, int defaultValue) {
  const vx::IniFile file = SourceFile(index, key);
  if (file.Path().empty()) return defaultValue;
  return file.ReadInt(Cfg_SectionName(index), key, defaultValue);
}

bool Cfg_WriteInt(int index, const char* key, int value) { return Write(index, key, vx::Format("%d", value)); }

void Cfg_ReadString(int index, const char* key, const char* defaultValue, char* buffer) {
  const std::string def = defaultValue ? defaultValue : "";
  const vx::IniFile file = SourceFile(index, key);
  const std::string value = file.Path().empty() ? def : file.ReadString(Cfg_SectionName(index), key, def);
  const size_t n = std::min(value.size(), static_cast<size_t>(CFG_STRING_SIZE - 1));
  std::memcpy(buffer, value.data(), n);
  buffer[n] = '\0';
}

bool Cfg_WriteString(int index, const char* key, const char* text) { return Write(index, key, text ? text : ""); }

std::string Cfg_LastWriteError() {
  std::lock_guard<std::mutex> lock(g_pathMutex);
  return g_lastWriteError;
}
