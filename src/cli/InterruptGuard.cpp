/*
 * Turns repeated interrupt signals into a staged stop of a run. The handler counts the signal,
 * prints a fixed text and sets flags; the main thread reads these through StopAsked and QuitAsked
 * and does the slower work in Quit, such as waiting for records and printing notices. The flags
 * are shared by the whole process, because a signal handler is given no object to work on.
 */
#include "cli/InterruptGuard.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "records/ResultHook.h"

namespace vxcli {
namespace {

// The handler's state: plain sig_atomic_t, written by the handler and read by the main thread.
constexpr sig_atomic_t kJobs = 0;
constexpr sig_atomic_t kRecords = 1;
volatile sig_atomic_t g_stage = kJobs;
volatile sig_atomic_t g_count = 0;
volatile sig_atomic_t g_quitSignal = 0;

void Say(const char* text, size_t length) { vxplatform::SayFromHandler(text, length); }

// A new guard starts with no interrupt counted; the flags are reset before its handler
// is installed.
vxplatform::InterruptHandlers::Handler WithFreshFlags(vxplatform::InterruptHandlers::Handler handler) {
  g_stage = kJobs;
  g_count = 0;
  g_quitSignal = 0;
  return handler;
}

}  // namespace

// The argument is evaluated before handlers_ is constructed; a reset in the constructor body could
// wipe out an interrupt that had just arrived.
InterruptGuard::InterruptGuard() : handlers_(WithFreshFlags(&InterruptGuard::OnSignal)) {}

InterruptGuard::~InterruptGuard() = default;

// Only changes the text a first interrupt prints; the count carries on, so an earlier interrupt
// makes the next one the second.
void InterruptGuard::RecordsOnly() { g_stage = kRecords; }

bool InterruptGuard::StopAsked() const { return g_count > 0; }

int InterruptGuard::QuitAsked() const { return g_quitSignal; }

void InterruptGuard::Quit(vxrecords::Recorder& recorder) const {
  recorder.DropPendingHooks();
  vxrecords::StopRunningHooks();
  // The wait is bounded at 10 seconds; running out of time only adds the message below, and the
  // quit goes ahead.
  const bool stored = recorder.Stored(std::chrono::seconds(10));
  vxrecords::StopRunningHooks();
  for (const std::string& notice : recorder.TakeNotices()) std::fprintf(stderr, "vxprog: %s\n", notice.c_str());
  if (!stored)
    std::fprintf(stderr,
                 "vxprog: quitting before every record was stored; the next start stores the records kept "
                 "aside and records a job left without one as interrupted.\n");
  std::fflush(stdout);
  std::fflush(stderr);
  vxplatform::QuitByInterrupt(g_quitSignal);
}

void InterruptGuard::OnSignal(int signal) {
  static const char kJobsText[] =
      "\nInterrupted: stopping the running jobs between two frames; their boards are recorded as stopped "
      "(interrupt again to quit at once).\n";
  static const char kRecordsText[] =
      "\nInterrupted: every board is done; vxprog only waits for their records to be stored, forwarded and "
      "handed to the result command (interrupt again to stop waiting: the records are stored first, the rest "
      "is forwarded by the next run).\n";
  static const char kQuitText[] = "\nQuitting: storing the records of the boards that ended.\n";
  const sig_atomic_t count = g_count + 1;
  g_count = count;
  if (count == 1) {
    if (g_stage == kRecords)
      Say(kRecordsText, sizeof kRecordsText - 1);
    else
      Say(kJobsText, sizeof kJobsText - 1);
  } else if (count == 2) {
    vxrecords::StopRunningHooks();
    // The second signal decides: SIGINT followed by SIGTERM quits with SIGTERM.
    g_quitSignal = signal;
    Say(kQuitText, sizeof kQuitText - 1);
  } else {
    vxrecords::StopRunningHooks();
    vxplatform::QuitFromHandler(signal);
  }
}

}  // namespace vxcli
