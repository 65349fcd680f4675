#pragma once
#include <mutex>
#include <string>

#include "diag/Diag.h"

// Collects everything written with DiagOut and DiagErr while it lives, instead of
// printing it; restores the default output when it goes. Thread-safe.
class DiagCapture {
 public:
  DiagCapture() {
    vx::DiagSetSink([this](vx::DiagStream stream, std::string_view text) {
      std::lock_guard lock(mutex_);
      (stream == vx::DiagStream::Out ? out_ : err_).append(text);
    });
  }
  ~DiagCapture() { vx::DiagSetSink({}); }
  DiagCapture(const DiagCapture&) = delete;
  DiagCapture& operator=(const DiagCapture&) = delete;

  std::string Out() const {
    std::lock_guard lock(mutex_);
    return out_;
  }
  std::string Err() const {
    std::lock_guard lock(mutex_);
    return err_;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    out_.clear();
    err_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::string out_;
  std::string err_;
};
