#pragma once
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "link/FtDriver.h"
#include "util/Crc32.h"

// A cable driver for the ISP tests: records every write, and hands out bytes queued in
// `rx` on reads. A read returns what is queued up to the count (a short count stands for
// a timeout); `readLimits` can cap single reads (a negative entry makes that read fail).
// `responder`, when set, sees every written frame and may queue the reply.
class ScriptedLink : public FtDriver {
 public:
  std::deque<uint8_t> rx;
  std::deque<int> readLimits;
  std::vector<std::vector<uint8_t>> writes;
  std::function<void(const std::vector<uint8_t>&)> responder;
  bool failWrite = false;
  bool failBaud = false;
  unsigned baud = 115200;
  int reads = 0;
  int flushes = 0;

  FtHandle Handle() { return reinterpret_cast<FtHandle>(this); }

  void Queue(const std::vector<uint8_t>& bytes) { rx.insert(rx.end(), bytes.begin(), bytes.end()); }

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
  FtStatus SetBitMode(FtHandle, uint8_t, uint8_t) override { return FT_OK; }
  FtStatus SetTimeouts(FtHandle, unsigned, unsigned) override { return FT_OK; }
  FtStatus GetLatencyTimer(FtHandle, uint8_t* t) override {
    *t = 16;
    return FT_OK;
  }
  FtStatus SetLatencyTimer(FtHandle, uint8_t) override { return FT_OK; }
  FtStatus SetUSBParameters(FtHandle, unsigned, unsigned) override { return FT_OK; }
  FtStatus SetBaudRate(FtHandle, unsigned rate) override {
    if (failBaud) return FT_INVALID_BAUD_RATE;
    baud = rate;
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

// A frame as it goes over the wire: flags 0, big-endian length, type, payload, CRC-32.
inline std::vector<uint8_t> IspFrameBytes(uint8_t type, const std::vector<uint8_t>& payload) {
  const size_t n = payload.size() + 8;
  std::vector<uint8_t> f = {0, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n & 0xFF), type};
  f.insert(f.end(), payload.begin(), payload.end());
  const uint32_t crc = vx::Crc32(f.data(), f.size());
  for (int shift = 24; shift >= 0; shift -= 8) f.push_back(static_cast<uint8_t>(crc >> shift));
  return f;
}

// A reply frame: status byte first, then the data.
inline std::vector<uint8_t> IspReply(uint8_t type, uint8_t status, const std::vector<uint8_t>& data = {}) {
  std::vector<uint8_t> payload = {status};
  payload.insert(payload.end(), data.begin(), data.end());
  return IspFrameBytes(type, payload);
}
