#include "platform/Paths.h"

#include <limits.h>
#include <unistd.h>

#include <cstdlib>

namespace vxplatform {
namespace {

// $variable/vxprog when it is an absolute path, else $HOME/fallback/vxprog.
std::string XdgFolder(const char* variable, const char* fallback) {
  const char* set = std::getenv(variable);
  if (set && set[0] == '/') return std::string(set) + "/vxprog";
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/" + fallback + "/vxprog";
  return {};
}

}  // namespace

std::string ProgramFolder() {
  std::string buffer(PATH_MAX, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) return {};
  buffer.resize(static_cast<size_t>(n));
  // The path cut at the last separator; a path without one is used whole.
  const auto slash = buffer.rfind('/');
  if (slash != std::string::npos) buffer.resize(slash);
  return buffer;
}

std::string UserSettingsFolder() { return XdgFolder("XDG_CONFIG_HOME", ".config"); }
std::string UserLogFolder() { return XdgFolder("XDG_STATE_HOME", ".local/state"); }
std::string UserDataFolder() { return XdgFolder("XDG_DATA_HOME", ".local/share"); }

std::string StationSettingsFile() { return "/etc/vxprog/vxprog.ini"; }
std::string StationDataFolder() { return "/var/lib/vxprog"; }

}  // namespace vxplatform
