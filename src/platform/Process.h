#pragma once
// Other processes of this machine, as far as a record needs to know them: whether the
// process that wrote a job's start still runs.
#include <string>

namespace vxplatform {

int CurrentProcessId();
// This machine's name on the network; empty when the system does not tell.
std::string HostName();
// Whether a process with this id exists now (also one this user may not signal or open).
bool ProcessExists(int pid);
// The name of the program a process runs ("vxprog", without a ".exe"), or empty when the
// system does not tell.
std::string ProcessName(int pid);

}  // namespace vxplatform
