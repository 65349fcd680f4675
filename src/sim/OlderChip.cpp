#include "sim/OlderChip.h"

#include <algorithm>

#include "util/Format.h"

namespace vxsim {

namespace {

// Request types of the bootloader; every reply carries the request type plus one.
constexpr uint8_t kFlashPreSelect = 0x05;
constexpr uint8_t kFlashEraseChip = 0x07;
constexpr uint8_t kFlashBlockWrite = 0x09;
constexpr uint8_t kFlashBlockRead = 0x0B;
constexpr uint8_t kFlashStatusWrite = 0x0F;
constexpr uint8_t kMemWrite = 0x1D;
constexpr uint8_t kMemRead = 0x1F;
constexpr uint8_t kExecuteAt = 0x21;
constexpr uint8_t kSetBaudrate = 0x27;
constexpr uint8_t kFlashTypeSelect = 0x2C;
constexpr uint8_t kChipIdRead = 0x32;
constexpr uint8_t kEepromErase = 0x36;

constexpr size_t kMaxReplyData = 252;          // a frame's length byte counts at most 255
constexpr uint32_t kEepromByRom = 0x02000000;  // bit 25 of the second chip ID word
constexpr uint32_t kFlashChunkOfOldFirmware = 4096;

// The extension programs that the host carries for the index-sector classes: where
// their text lies in RAM and where they start. Without an image of its own, a chip
// takes a program that fills exactly this text and is started at this entry for its
// class's extension.
struct ExtensionLayout {
  uint32_t chipClass;
  uint32_t textAddress;
  uint32_t textLength;
  uint32_t entry;
};
constexpr ExtensionLayout kExtensionLayouts[] = {
    {kClassVX734x, 0x04000400, 3524, 0x04000524},
    {kClassVX7345, 0x04000400, 2812, 0x04000BE9},
    {kClassVX735x, 0x20000300, 5832, 0x20000300},
};

// The divisor gives 1 000 000 / divisor baud. A UART tolerates a couple of percent, so
// a rate that close to a usual one is taken as that rate (divisor 26 serves 38 400).
unsigned BaudForDivisor(unsigned divisor) {
  static constexpr unsigned kUsualRates[] = {1200,  2400,   4800,   9600,   14400,  19200,  28800,  38400,  57600,
                                             76800, 115200, 230400, 250000, 460800, 500000, 921600, 1000000};
  const unsigned rate = 1000000 / divisor;
  for (unsigned usual : kUsualRates) {
    const unsigned diff = rate > usual ? rate - usual : usual - rate;
    if (diff * 50 <= usual) return usual;  // within 2 %
  }
  return rate;
}

uint32_t Little32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

bool Inside(uint32_t address, uint32_t count, uint64_t base, uint64_t size) {
  return address >= base && uint64_t{address} + count <= base + size;
}

void MakeReply(BoardReply* reply, uint8_t requestType, uint8_t status, const uint8_t* data = nullptr,
               size_t count = 0) {
  auto& bytes = reply->bytes;
  bytes.clear();
  bytes.reserve(count + 4);
  bytes.push_back(static_cast<uint8_t>(count + 3));
  bytes.push_back(static_cast<uint8_t>(requestType + 1));
  bytes.push_back(status);
  if (count) bytes.insert(bytes.end(), data, data + count);
  uint8_t sum = 0;
  for (uint8_t b : bytes) sum ^= b;
  bytes.push_back(sum);
}

}  // namespace

OlderChip::OlderChip(OlderChipConfig config) : config_(std::move(config)) {
  rom_.assign(kOlderRomSize, 0);
  StoreWord(rom_, 4, config_.deviceIdWord);
  // The ROM keeps its version word where identification looks for it when the chip ID
  // reply carries only one word.
  if (LittleEndian())
    StoreWord(rom_, 0x44, config_.bootloaderVersion);
  else
    StoreWord(rom_, 0x62, config_.bootloaderVersion);

  ram_.assign(RamSize(), 0);
  ramWritten_.assign(RamSize(), false);

  flash_.assign(FlashSize(), 0xFF);
  if (config_.oldFirmware) {
    const size_t n = std::min<size_t>(flash_.size(), kFlashChunkOfOldFirmware);
    for (size_t i = 0; i < n; ++i) flash_[i] = static_cast<uint8_t>(i * 7 + 3);
  }

  if (HasIndexSector()) {
    index_.assign(kOlderIndexSectorSize, 0xFF);
    WriteIndexEntry(4, 0, 0xFFFFFFFF);
    // Sizes: flash code in bits 0-3 (0-2 on the VX734x class, whose bit 3 is left
    // unprogrammed), RAM code in bits 4-5, the other bits unprogrammed.
    uint32_t sizes = 0xFFFFFFC0u | (config_.ramCode & 3) << 4 | (config_.flashCode & 0xF);
    if (ChipClass() == kClassVX734x) sizes |= 0x8;
    WriteIndexEntry(5, 0, sizes);
    uint32_t configuration = 0xFFFFFFFF;
    switch (config_.protection) {
      case OlderProtection::Off:
        break;
      case OlderProtection::On:
      case OlderProtection::Full:
        configuration &= ~0x20u;
        break;
      case OlderProtection::Other:
        configuration &= ~0x30u;
        break;
    }
    WriteIndexEntry(5, 1, configuration);
    auto storeMac = [&](unsigned entry, const std::optional<uint64_t>& mac) {
      if (!mac) return;
      const size_t offset = 5 * 0x100 + entry * 0x10;
      StoreWord(index_, offset, static_cast<uint32_t>(*mac >> 32));
      StoreWord(index_, offset + 4, static_cast<uint32_t>(*mac));
    };
    storeMac(7, config_.mac);
    storeMac(8, config_.mac2);

    eeprom_.resize(kOlderEepromSize);
    for (size_t i = 0; i < eeprom_.size(); ++i) eeprom_[i] = static_cast<uint8_t>(i ^ 0x5A);
  } else if (config_.mac) {
    // The oldest chips keep their MAC in flash, most significant byte first.
    const uint32_t revision = config_.chipId & 0x0FC00000;
    const bool low = ChipClass() != kClassVX7322 || revision == 0x00C00000 || revision == 0x01000000;
    const size_t offset = low ? 0x10 : 0x30;
    for (int i = 0; i < 8 && offset + i < flash_.size(); ++i)
      flash_[offset + i] = static_cast<uint8_t>(*config_.mac >> (56 - 8 * i));
  }
}

std::string OlderChip::Describe() const {
  const std::optional<uint64_t>& mac = config_.mac ? config_.mac : config_.mac2;
  std::string text = config_.name + " MAC ";
  if (mac) {
    for (int i = 7; i >= 0; --i)
      text += vx::Format(i ? "%02X:" : "%02X", static_cast<unsigned>(*mac >> (8 * i)) & 0xFF);
  } else {
    text += "none";
  }
  return text + vx::Format(" flash 0x%X", FlashSize());
}

bool OlderChip::HasIndexSector() const {
  const uint32_t c = ChipClass();
  return c == kClassVX734x || c == kClassVX735x || c == kClassVX7345;
}

uint32_t OlderChip::RamBase() const { return LittleEndian() ? kOlderRamBaseLittle : kOlderRamBaseBig; }
uint32_t OlderChip::RamSize() const { return (config_.ramCode + 1) * 8192; }
uint32_t OlderChip::FlashSize() const { return (config_.flashCode + 1) * 32768; }
uint32_t OlderChip::RomEntry() const { return LittleEndian() ? 0xFFFFFFFF : 0x66; }

std::vector<uint8_t> OlderChip::Ram() const {
  std::lock_guard lock(BoardMutex());
  return ram_;
}
OlderChip::Mode OlderChip::CurrentMode() const {
  std::lock_guard lock(BoardMutex());
  return mode_;
}
int OlderChip::ExtensionStarts() const {
  std::lock_guard lock(BoardMutex());
  return extensionStarts_;
}
int OlderChip::EepromErases() const {
  std::lock_guard lock(BoardMutex());
  return eepromErases_;
}
int OlderChip::LastEraseAllFlag() const {
  std::lock_guard lock(BoardMutex());
  return lastEraseAll_;
}
int OlderChip::FlashType() const {
  std::lock_guard lock(BoardMutex());
  return flashType_;
}
int OlderChip::PreSelectByte() const {
  std::lock_guard lock(BoardMutex());
  return preSelect_;
}
int OlderChip::FlashStatusRegister() const {
  std::lock_guard lock(BoardMutex());
  return flashStatus_;
}
int OlderChip::BadFrames() const {
  std::lock_guard lock(BoardMutex());
  return badFrames_;
}

void OlderChip::SetIndexUnit(unsigned sector, unsigned entry, unsigned unit, uint32_t value) {
  std::lock_guard lock(BoardMutex());
  const size_t offset = size_t{sector} * 0x100 + size_t{entry} * 0x10 + size_t{unit} * 4;
  if (entry < 16 && unit < 4 && offset + 4 <= index_.size()) StoreWord(index_, offset, value);
}

void OlderChip::PokeFlash(uint32_t address, const std::vector<uint8_t>& bytes) {
  std::lock_guard lock(BoardMutex());
  for (size_t i = 0; i < bytes.size() && address + i < flash_.size(); ++i) flash_[address + i] = bytes[i];
}

void OlderChip::StoreWord(std::vector<uint8_t>& memory, size_t offset, uint32_t value) const {
  for (int i = 0; i < 4; ++i) {
    const int shift = LittleEndian() ? 8 * i : 24 - 8 * i;
    memory[offset + i] = static_cast<uint8_t>(value >> shift);
  }
}

// An index entry keeps its value three times (units 0 to 2); unit 3 is unprogrammed.
void OlderChip::WriteIndexEntry(unsigned sector, unsigned entry, uint32_t value) {
  const size_t offset = size_t{sector} * 0x100 + size_t{entry} * 0x10;
  for (int unit = 0; unit < 3; ++unit) StoreWord(index_, offset + 4 * unit, value);
}

void OlderChip::OnRestart() {
  // RAM is not trusted after a restart: a program must be loaded again before it runs.
  mode_ = Mode::Rom;
  std::fill(ramWritten_.begin(), ramWritten_.end(), false);
  flashType_ = -1;
  preSelect_ = -1;
}

long OlderChip::FrameLength(const uint8_t* data, size_t count) const {
  if (count == 0) return 0;
  // The length byte counts the type and the checksum at least.
  if (data[0] < 2) return -1;
  return long{data[0]} + 1;
}

bool OlderChip::SpoilLength(std::vector<uint8_t>* reply) const {
  // A length byte below 3 counts no status byte; the rest of the frame follows as it was.
  if (!reply->empty()) (*reply)[0] = 0x02;
  return false;
}

int OlderChip::FrameType(const std::vector<uint8_t>& frame) const { return frame.size() > 1 ? frame[1] : -1; }

void OlderChip::HandleFrame(const uint8_t* frame, size_t length, BoardReply* reply) {
  uint8_t sum = 0;
  for (size_t i = 0; i < length; ++i) sum ^= frame[i];
  if (sum != 0) {
    ++badFrames_;  // a damaged request is dropped without an answer
    return;
  }
  if (mode_ == Mode::RamProgram) return;  // a program of the host's runs: nobody listens
  Dispatch(frame[1], frame + 2, length - 3, reply);
}

void OlderChip::Dispatch(uint8_t type, const uint8_t* payload, size_t size, BoardReply* reply) {
  switch (type) {
    case kFlashPreSelect:
      if (size != 1) return MakeReply(reply, type, kOlderStatusBadRequest);
      preSelect_ = payload[0];
      return MakeReply(reply, type, kOlderStatusOk);
    case kFlashEraseChip:
      return FlashErase(size, reply);
    case kFlashBlockWrite:
      return FlashWrite(payload, size, reply);
    case kFlashBlockRead:
      return FlashRead(payload, size, reply);
    case kFlashStatusWrite:
      if (size != 1) return MakeReply(reply, type, kOlderStatusBadRequest);
      flashStatus_ = payload[0];
      return MakeReply(reply, type, kOlderStatusOk);
    case kMemWrite:
      return MemWrite(payload, size, reply);
    case kMemRead:
      return MemRead(payload, size, reply);
    case kExecuteAt:
      return Execute(payload, size, reply);
    case kSetBaudrate:
      return SetBaud(payload, size, reply);
    case kFlashTypeSelect:
      if (size != 5 || payload[1] || payload[2] || payload[3] || payload[4])
        return MakeReply(reply, type, kOlderStatusBadRequest);
      // Type 8 is the internal flash; 0 leaves the default device, which is the same.
      if (payload[0] != 0 && payload[0] != 8) return MakeReply(reply, type, kOlderStatusUnsupported);
      flashType_ = payload[0];
      return MakeReply(reply, type, kOlderStatusOk);
    case kChipIdRead:
      return ChipIdRead(size, reply);
    case kEepromErase:
      return EepromErase(payload, size, reply);
    default:
      return MakeReply(reply, type, kOlderStatusUnsupported);
  }
}

void OlderChip::ChipIdRead(size_t size, BoardReply* reply) {
  if (size != 0) return MakeReply(reply, kChipIdRead, kOlderStatusBadRequest);
  if (config_.idReplyBytes == 0) return MakeReply(reply, kChipIdRead, kOlderStatusUnsupported);
  uint8_t data[8];
  const uint32_t words[2] = {config_.chipId, config_.bootloaderVersion};
  for (int i = 0; i < 8; ++i) data[i] = static_cast<uint8_t>(words[i / 4] >> (24 - 8 * (i % 4)));
  MakeReply(reply, kChipIdRead, kOlderStatusOk, data, config_.idReplyBytes == 8 ? 8 : 4);
}

bool OlderChip::ReadMemory(uint32_t address, uint32_t count, std::vector<uint8_t>* out) const {
  const bool readBackRefused = config_.protection == OlderProtection::On || config_.protection == OlderProtection::Full;
  const std::vector<uint8_t>* memory = nullptr;
  uint32_t base = 0;
  std::vector<uint8_t> chipIdRegister;
  if (Inside(address, count, 0, rom_.size())) {
    memory = &rom_;
  } else if (Inside(address, count, RamBase(), ram_.size())) {
    if (readBackRefused) return false;
    memory = &ram_;
    base = RamBase();
  } else if (!index_.empty() && Inside(address, count, kOlderIndexSectorBase, index_.size())) {
    if (config_.protection == OlderProtection::Full) return false;
    memory = &index_;
    base = kOlderIndexSectorBase;
  } else if (Inside(address, count, kOlderChipIdRegister, 4)) {
    // The host reads this register before it knows the chip's byte order, as one
    // big-endian word; every class presents its ID that way.
    const uint32_t id = config_.chipId;
    chipIdRegister = {static_cast<uint8_t>(id >> 24), static_cast<uint8_t>(id >> 16), static_cast<uint8_t>(id >> 8),
                      static_cast<uint8_t>(id)};
    memory = &chipIdRegister;
    base = kOlderChipIdRegister;
  } else {
    return false;
  }
  const auto first = memory->begin() + (address - base);
  out->assign(first, first + count);
  return true;
}

void OlderChip::MemRead(const uint8_t* payload, size_t size, BoardReply* reply) {
  if (size != 6 || payload[5] != 0 || payload[4] > kMaxReplyData)
    return MakeReply(reply, kMemRead, kOlderStatusBadRequest);
  std::vector<uint8_t> data;
  if (!ReadMemory(Little32(payload), payload[4], &data)) return MakeReply(reply, kMemRead, kOlderStatusReadFault);
  MakeReply(reply, kMemRead, kOlderStatusOk, data.data(), data.size());
}

void OlderChip::MemWrite(const uint8_t* payload, size_t size, BoardReply* reply) {
  if (size < 4) return MakeReply(reply, kMemWrite, kOlderStatusBadRequest);
  const uint32_t address = Little32(payload);
  const uint32_t count = static_cast<uint32_t>(size - 4);
  // Only RAM can be written this way; ROM, index sector and registers refuse.
  if (!Inside(address, count, RamBase(), ram_.size())) return MakeReply(reply, kMemWrite, kOlderStatusWriteFault);
  const uint32_t offset = address - RamBase();
  std::copy(payload + 4, payload + size, ram_.begin() + offset);
  std::fill(ramWritten_.begin() + offset, ramWritten_.begin() + offset + count, true);
  reply->hostTimeoutMs = 250;
  MakeReply(reply, kMemWrite, kOlderStatusOk);
}

bool OlderChip::ExtensionLoaded(uint32_t entry) const {
  auto complete = [&](uint32_t textAddress, uint32_t textLength, const std::vector<uint8_t>* text) {
    if (!Inside(textAddress, textLength, RamBase(), ram_.size())) return false;
    const size_t offset = textAddress - RamBase();
    if (!std::all_of(ramWritten_.begin() + offset, ramWritten_.begin() + offset + textLength, [](bool w) { return w; }))
      return false;
    return !text || std::equal(text->begin(), text->end(), ram_.begin() + offset);
  };
  if (!config_.extensions.empty()) {
    for (const auto& image : config_.extensions)
      if (image.entry == entry && complete(image.textAddress, image.textLength, &image.text)) return true;
    return false;
  }
  for (const auto& layout : kExtensionLayouts)
    if (layout.chipClass == ChipClass() && layout.entry == entry &&
        complete(layout.textAddress, layout.textLength, nullptr))
      return true;
  return false;
}

void OlderChip::Execute(const uint8_t* payload, size_t size, BoardReply* reply) {
  if (size != 4) return MakeReply(reply, kExecuteAt, kOlderStatusBadRequest);
  const uint32_t address = Little32(payload);
  if (address == RomEntry()) {
    // Back into the ROM bootloader. The big-endian chips' ROM sets its UART up afresh
    // at the opening speed; the VX735x ROM keeps the speed in force.
    MakeReply(reply, kExecuteAt, kOlderStatusOk);
    mode_ = Mode::Rom;
    if (!LittleEndian()) reply->baudAfter = OpeningBaud();
    return;
  }
  if (!Inside(address, 1, RamBase(), ram_.size())) return MakeReply(reply, kExecuteAt, kOlderStatusBadRequest);
  // The chip answers, then jumps. A complete extension takes over the link; anything
  // else loaded in RAM is a program of the host's own that answers nothing.
  MakeReply(reply, kExecuteAt, kOlderStatusOk);
  if (ExtensionLoaded(address)) {
    mode_ = Mode::Extension;
    ++extensionStarts_;
  } else {
    mode_ = Mode::RamProgram;
  }
}

void OlderChip::SetBaud(const uint8_t* payload, size_t size, BoardReply* reply) {
  if (size != 1 || payload[0] == 0 || FaultsLocked().refuseBaud)
    return MakeReply(reply, kSetBaudrate, kOlderStatusBadRequest);
  MakeReply(reply, kSetBaudrate, kOlderStatusOk);
  reply->baudAfter = BaudForDivisor(payload[0]);
}

void OlderChip::FlashErase(size_t size, BoardReply* reply) {
  if (size != 0) return MakeReply(reply, kFlashEraseChip, kOlderStatusBadRequest);
  std::fill(flash_.begin(), flash_.end(), 0xFF);
  if (config_.stuckByte && *config_.stuckByte < flash_.size()) flash_[*config_.stuckByte] = 0xFE;
  reply->slow = true;
  reply->hostTimeoutMs = 10000;
  reply->delayMs = config_.eraseMs;
  MakeReply(reply, kFlashEraseChip, kOlderStatusOk);
}

void OlderChip::FlashRead(const uint8_t* payload, size_t size, BoardReply* reply) {
  if (size != 6 || payload[5] != 0 || payload[4] > kMaxReplyData)
    return MakeReply(reply, kFlashBlockRead, kOlderStatusBadRequest);
  const uint32_t address = Little32(payload);
  const uint32_t count = payload[4];
  if (config_.protection == OlderProtection::On || config_.protection == OlderProtection::Full ||
      !Inside(address, count, 0, flash_.size()))
    return MakeReply(reply, kFlashBlockRead, kOlderStatusReadFault);
  MakeReply(reply, kFlashBlockRead, kOlderStatusOk, flash_.data() + address, count);
}

void OlderChip::FlashWrite(const uint8_t* payload, size_t size, BoardReply* reply) {
  if (size < 4) return MakeReply(reply, kFlashBlockWrite, kOlderStatusBadRequest);
  const uint32_t address = Little32(payload);
  const uint32_t count = static_cast<uint32_t>(size - 4);
  if (!Inside(address, count, 0, flash_.size())) return MakeReply(reply, kFlashBlockWrite, kOlderStatusWriteFault);
  // Programming can only clear bits; an erase sets them again.
  for (uint32_t i = 0; i < count; ++i) flash_[address + i] &= payload[4 + i];
  MakeReply(reply, kFlashBlockWrite, kOlderStatusOk);
}

void OlderChip::EepromErase(const uint8_t* payload, size_t size, BoardReply* reply) {
  const bool offered =
      !eeprom_.empty() && (mode_ == Mode::Extension || (config_.bootloaderVersion & kEepromByRom) != 0);
  if (!offered) return MakeReply(reply, kEepromErase, kOlderStatusUnsupported);
  if (size != 1 || payload[0] > 1) return MakeReply(reply, kEepromErase, kOlderStatusBadRequest);
  std::fill(eeprom_.begin(), eeprom_.end(), 0xFF);
  ++eepromErases_;
  lastEraseAll_ = payload[0];
  reply->slow = true;
  reply->hostTimeoutMs = 1000;
  MakeReply(reply, kEepromErase, kOlderStatusOk);
}

}  // namespace vxsim
