/*
 * Routes SIGINT, SIGTERM and SIGHUP to one handler while an InterruptHandlers object lives, and
 * puts the earlier dispositions back when it is destroyed. The free functions write a message from
 * a handler and end the process by the signal itself, so that a parent sees a death by signal.
 */
#include "platform/Interrupts.h"

#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

namespace vxplatform {

struct InterruptHandlers::Saved {
  struct sigaction interrupt {};
  struct sigaction terminate {};
  struct sigaction hangUp {};
};

InterruptHandlers::InterruptHandlers(Handler handler) : saved_(std::make_unique<Saved>()) {
  // The zeroed flags leave out SA_RESTART, so a blocking call that a signal breaks into can fail
  // with EINTR.
  struct sigaction action {};
  action.sa_handler = handler;
  // One handler at a time: a HUP and a Ctrl-C together still count as two.
  sigemptyset(&action.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, s);
  ::sigaction(SIGINT, &action, &saved_->interrupt);
  ::sigaction(SIGTERM, &action, &saved_->terminate);
  ::sigaction(SIGHUP, &action, &saved_->hangUp);
}

InterruptHandlers::~InterruptHandlers() {
  ::sigaction(SIGINT, &saved_->interrupt, nullptr);
  ::sigaction(SIGTERM, &saved_->terminate, nullptr);
  ::sigaction(SIGHUP, &saved_->hangUp, nullptr);
}

// Uses write(), which is async-signal-safe; stdio is not.
void SayFromHandler(const char* text, size_t length) {
  const ssize_t ignored = ::write(STDERR_FILENO, text, length);
  (void)ignored;
}

void QuitByInterrupt(int interrupt) {
  std::signal(interrupt, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, interrupt);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  std::raise(interrupt);
  // Reached only if the raise did not end the process: 128 + SIGINT (2) gives the shell's 130.
  std::_Exit(128 + interrupt);
}

void QuitFromHandler(int interrupt) {
  std::signal(interrupt, SIG_DFL);
  std::raise(interrupt);  // delivered as the handler returns
}

}  // namespace vxplatform
