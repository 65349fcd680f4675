/*
 * Tells the program's own process id and host name, and whether another process exists and what it
 * is called.
 */
#include "platform/Process.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

namespace vxplatform {

int CurrentProcessId() { return static_cast<int>(::getpid()); }

std::string HostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

// Signal 0 only probes, and EPERM still proves the process exists. Ids of 0 and below would
// address groups.
bool ProcessExists(int pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

std::string ProcessName(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

}  // namespace vxplatform
