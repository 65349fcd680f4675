/*
 * Asks logind for an inhibitor lock over D-Bus and keeps the file descriptor it returns, whose
 * validity is the whole "held" state. Take waits for the reply, up to the timeout. After a failure
 * lock_ is still invalid, so the next Take asks again.
 */
#include "ui/qt/SleepInhibitor.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>

#include <atomic>

#include "diag/Diag.h"

namespace {

const char* const kService = "org.freedesktop.login1";
const char* const kPath = "/org/freedesktop/login1";
const char* const kInterface = "org.freedesktop.login1.Manager";
// logind answers at once; a bus that does not must not freeze the window at a run's start.
constexpr int kCallTimeoutMs = 2000;

}  // namespace

CLogindSleepInhibitor::CLogindSleepInhibitor(QString busAddress) : busAddress_(std::move(busAddress)) {}

CLogindSleepInhibitor::~CLogindSleepInhibitor() {
  Release();
  // Qt keeps a named connection open until it is disconnected by name. The shared system bus has
  // no name here and is left alone.
  if (!connectionName_.isEmpty()) QDBusConnection::disconnectFromBus(connectionName_);
}

void CLogindSleepInhibitor::Take() {
  if (IsHeld()) return;
  QDBusConnection bus = QDBusConnection::systemBus();
  if (!busAddress_.isEmpty()) {
    // The name is made once, and later calls get the connection already open under it. The counter
    // keeps two objects in one process from sharing a connection.
    if (connectionName_.isEmpty()) {
      static std::atomic<int> serial{0};
      connectionName_ = QStringLiteral("vxprog-sleep-inhibitor-%1").arg(++serial);
    }
    bus = QDBusConnection::connectToBus(busAddress_, connectionName_);
  }
  QString why;
  if (!bus.isConnected()) {
    why = QStringLiteral("no system bus (%1)").arg(bus.lastError().message());
  } else {
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                                       QString::fromLatin1(kInterface), QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep:idle") << QStringLiteral("vxprog") << QStringLiteral("Boards are being programmed")
         << QStringLiteral("block");
    const QDBusReply<QDBusUnixFileDescriptor> reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
    // A valid reply can still carry an unusable descriptor, so both are checked.
    if (reply.isValid() && reply.value().isValid()) {
      lock_ = reply.value();  // a duplicate of the descriptor; closing it ends the hold
      // Failures in a row are logged once; a success in between lets the next failure be logged
      // again.
      unavailableNoted_ = false;
      return;
    }
    why = reply.isValid() ? QStringLiteral("logind returned no lock") : reply.error().message();
  }
  if (unavailableNoted_) return;
  unavailableNoted_ = true;
  DiagErr("The machine may sleep during runs: no sleep inhibitor (%s)\n", why.toLocal8Bit().constData());
}

void CLogindSleepInhibitor::Release() { lock_ = QDBusUnixFileDescriptor(); }
