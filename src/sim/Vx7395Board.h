#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/SimBoard.h"

// The VX7395 behind a simulated cable: the ISP protocol of its ROM loader (CRC-32
// frames, unlock, device and memory information, open / erase / blank check / program /
// read / close of a memory, reset, set baud rate).
//
// Memories: 0 is the flash, addresses 0 to flashSize - 1 (reported by the memory
// information), plus the EEPROM area 0x90000 to 0x97FFF; a range must lie wholly in one
// of the two. 3 is the configuration page 0x9FC00 to 0x9FFFF, read-only, holding the
// MAC address at 0x9FC70, least significant byte first. A fresh board is erased (0xFF).
namespace vxsim {

struct Vx7395Settings {
  uint64_t mac = 0;               // as the operator reads it, most significant byte first
  std::array<uint8_t, 16> key{};  // the unlock key of the mode-1 unlock
  uint32_t flashSize = 0x90000;   // at most 0x90000
  uint8_t flashAccess = 0x0F;     // the flash's access byte in its memory information
  int memInfoLength = -1;         // the flash's memory information cut to this many bytes; -1 whole
  int devInfoLength = -1;         // device information data of this many bytes; -1 the usual 6
  bool devInfoNoStatus = false;   // device information reply of 8 bytes: no status byte, no data
  // A weak flash byte: it erases to 0xFF, but its bit 0 drops to 0 whenever programming
  // changes another byte of its sector (program disturb). -1 none.
  int64_t disturbAddress = -1;
};

// Status bytes of the simulated ROM (0 is success).
enum Vx7395Status : uint8_t {
  kVxOk = 0x00,
  kVxUnsupported = 0xFF,   // unknown request type or memory
  kVxWriteError = 0xFE,    // erase or program refused (memory not open for writing)
  kVxLocked = 0xFD,        // not unlocked yet, or a wrong key
  kVxNoMemoryOpen = 0xFB,  // a range command or close with no memory open
  kVxOutOfRange = 0xFA,    // the range lies outside the open memory
  kVxReadError = 0xF9,     // read refused (memory not open for reading)
  kVxBadParameter = 0xF8,  // malformed header, speed not possible or refused
  kVxNotBlank = 0xF4,      // blank check found a programmed byte
};

class Vx7395Board : public SimBoard {
 public:
  static constexpr uint32_t kEepromBase = 0x90000;
  static constexpr uint32_t kEepromSize = 0x8000;
  static constexpr uint32_t kConfigBase = 0x9FC00;
  static constexpr uint32_t kConfigSize = 0x400;
  static constexpr uint32_t kMacAddress = 0x9FC70;
  static constexpr unsigned kOpeningBaud = 115200;
  static constexpr size_t kFlashInfoLength = 21;   // the flash's whole memory information
  static constexpr size_t kMaxReplyData = 1015;    // a reply frame holds at most 1 024 bytes
  static constexpr uint32_t kSectorSize = 0x1000;  // the flash's sector, as its memory information says

  explicit Vx7395Board(const Vx7395Settings& settings);

  // Options of a board description: mac=<16 hex digits>, key=<32 hex digits>,
  // flash=<bytes> (decimal or 0x hex), access=<byte>, meminfo=<bytes> (0 to
  // kFlashInfoLength), devinfo=<bytes> (0 to kMaxReplyData) or devinfo=nostatus,
  // disturb=<flash address>. Null with *error on a bad one.
  static std::unique_ptr<SimBoard> FromOptions(const std::map<std::string, std::string>& options, std::string* error);

  std::string Describe() const override;

  // Inspection.
  bool Unlocked() const;
  int OpenMemoryId() const;  // -1 when none is open
  // Writes bytes straight into memory 0 (flash or EEPROM area), as if programmed earlier.
  void Preload(uint32_t address, const std::vector<uint8_t>& bytes);

 protected:
  unsigned OpeningBaud() const override { return kOpeningBaud; }
  void OnRestart() override;
  long FrameLength(const uint8_t* data, size_t count) const override;
  void HandleFrame(const uint8_t* frame, size_t length, BoardReply* reply) override;
  int FrameType(const std::vector<uint8_t>& frame) const override;
  std::vector<uint8_t> FlashLocked() const override;
  std::vector<uint8_t> EepromLocked() const override;
  size_t ReplyHeaderLength() const override { return 4; }
  bool SpoilLength(std::vector<uint8_t>* reply) const override;

 private:
  uint8_t Dispatch(uint8_t type, const uint8_t* payload, size_t length, std::vector<uint8_t>* data, BoardReply* reply);
  uint8_t RangeCommand(uint8_t type, const uint8_t* payload, size_t length, std::vector<uint8_t>* data,
                       BoardReply* reply);
  // The bytes of [address, address + length) in the open memory, or null when the range
  // lies outside it.
  uint8_t* Locate(uint32_t address, uint32_t length);

  const Vx7395Settings settings_;
  std::vector<uint8_t> memory0_;  // 0 .. 0x97FFF: flash and EEPROM area
  std::vector<uint8_t> config_;   // memory 3
  int unlockLevel_ = 0;           // 0 locked, 1 after mode 0, 2 after the key
  int openMemory_ = -1;
  uint8_t openAccess_ = 0;
};

}  // namespace vxsim
