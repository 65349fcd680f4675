#pragma once
// A program started for a short task (an operator's result command): its own input and
// output, its own group of processes, and a time limit that ends everything it started.
#include <chrono>
#include <string>
#include <vector>

namespace vxplatform {

struct ChildResult {
  bool started = false;
  std::string startError;  // why it could not be started
  bool timedOut = false;   // it overran its time; the whole group was ended
  bool exited = false;     // it ended by itself with exitCode
  int exitCode = 0;
  int signal = 0;      // it was ended by this signal (POSIX)
  std::string output;  // its standard output and error together, the last part of a long one
};

// Runs argv (argv[0] searched as FindProgram does) with input on its standard input, in a
// group of its own so that a Ctrl-C at the console is this program's to handle. Waits up to
// timeout, then ends the whole group, also what the program started in the background.
ChildResult RunChild(const std::vector<std::string>& argv, const std::string& input, std::chrono::milliseconds timeout);

// Ends the groups of the children running now. Safe in a signal handler (POSIX) and in a
// console control handler (Windows).
void StopRunningChildren();

// Whether program names a file by its path (else it is searched in PATH).
bool IsProgramPath(const std::string& program);
// Whether path is a file this user may run.
bool IsExecutableFile(const std::string& path);
// The program's file in one of the folders of PATH; empty when none. *folders gets PATH's
// text for a message.
std::string FindInPath(const std::string& program, std::string* folders);

}  // namespace vxplatform
