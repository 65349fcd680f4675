#pragma once
// Where the program is and where it keeps a user's files. Each folder ends in the
// program's own folder name; empty when the environment gives no usable place.
//   Linux:   settings $XDG_CONFIG_HOME/vxprog (~/.config/vxprog), logs $XDG_STATE_HOME/vxprog
//            (~/.local/state/vxprog), data $XDG_DATA_HOME/vxprog (~/.local/share/vxprog)
//   Windows: settings %APPDATA%\vxprog, logs and data %LOCALAPPDATA%\vxprog
#include <string>

namespace vxplatform {

// The characters that end a folder's name in a path.
#ifdef _WIN32
constexpr const char* kPathSeparators = "/\\";
constexpr char kPathSeparator = '\\';
#else
constexpr const char* kPathSeparators = "/";
constexpr char kPathSeparator = '/';
#endif

// A file in a folder, joined with the platform's own separator, so that a path a message
// shows has one kind of separator (C:\...\vxprog\vxprog.log).
inline std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (std::string(kPathSeparators).find(folder.back()) != std::string::npos) return folder + name;
  return folder + kPathSeparator + name;
}

// The folder of the running program, empty when it cannot be told.
std::string ProgramFolder();

std::string UserSettingsFolder();
std::string UserLogFolder();
std::string UserDataFolder();

}  // namespace vxplatform
