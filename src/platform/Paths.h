#pragma once
// Where the program is, where it keeps a user's files and where a station keeps what every
// account of the machine shares. Each folder ends in the program's own folder name; empty
// when the system gives no usable place.
//   Linux:   settings $XDG_CONFIG_HOME/vxprog (~/.config/vxprog), logs $XDG_STATE_HOME/vxprog
//            (~/.local/state/vxprog), data $XDG_DATA_HOME/vxprog (~/.local/share/vxprog);
//            the station's settings /etc/vxprog/vxprog.ini, its records /var/lib/vxprog
//   Windows: the shell's known folders: settings %APPDATA%\vxprog, logs and data
//            %LOCALAPPDATA%\vxprog; the station's settings %ProgramData%\vxprog\vxprog.ini,
//            its records %ProgramData%\vxprog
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

// The station-wide settings file, read under each user's own and never written.
std::string StationSettingsFile();
// The folder where the station keeps its production record for every account, when the
// administrator (or the package, or the installer) made it.
std::string StationDataFolder();

}  // namespace vxplatform
