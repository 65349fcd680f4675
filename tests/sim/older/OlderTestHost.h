#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "link/FtDriver.h"
#include "sim/OlderChip.h"
#include "sim/SimBench.h"

// A hand-written host for the older chips' bootloader: builds frames byte by byte and
// splits replies, independently of the product's bootloader layer, and drives a
// simulated board through the bench's driver.
namespace oldertest {

inline FtDriver& Ft() { return FtGetDriver(); }

// Length byte, type, payload, XOR of all before it.
inline std::vector<uint8_t> Frame(uint8_t type, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> f = {static_cast<uint8_t>(payload.size() + 2), type};
  f.insert(f.end(), payload.begin(), payload.end());
  uint8_t sum = 0;
  for (uint8_t b : f) sum ^= b;
  f.push_back(sum);
  return f;
}

inline std::vector<uint8_t> Le32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

inline std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Header of the read requests: address, count, 0.
inline std::vector<uint8_t> ReadHeader(uint32_t address, uint8_t count) { return Concat(Le32(address), {count, 0}); }

inline uint32_t Big32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}
inline uint32_t Little32(const uint8_t* p) {
  return uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | uint32_t{p[0]};
}

struct Reply {
  bool valid = false;  // a whole frame whose XOR is zero
  uint8_t type = 0;
  uint8_t status = 0;
  std::vector<uint8_t> data;
  std::vector<uint8_t> raw;
};

// Opcodes used in the tests.
constexpr uint8_t kPreSelect = 0x05, kErase = 0x07, kFlashWrite = 0x09, kFlashRead = 0x0B, kStatusWrite = 0x0F,
                  kMemWrite = 0x1D, kMemRead = 0x1F, kExecute = 0x21, kSetBaud = 0x27, kTypeSelect = 0x2C,
                  kChipId = 0x32, kEepromErase = 0x36;

class Port {
 public:
  explicit Port(int deviceIndex, unsigned baud = 38400) {
    EXPECT_EQ(Ft().Open(deviceIndex, &handle_), FT_OK);
    SetBaud(baud);
  }
  ~Port() {
    if (handle_) Ft().Close(handle_);
  }
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;

  // Reset with program mode low, release reset, release program mode: into the ROM.
  void EnterBootloader() { Lines({0xC0, 0xC4, 0xCC}); }
  // Reset with program mode high: the chip runs its own program.
  void RunApplication() { Lines({0xC8, 0xCC}); }
  void Lines(std::initializer_list<uint8_t> values) {
    for (uint8_t v : values) EXPECT_EQ(Ft().SetBitMode(handle_, v, FT_BITMODE_CBUS_BITBANG), FT_OK);
  }
  void SetBaud(unsigned baud) { EXPECT_EQ(Ft().SetBaudRate(handle_, baud), FT_OK); }

  FtStatus Send(const std::vector<uint8_t>& bytes) {
    unsigned written = 0;
    return Ft().Write(handle_, bytes.data(), static_cast<unsigned>(bytes.size()), &written);
  }

  // Up to count bytes within the timeout.
  std::vector<uint8_t> ReadRaw(unsigned count, unsigned timeoutMs) {
    std::vector<uint8_t> buf(count);
    unsigned got = 0;
    Ft().SetTimeouts(handle_, timeoutMs, 10000);
    if (Ft().Read(handle_, buf.data(), count, &got) != FT_OK) return {};
    buf.resize(got);
    return buf;
  }

  // One reply frame: the length byte, then what it announces.
  Reply Receive(unsigned timeoutMs = 300) {
    Reply r;
    r.raw = ReadRaw(1, timeoutMs);
    if (r.raw.empty()) return r;
    const std::vector<uint8_t> rest = ReadRaw(r.raw[0], timeoutMs);
    r.raw.insert(r.raw.end(), rest.begin(), rest.end());
    if (r.raw[0] < 3 || r.raw.size() != size_t{r.raw[0]} + 1) return r;
    uint8_t sum = 0;
    for (uint8_t b : r.raw) sum ^= b;
    if (sum != 0) return r;
    r.valid = true;
    r.type = r.raw[1];
    r.status = r.raw[2];
    r.data.assign(r.raw.begin() + 3, r.raw.end() - 1);
    return r;
  }

  Reply Transact(uint8_t type, const std::vector<uint8_t>& payload, unsigned timeoutMs = 300) {
    if (Send(Frame(type, payload)) != FT_OK) return {};
    return Receive(timeoutMs);
  }

  // A request that must succeed; returns its reply data.
  std::vector<uint8_t> Ok(uint8_t type, const std::vector<uint8_t>& payload) {
    const Reply r = Transact(type, payload);
    EXPECT_TRUE(r.valid) << "request 0x" << std::hex << int{type};
    EXPECT_EQ(r.type, type + 1);
    EXPECT_EQ(r.status, 0) << "request 0x" << std::hex << int{type};
    return r.data;
  }

  std::vector<uint8_t> MemRead(uint32_t address, uint8_t count) { return Ok(kMemRead, ReadHeader(address, count)); }
  std::vector<uint8_t> FlashRead(uint32_t address, uint8_t count) { return Ok(kFlashRead, ReadHeader(address, count)); }

  // The host's speed change: ask the chip, then follow it.
  void ChangeSpeed(uint8_t divisor, unsigned hostBaud) {
    Ok(kSetBaud, {divisor});
    SetBaud(hostBaud);
  }

 private:
  FtHandle handle_ = nullptr;
};

// Selects the bench's driver and starts every test with an empty bench and no wire time.
class OlderBenchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FtSetDriver(&vxsim::Bench::Instance().Driver());
    vxsim::Bench::Instance().Clear();
    vxsim::Bench::Instance().SetWireTime(false);
  }
  void TearDown() override {
    port_.reset();
    vxsim::Bench::Instance().Clear();
  }

  // Adds a cable with the described board, opens it at 38 400 baud and restarts the
  // chip into its ROM bootloader.
  vxsim::OlderChip* Attach(const std::string& description) {
    std::string error;
    const int index = vxsim::Bench::Instance().AddCableFromDescription(description, &error);
    EXPECT_GE(index, 0) << description << ": " << error;
    if (index < 0) return nullptr;
    port_.emplace(index);
    port_->EnterBootloader();
    auto* chip = dynamic_cast<vxsim::OlderChip*>(vxsim::Bench::Instance().Board(index));
    EXPECT_NE(chip, nullptr);
    return chip;
  }
  Port& port() { return *port_; }

  std::optional<Port> port_;
};

}  // namespace oldertest
