#pragma once
#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "link/FtDriver.h"

// A cable driver for the bootloader tests: records every write and every read timeout,
// and hands out the bytes queued in `rx` on reads (a short count stands for a timeout).
// `readLimits` caps single reads (a negative entry makes that read fail); `responder`,
// when set, sees every written frame and may queue the reply.
class BlScriptedLink : public FtDriver {
 public:
  std::deque<uint8_t> rx;
  std::deque<int> readLimits;
  std::vector<std::vector<uint8_t>> writes;
  std::vector<unsigned> readTimeouts;
  std::vector<unsigned> baudChanges;
  std::vector<uint8_t> bitModes;
  std::function<void(const std::vector<uint8_t>&)> responder;
  bool failWrite = false;
  bool failBaud = false;
  bool failBitMode = false;
  int reads = 0;

  FtHandle Handle() { return reinterpret_cast<FtHandle>(this); }
  void Queue(const std::vector<uint8_t>& bytes) { rx.insert(rx.end(), bytes.begin(), bytes.end()); }

  FtStatus Open(int, FtHandle* handle) override {
    *handle = Handle();
    return FT_OK;
  }
  FtStatus Close(FtHandle) override { return FT_OK; }
  FtStatus ResetDevice(FtHandle) override { return FT_OK; }
  FtStatus Purge(FtHandle, unsigned) override { return FT_OK; }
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
    baudChanges.push_back(rate);
    return FT_OK;
  }
  FtStatus Read(FtHandle, void* buffer, unsigned count, unsigned* received) override {
    ++reads;
    size_t n = count;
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
};

// A bootloader frame as it goes over the wire: length, type, payload, XOR checksum.
inline std::vector<uint8_t> BlFrame(uint8_t type, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> f = {static_cast<uint8_t>(payload.size() + 2), type};
  f.insert(f.end(), payload.begin(), payload.end());
  uint8_t x = 0;
  for (uint8_t b : f) x ^= b;
  f.push_back(x);
  return f;
}

// A reply frame: the status byte, then the data.
inline std::vector<uint8_t> BlReply(uint8_t type, uint8_t status, const std::vector<uint8_t>& data = {}) {
  std::vector<uint8_t> payload = {status};
  payload.insert(payload.end(), data.begin(), data.end());
  return BlFrame(type, payload);
}

// Selects a driver for the life of a test and restores none afterwards.
struct ScopedDriver {
  explicit ScopedDriver(FtDriver* driver) { FtSetDriver(driver); }
  ~ScopedDriver() { FtSetDriver(nullptr); }
};
