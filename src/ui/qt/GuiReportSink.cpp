/*
 * Carries port reports from worker threads to a receiver on the window's thread. Deliver queues a
 * report and waits; Drain, run by the window's event loop, handles it and wakes the worker. mutex_
 * guards the attachment, the queue and the finished flags, and is free while a handler runs.
 */
#include "ui/qt/GuiReportSink.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>

CGuiReportSink& CGuiReportSink::Instance() {
  static CGuiReportSink sink;
  return sink;
}

void CGuiReportSink::Attach(QObject* context, Receiver* receiver) {
  {
    std::lock_guard lock(mutex_);
    context_ = context;
    receiver_ = receiver;
  }
  SetPortReportSink(this);
}

void CGuiReportSink::Detach(Receiver* receiver) {
  std::lock_guard lock(mutex_);
  if (receiver_ != receiver) return;
  context_ = nullptr;
  receiver_ = nullptr;
  // The flag is what Deliver's wait tests, so waking a worker without setting it would send it
  // back to sleep.
  for (auto& request : queue_) request->finished = true;
  queue_.clear();
  finished_.notify_all();
}

bool CGuiReportSink::IsAttached() const {
  std::lock_guard lock(mutex_);
  return receiver_ != nullptr;
}

bool CGuiReportSink::HasWaitingReports() const {
  std::lock_guard lock(mutex_);
  return !queue_.empty();
}

void CGuiReportSink::OnPortMessage(uint32_t wParam, const char* text) {
  auto request = std::make_shared<Request>();
  request->isMessage = true;
  request->wParam = wParam;
  request->text = text ? text : "";
  Deliver(request);
}

void CGuiReportSink::OnPortProgress(uint32_t wParam, intptr_t lParam) {
  auto request = std::make_shared<Request>();
  request->wParam = wParam;
  request->lParam = lParam;
  Deliver(request);
}

void CGuiReportSink::Deliver(const std::shared_ptr<Request>& request) {
  std::unique_lock lock(mutex_);
  if (!receiver_) return;
  if (QThread::currentThread() == context_->thread()) {
    // The window's own thread (the controller's reports): handled at once.
    Receiver* receiver = receiver_;
    // The mutex is not recursive: a handler that calls Detach would deadlock if it were still
    // held.
    lock.unlock();
    request->HandTo(receiver);
    return;
  }
  queue_.push_back(request);
  // Posted under the lock: Detach cannot slip in between, so the context is alive.
  QMetaObject::invokeMethod(
      context_, [this] { Drain(); }, Qt::QueuedConnection);
  finished_.wait(lock, [&] { return request->finished; });
}

void CGuiReportSink::Drain() {
  std::unique_lock lock(mutex_);
  // Both are tested again after each handler, because Detach may have run while the lock was free.
  while (receiver_ && !queue_.empty()) {
    std::shared_ptr<Request> request = queue_.front();
    queue_.pop_front();
    Receiver* receiver = receiver_;
    lock.unlock();
    request->HandTo(receiver);
    lock.lock();
    request->finished = true;
    finished_.notify_all();
  }
}
