#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "device/PortReport.h"

class QObject;

// The window's side of the port reports. A report made on the window's own thread is
// handled at once; a report made on a worker thread is queued to the window's thread and
// the worker waits until the window has handled it, so the reports of one port arrive in
// the order they were made and a report's text may live on the worker's stack.
//
// The window never waits for a worker while that worker waits here: before it stops the
// workers, the window detaches, and from then on every report is dropped and every
// worker still waiting is released at once.
//
// One sink serves the whole process and lives until the process ends, so that a worker
// thread that outlived its window (a stop that ran out of time) never reports into freed
// memory.
class CGuiReportSink final : public PortReportSink {
 public:
  // What the sink delivers to; its two handlers run on the thread of the context object.
  class Receiver {
   public:
    virtual ~Receiver() = default;
    virtual void HandlePortMessage(uint32_t wParam, const char* text) = 0;
    virtual void HandlePortProgress(uint32_t wParam, intptr_t lParam) = 0;
  };

  static CGuiReportSink& Instance();

  // Delivers the reports to receiver on context's thread from now on, and registers the
  // sink as the process's report sink. The receiver and context stay valid until Detach.
  void Attach(QObject* context, Receiver* receiver);
  // Drops every queued and later report and releases the waiting workers; never blocks
  // on a worker. Does nothing when another receiver has been attached since. Call it on
  // the context's thread.
  void Detach(Receiver* receiver);
  bool IsAttached() const;
  // True while a worker waits for its report to be handled.
  bool HasWaitingReports() const;

  void OnPortMessage(uint32_t wParam, const char* text) override;
  void OnPortProgress(uint32_t wParam, intptr_t lParam) override;

 private:
  struct Request {
    bool isMessage = false;
    uint32_t wParam = 0;
    intptr_t lParam = 0;
    std::string text;
    bool finished = false;  // handled, or dropped by Detach

    // Calls the receiver's handler for this report.
    void HandTo(Receiver* receiver) const {
      if (isMessage)
        receiver->HandlePortMessage(wParam, text.c_str());
      else
        receiver->HandlePortProgress(wParam, lParam);
    }
  };

  CGuiReportSink() = default;
  void Deliver(const std::shared_ptr<Request>& request);
  void Drain();

  mutable std::mutex mutex_;
  std::condition_variable finished_;
  std::deque<std::shared_ptr<Request>> queue_;
  QObject* context_ = nullptr;
  Receiver* receiver_ = nullptr;
};
