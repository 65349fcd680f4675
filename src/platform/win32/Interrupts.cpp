#include "platform/Interrupts.h"

#include <io.h>
#include <windows.h>

#include <atomic>
#include <cstdlib>

namespace vxplatform {
namespace {

std::atomic<InterruptHandlers::Handler> g_handler{nullptr};

// Windows calls this on a thread of its own. Closing the console (or logging off, shutting
// down) ends the process once this returns, so that case waits a little for the main
// thread to stop the jobs and store their records; Windows allows about five seconds.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  const InterruptHandlers::Handler handler = g_handler.load();
  if (!handler) return FALSE;
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      handler(kInterruptKey);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      handler(kInterruptHangUp);
      ::Sleep(4000);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

struct InterruptHandlers::Saved {};

InterruptHandlers::InterruptHandlers(Handler handler) : saved_(std::make_unique<Saved>()) {
  g_handler.store(handler);
  ::SetConsoleCtrlHandler(&OnConsoleEvent, TRUE);
}

InterruptHandlers::~InterruptHandlers() {
  ::SetConsoleCtrlHandler(&OnConsoleEvent, FALSE);
  g_handler.store(nullptr);
}

void SayFromHandler(const char* text, size_t length) {
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(length), &written, nullptr);
}

void QuitByInterrupt(int interrupt) { std::_Exit(128 + interrupt); }

void QuitFromHandler(int interrupt) { std::_Exit(128 + interrupt); }

}  // namespace vxplatform
