#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "device/PortReport.h"
#include "diag/Diag.h"

// Records every report, in arrival order, and serialises with a mutex as the command
// line's sink does; registers itself and the diagnostics capture for its lifetime.
class ReportRecorder : public PortReportSink {
 public:
  struct Report {
    int port;
    bool message;  // false: progress
    int kind;      // message kind, or the progress value
    std::string text;
  };

  ReportRecorder() {
    SetPortReportSink(this);
    vx::DiagSetSink([this](vx::DiagStream stream, std::string_view text) {
      std::lock_guard lock(mutex_);
      (stream == vx::DiagStream::Err ? diagErr_ : diagOut_).append(text);
    });
  }
  ~ReportRecorder() override {
    SetPortReportSink(nullptr);
    vx::DiagSetSink({});
  }

  void OnPortMessage(uint32_t wParam, const char* text) override {
    Add({PortOfMessage(wParam), true, KindOfMessage(wParam), text});
  }
  void OnPortProgress(uint32_t wParam, intptr_t lParam) override {
    Add({static_cast<int>(wParam), false, static_cast<int>(lParam), {}});
  }

  std::vector<Report> Reports() const {
    std::lock_guard lock(mutex_);
    return reports_;
  }
  std::string DiagOutText() const {
    std::lock_guard lock(mutex_);
    return diagOut_;
  }
  std::string DiagErrText() const {
    std::lock_guard lock(mutex_);
    return diagErr_;
  }
  // Waits (bounded, so a fault fails the test instead of hanging it) for progress 101
  // of the port to have arrived `count` times.
  bool WaitForEnd(int port, int count = 1) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return EndsLocked(port) >= count; });
  }

 private:
  int EndsLocked(int port) const {
    int n = 0;
    for (const Report& r : reports_) n += (!r.message && r.port == port && r.kind == PROGRESS_JOB_ENDED) ? 1 : 0;
    return n;
  }
  void Add(Report r) {
    {
      std::lock_guard lock(mutex_);
      reports_.push_back(std::move(r));
    }
    cv_.notify_all();
  }

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Report> reports_;
  std::string diagOut_;
  std::string diagErr_;
};
