#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/OlderImage.h"
#include "sim/SimBoard.h"

// A simulated older chip (VX7322, VX7323, the VX734x, VX7345 and VX735x classes): the
// serial bootloader in its ROM, its memory space (ROM words, RAM, the flash index
// sector, the chip ID register), its flash and EEPROM, and the programmer extension
// that a host can load into its RAM and start.
namespace vxsim {

// The chip classes, bits 12 to 21 of the chip ID.
constexpr uint32_t kOlderClassMask = 0x3FF000;
constexpr uint32_t kClassVX7322 = 0x4000;
constexpr uint32_t kClassVX7323 = 0x5000;
constexpr uint32_t kClassVX7323b = 0x25000;
constexpr uint32_t kClassVX7323K = 0x45000;
constexpr uint32_t kClassVX734x = 0x8000;
constexpr uint32_t kClassVX735x = 0xA000;
constexpr uint32_t kClassVX7345 = 0xB000;

// The memory space as the bootloader's memory requests see it.
constexpr uint32_t kOlderRomSize = 0x1000;  // ROM at address 0
constexpr uint32_t kOlderRamBaseBig = 0x04000000;
constexpr uint32_t kOlderRamBaseLittle = 0x20000000;
constexpr uint32_t kOlderIndexSectorBase = 0x01001000;
constexpr uint32_t kOlderIndexSectorSize = 0x800;  // sectors 0 to 7 of 16 entries of 16 bytes
constexpr uint32_t kOlderChipIdRegister = 0x100000FC;
constexpr uint32_t kOlderEepromSize = 4096;

// Status bytes of the ROM's replies.
constexpr uint8_t kOlderStatusOk = 0x00;
constexpr uint8_t kOlderStatusUnsupported = 0xFF;  // request not offered
constexpr uint8_t kOlderStatusWriteFault = 0xFE;   // write outside writable memory
constexpr uint8_t kOlderStatusBadRequest = 0xFD;   // malformed request, bad argument
constexpr uint8_t kOlderStatusReadFault = 0xF9;    // read outside readable memory or refused

enum class OlderProtection {
  Off,    // configuration bits 4-5 = 3
  On,     // bits 4-5 = 1: read-back of flash and RAM refused
  Full,   // as On, and the index sector cannot be read either
  Other,  // bits 4-5 = 0: a setting that does not restrict read-back
};

struct OlderChipConfig {
  std::string name;  // marking, for Describe()
  uint32_t chipId = 0;
  int idReplyBytes = 4;            // 4 or 8; 0: the ROM does not offer the chip ID request
  uint32_t bootloaderVersion = 0;  // the second chip ID word (bit 25: the ROM erases the EEPROM)
  uint32_t deviceIdWord = 0;       // the word at address 4
  unsigned flashCode = 3;          // flash size (code + 1) x 32 KiB
  unsigned ramCode = 3;            // RAM size (code + 1) x 8 KiB
  std::optional<uint64_t> mac;     // first MAC, most significant byte first; none: erased
  std::optional<uint64_t> mac2;    // second MAC (index-sector classes)
  OlderProtection protection = OlderProtection::Off;
  bool oldFirmware = true;                    // the flash starts with an earlier firmware in it
  std::optional<uint32_t> stuckByte;          // a flash byte whose bit 0 cannot be erased
  unsigned eraseMs = 300;                     // processing time of a flash erase (counted when the bench models time)
  std::vector<OlderProgramImage> extensions;  // known extensions; empty: the class's layout
};

class OlderChip : public SimBoard {
 public:
  enum class Mode { Rom, Extension, RamProgram };

  explicit OlderChip(OlderChipConfig config);

  std::string Describe() const override;

  // --- inspection and set-up for tests (any thread) ---
  const OlderChipConfig& Config() const { return config_; }
  uint32_t ChipClass() const { return config_.chipId & kOlderClassMask; }
  bool HasIndexSector() const;
  bool LittleEndian() const { return ChipClass() == kClassVX735x; }
  uint32_t RamBase() const;
  uint32_t RamSize() const;
  uint32_t FlashSize() const;
  std::vector<uint8_t> Ram() const;
  Mode CurrentMode() const;
  int ExtensionStarts() const;   // how often an extension was started
  int EepromErases() const;      // EEPROM erases carried out
  int LastEraseAllFlag() const;  // the flag of the last EEPROM erase, -1 for none
  int FlashType() const;         // flash type of the last select, -1 for none since restart
  int PreSelectByte() const;     // last pre-select byte, -1 for none
  int FlashStatusRegister() const;
  int BadFrames() const;  // frames dropped for a wrong checksum
  // Overwrites one 32-bit unit of an index entry (in the chip's byte order), e.g. to
  // make the three copies of an entry disagree.
  void SetIndexUnit(unsigned sector, unsigned entry, unsigned unit, uint32_t value);
  // Writes bytes into the flash as they stand (no erase semantics).
  void PokeFlash(uint32_t address, const std::vector<uint8_t>& bytes);

 protected:
  unsigned OpeningBaud() const override { return 38400; }
  void OnRestart() override;
  long FrameLength(const uint8_t* data, size_t count) const override;
  void HandleFrame(const uint8_t* frame, size_t length, BoardReply* reply) override;
  int FrameType(const std::vector<uint8_t>& frame) const override;
  std::vector<uint8_t> FlashLocked() const override { return flash_; }
  std::vector<uint8_t> EepromLocked() const override { return eeprom_; }
  size_t ReplyHeaderLength() const override { return 1; }
  bool SpoilLength(std::vector<uint8_t>* reply) const override;

 private:
  struct Region;

  void Dispatch(uint8_t type, const uint8_t* payload, size_t size, BoardReply* reply);
  void ChipIdRead(size_t size, BoardReply* reply);
  void MemRead(const uint8_t* payload, size_t size, BoardReply* reply);
  void MemWrite(const uint8_t* payload, size_t size, BoardReply* reply);
  void Execute(const uint8_t* payload, size_t size, BoardReply* reply);
  void SetBaud(const uint8_t* payload, size_t size, BoardReply* reply);
  void FlashErase(size_t size, BoardReply* reply);
  void FlashRead(const uint8_t* payload, size_t size, BoardReply* reply);
  void FlashWrite(const uint8_t* payload, size_t size, BoardReply* reply);
  void EepromErase(const uint8_t* payload, size_t size, BoardReply* reply);

  bool ReadMemory(uint32_t address, uint32_t count, std::vector<uint8_t>* out) const;
  uint32_t RomEntry() const;
  bool ExtensionLoaded(uint32_t entry) const;
  void StoreWord(std::vector<uint8_t>& memory, size_t offset, uint32_t value) const;
  void WriteIndexEntry(unsigned sector, unsigned entry, uint32_t value);

  const OlderChipConfig config_;
  std::vector<uint8_t> rom_;
  std::vector<uint8_t> ram_;
  std::vector<bool> ramWritten_;  // bytes written since the last restart
  std::vector<uint8_t> index_;
  std::vector<uint8_t> flash_;
  std::vector<uint8_t> eeprom_;
  Mode mode_ = Mode::Rom;
  int extensionStarts_ = 0;
  int eepromErases_ = 0;
  int lastEraseAll_ = -1;
  int flashType_ = -1;
  int preSelect_ = -1;
  int flashStatus_ = 0;
  int badFrames_ = 0;
};

}  // namespace vxsim
