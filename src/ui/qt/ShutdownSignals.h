#pragma once
#include <QObject>
#include <functional>
#include <memory>

class QSocketNotifier;

// SIGTERM (logout, shutdown), SIGHUP (the session ended) and SIGINT (Ctrl-C in the
// starting terminal) as a request on the GUI thread to end the program cleanly. The
// handler only writes the signal's number into a pipe; the GUI thread reads it and calls
// the request. Each handler acts once: a second signal of the same kind has its default
// effect and ends the program at once, as with the command line.
class CShutdownSignals : public QObject {
 public:
  using Request = std::function<void(int signalNumber)>;
  explicit CShutdownSignals(Request request, QObject* parent = nullptr);
  ~CShutdownSignals() override;
  CShutdownSignals(const CShutdownSignals&) = delete;
  CShutdownSignals& operator=(const CShutdownSignals&) = delete;

 private:
  void Deliver();
  Request m_request;
  std::unique_ptr<QSocketNotifier> m_notifier;
};
