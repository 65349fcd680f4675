/*
 * Turns process signals into ordinary calls on the thread that runs the Qt event loop, by way of a
 * non-blocking pipe. The constructor opens the pipe before it installs the handlers, and the
 * destructor puts the old handlers back before it closes the pipe. The pipe and the saved actions
 * are file-wide, because a signal handler is given no object to work on.
 */
#include "ui/qt/ShutdownSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <iterator>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT};
int g_pipe[2] = {-1, -1};
struct sigaction g_old[std::size(kSignals)];

void OnSignal(int number) {
  // write may change errno, which the interrupted code could be about to read.
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(number);
  const ssize_t ignored = ::write(g_pipe[1], &byte, 1);
  (void)ignored;
  errno = saved;
}

}  // namespace

CShutdownSignals::CShutdownSignals(Request request, QObject* parent) : QObject(parent), m_request(std::move(request)) {
  // With another object live, or no pipe to be had, m_notifier stays null and the destructor then
  // undoes nothing.
  if (g_pipe[0] >= 0 || ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  m_notifier = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
  connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] { Deliver(); });
  struct sigaction action {};
  action.sa_handler = &OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND | SA_RESTART;
  for (size_t k = 0; k < std::size(kSignals); ++k) ::sigaction(kSignals[k], &action, &g_old[k]);
}

CShutdownSignals::~CShutdownSignals() {
  if (!m_notifier) return;
  for (size_t k = 0; k < std::size(kSignals); ++k) ::sigaction(kSignals[k], &g_old[k], nullptr);
  m_notifier.reset();
  ::close(g_pipe[0]);
  ::close(g_pipe[1]);
  g_pipe[0] = g_pipe[1] = -1;
}

void CShutdownSignals::Deliver() {
  unsigned char byte = 0;
  // One wake-up may stand for several signals, so this reads until the pipe is empty.
  while (::read(g_pipe[0], &byte, 1) == 1)
    if (m_request) m_request(byte);
}
