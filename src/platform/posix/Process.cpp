#include "platform/Process.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

namespace vxplatform {

int CurrentProcessId() { return static_cast<int>(::getpid()); }

bool ProcessExists(int pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

std::string ProcessName(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

}  // namespace vxplatform
