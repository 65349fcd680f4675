#pragma once
// The operator's interrupts of a running program: Ctrl-C, a request to terminate, and the
// loss of the terminal. On Linux these are SIGINT, SIGTERM and SIGHUP; on Windows Ctrl-C
// and Ctrl-Break, and closing the console window (or logging off, shutting down), reported
// with the same numbers so that exit codes (128 + number) are the same on both.
#include <cstddef>
#include <memory>

namespace vxplatform {

constexpr int kInterruptHangUp = 1;
constexpr int kInterruptKey = 2;
constexpr int kInterruptTerminate = 15;

// Installs a handler for the three interrupts while it lives, then restores what was
// there. The handler may run in a signal handler (Linux) or on a thread of its own
// (Windows): it may only set plain flags and call the functions below. One at a time.
class InterruptHandlers {
 public:
  using Handler = void (*)(int interrupt);
  explicit InterruptHandlers(Handler handler);
  ~InterruptHandlers();
  InterruptHandlers(const InterruptHandlers&) = delete;
  InterruptHandlers& operator=(const InterruptHandlers&) = delete;

 private:
  struct Saved;
  std::unique_ptr<Saved> saved_;
};

// Writes to standard error from a handler.
void SayFromHandler(const char* text, size_t length);

// Ends the process as the interrupt ends a program that does not handle it (exit status
// 128 + interrupt where the platform has no such death). Called outside the handler.
[[noreturn]] void QuitByInterrupt(int interrupt);

// From within the handler: the process ends as the handler returns (Linux) or at once.
void QuitFromHandler(int interrupt);

}  // namespace vxplatform
