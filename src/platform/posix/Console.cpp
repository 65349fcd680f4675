/*
 * Asks the terminal driver about a stream through its descriptor, and turns off SIGPIPE for the
 * process.
 */
#include "platform/Console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>

namespace vxplatform {

bool IsEscapeTerminal(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

bool IsInteractive(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

int TerminalColumns(std::FILE* stream) {
  winsize ws{};
  // Fails for a pipe or a regular file, so 0 means no known width.
  if (::ioctl(::fileno(stream), TIOCGWINSZ, &ws) != 0) return 0;
  return ws.ws_col;
}

// A write to a closed pipe then fails with EPIPE instead of ending the process.
void IgnoreBrokenPipes() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace vxplatform
