#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "link/FtDriver.h"
#include "sim/SimBench.h"
#include "sim/SimBoard.h"
#include "util/Crc32.h"

// A hand-written host for driving simulated boards through the bench's driver: builds
// ISP frames byte by byte and splits replies, independently of the product's ISP layer.
namespace simtest {

inline FtDriver& Ft() { return FtGetDriver(); }

inline std::vector<uint8_t> IspFrame(uint8_t type, const std::vector<uint8_t>& payload) {
  const size_t n = payload.size() + 8;
  std::vector<uint8_t> f = {0, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n), type};
  f.insert(f.end(), payload.begin(), payload.end());
  const uint32_t crc = vx::Crc32(f.data(), f.size());
  for (int shift = 24; shift >= 0; shift -= 8) f.push_back(static_cast<uint8_t>(crc >> shift));
  return f;
}

inline std::vector<uint8_t> Le32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

// The 10-byte header of the range commands: 0, 0, address, length.
inline std::vector<uint8_t> Range(uint32_t address, uint32_t length) {
  std::vector<uint8_t> h = {0, 0};
  for (uint8_t b : Le32(address)) h.push_back(b);
  for (uint8_t b : Le32(length)) h.push_back(b);
  return h;
}

struct Reply {
  bool valid = false;  // a whole frame with a correct CRC
  uint8_t type = 0;
  uint8_t status = 0;
  std::vector<uint8_t> data;
  std::vector<uint8_t> raw;
};

inline Reply ParseReply(const std::vector<uint8_t>& raw) {
  Reply r;
  r.raw = raw;
  if (raw.size() < 9) return r;
  const size_t n = size_t{raw[1]} << 8 | raw[2];
  if (n != raw.size()) return r;
  const uint32_t crc = uint32_t{raw[n - 4]} << 24 | uint32_t{raw[n - 3]} << 16 | uint32_t{raw[n - 2]} << 8 | raw[n - 1];
  if (vx::Crc32(raw.data(), n - 4) != crc) return r;
  r.valid = true;
  r.type = raw[3];
  r.status = raw[4];
  r.data.assign(raw.begin() + 5, raw.end() - 4);
  return r;
}

class Port {
 public:
  explicit Port(int deviceIndex, unsigned baud = 115200) {
    EXPECT_EQ(Ft().Open(deviceIndex, &handle_), FT_OK);
    EXPECT_EQ(Ft().SetBaudRate(handle_, baud), FT_OK);
  }
  ~Port() {
    if (handle_) Ft().Close(handle_);
  }
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;

  FtHandle handle() const { return handle_; }

  // Reset low with program mode low, release reset, release program mode.
  void EnterLoader() {
    for (uint8_t v : {0xC0, 0xC4, 0xCC}) EXPECT_EQ(Ft().SetBitMode(handle_, v, FT_BITMODE_CBUS_BITBANG), FT_OK);
  }
  void SetBaud(unsigned baud) { EXPECT_EQ(Ft().SetBaudRate(handle_, baud), FT_OK); }

  FtStatus Send(const std::vector<uint8_t>& bytes) {
    unsigned written = 0;
    return Ft().Write(handle_, bytes.data(), static_cast<unsigned>(bytes.size()), &written);
  }

  // Reads whatever one reply frame brings within the timeout (header first, then the
  // announced rest); the raw bytes, possibly short or junk.
  std::vector<uint8_t> ReceiveRaw(unsigned timeoutMs) {
    std::vector<uint8_t> buf(4);
    unsigned got = 0;
    Ft().SetTimeouts(handle_, timeoutMs, 10000);
    if (Ft().Read(handle_, buf.data(), 4, &got) != FT_OK) return {};
    buf.resize(got);
    if (got < 4) return buf;
    const size_t n = size_t{buf[1]} << 8 | buf[2];
    if (n < 8 || n > 1024) return buf;
    buf.resize(n);
    if (Ft().Read(handle_, buf.data() + 4, static_cast<unsigned>(n - 4), &got) != FT_OK) return {};
    buf.resize(4 + got);
    return buf;
  }

  Reply Transact(uint8_t type, const std::vector<uint8_t>& payload, unsigned timeoutMs = 300) {
    if (Send(IspFrame(type, payload)) != FT_OK) return {};
    return ParseReply(ReceiveRaw(timeoutMs));
  }

  // Unlock mode 0, device information, unlock mode 1 with the key.
  void Unlock(const std::vector<uint8_t>& key = std::vector<uint8_t>(16, 0)) {
    EXPECT_EQ(Transact(0x4E, {0x00}).status, 0);
    EXPECT_EQ(Transact(0x32, {}).status, 0);
    std::vector<uint8_t> p = {0x01};
    p.insert(p.end(), key.begin(), key.end());
    EXPECT_EQ(Transact(0x4E, p).status, 0);
  }

 private:
  FtHandle handle_ = nullptr;
};

// Selects the bench's driver and starts every test with an empty bench and no wire time.
class BenchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FtSetDriver(&vxsim::Bench::Instance().Driver());
    vxsim::Bench::Instance().Clear();
    vxsim::Bench::Instance().SetWireTime(false);
  }
  void TearDown() override { vxsim::Bench::Instance().Clear(); }

  static int Add(const std::string& description) {
    std::string error;
    const int index = vxsim::Bench::Instance().AddCableFromDescription(description, &error);
    EXPECT_GE(index, 0) << description << ": " << error;
    return index;
  }
};

}  // namespace simtest
