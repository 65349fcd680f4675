#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "link/FtDriver.h"

// An in-memory cable driver for the protocol tests and the reply fuzzers: records every
// write, every read timeout, baud rate and bit mode set, and hands out the bytes queued
// in `rx` on reads. A read returns what is queued up to the count (a short count stands
// for a timeout); `readCap` caps every read (0: no cap), `readLimits` caps single reads
// (a negative entry makes that read fail). `responder`, when set, sees every written
// frame and may queue the reply. Header-only and free of any test framework, so that
// the fuzzers can use it as well. Not thread-safe.
class ScriptedLink : public FtDriver {
 public:
  std::deque<uint8_t> rx;
  size_t readCap = 0;
  std::deque<int> readLimits;
  std::vector<std::vector<uint8_t>> writes;
  std::vector<unsigned> readTimeouts;
  std::vector<unsigned> baudChanges;
  std::vector<uint8_t> bitModes;
  std::function<void(const std::vector<uint8_t>&)> responder;
  bool failWrite = false;
  bool failBaud = false;
  bool failBitMode = false;
  bool simulatedTargets = false;  // the chip behind stands in for a simulated board
  unsigned baud = 115200;         // the last baud rate set
  int reads = 0;
  int flushes = 0;

  FtHandle Handle() { return reinterpret_cast<FtHandle>(this); }

  void Queue(const std::vector<uint8_t>& bytes) { rx.insert(rx.end(), bytes.begin(), bytes.end()); }
  // The read timeouts from the `from`-th read on, added up: how long the reads since then
  // may have waited in all (a wait for a reply reads in slices).
  unsigned WaitedFrom(size_t from) const {
    unsigned total = 0;
    for (size_t i = from; i < readTimeouts.size(); ++i) total += readTimeouts[i];
    return total;
  }
  void Queue(const uint8_t* bytes, size_t size) { rx.insert(rx.end(), bytes, bytes + size); }

  FtStatus Open(int, FtHandle* handle) override {
    *handle = Handle();
    return FT_OK;
  }
  FtStatus Close(FtHandle) override { return FT_OK; }
  FtStatus ResetDevice(FtHandle) override { return FT_OK; }
  FtStatus Purge(FtHandle, unsigned) override {
    ++flushes;
    return FT_OK;
  }
  FtStatus SetBitMode(FtHandle, uint8_t value, uint8_t) override {
    if (failBitMode) return FT_IO_ERROR;
    bitModes.push_back(value);
    return FT_OK;
  }
  FtStatus SetTimeouts(FtHandle, unsigned readMs, unsigned) override {
    readTimeouts.push_back(readMs);
    return FT_OK;
  }
  FtStatus GetLatencyTimer(FtHandle, uint8_t* t) override {
    *t = 16;
    return FT_OK;
  }
  FtStatus SetLatencyTimer(FtHandle, uint8_t) override { return FT_OK; }
  FtStatus SetUSBParameters(FtHandle, unsigned, unsigned) override { return FT_OK; }
  FtStatus SetBaudRate(FtHandle, unsigned rate) override {
    if (failBaud) return FT_INVALID_BAUD_RATE;
    baud = rate;
    baudChanges.push_back(rate);
    return FT_OK;
  }
  FtStatus Read(FtHandle, void* buffer, unsigned count, unsigned* received) override {
    ++reads;
    size_t n = count;
    if (readCap) n = std::min(n, readCap);
    if (!readLimits.empty()) {
      const int limit = readLimits.front();
      readLimits.pop_front();
      if (limit < 0) return FT_IO_ERROR;
      n = std::min<size_t>(n, static_cast<size_t>(limit));
    }
    n = std::min(n, rx.size());
    auto* out = static_cast<uint8_t*>(buffer);
    for (size_t i = 0; i < n; ++i) {
      out[i] = rx.front();
      rx.pop_front();
    }
    *received = static_cast<unsigned>(n);
    return FT_OK;
  }
  FtStatus Write(FtHandle, const void* buffer, unsigned count, unsigned* written) override {
    if (failWrite) return FT_IO_ERROR;
    const auto* p = static_cast<const uint8_t*>(buffer);
    writes.emplace_back(p, p + count);
    *written = count;
    if (responder) responder(writes.back());
    return FT_OK;
  }
  FtStatus GetComPortNumber(FtHandle, long* n) override {
    *n = -1;
    return FT_OK;
  }
  FtStatus GetLibraryVersion(unsigned* v) override {
    *v = 0;
    return FT_OK;
  }
  FtStatus CreateDeviceInfoList(unsigned* n) override {
    *n = 1;
    return FT_OK;
  }
  std::string DescribeCable(int) override { return "scripted"; }
  const char* BackendName() const override { return "scripted"; }
  bool RunsSimulatedTargets() const override { return simulatedTargets; }
};

// Selects a driver for the life of a scope and restores none afterwards.
struct ScopedDriver {
  explicit ScopedDriver(FtDriver* driver) { FtSetDriver(driver); }
  ~ScopedDriver() { FtSetDriver(nullptr); }
  ScopedDriver(const ScopedDriver&) = delete;
  ScopedDriver& operator=(const ScopedDriver&) = delete;
};
