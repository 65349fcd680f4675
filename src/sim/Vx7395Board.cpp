/*
 * Answers the requests of a chip's serial ROM loader from memory images held in RAM. The base
 * class cuts the host's bytes into frames with FrameLength and passes each one to HandleFrame,
 * which checks the CRC, lets Dispatch carry out the request and wraps the resulting status and
 * data in a reply. Work on memory needs a fixed order: unlock stage 0, unlock stage 1 with the
 * key, open a memory, then erase, check, read or program a range. The lock level and the open
 * memory last until a restart into the loader, while the memory contents survive it. The hooks run
 * with the board's lock held, so Preload and the inspection functions here take that lock but the
 * hooks must not.
 */
#include "sim/Vx7395Board.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "util/Crc32.h"
#include "util/Format.h"

namespace vxsim {

namespace {

// Request types of the ROM loader; each reply type is the request type plus one.
enum : uint8_t {
  kReset = 0x14,
  kSetBaud = 0x27,
  kDeviceInfo = 0x32,
  kOpenMemory = 0x40,
  kEraseMemory = 0x42,
  kBlankCheck = 0x44,
  kReadMemory = 0x46,
  kProgramMemory = 0x48,
  kCloseMemory = 0x4A,
  kMemoryInfo = 0x4C,
  kUnlock = 0x4E,
};

constexpr size_t kFrameOverhead = 8;         // flags, length (2), type, CRC (4)
constexpr size_t kMaxRequestPayload = 1023;  // header and data stay below 1 024 bytes
constexpr size_t kMaxReplyFrame = 1024;      // what the host's reply buffer holds
// The extra byte is the reply's status, so one read returns at most 1024 - 8 - 1 = 1015 bytes.
constexpr size_t kMaxReadLength = kMaxReplyFrame - kFrameOverhead - 1;
constexpr unsigned kMinBaud = 1200;
constexpr unsigned kMaxBaud = 3000000;
constexpr uint8_t kConfigAccess = 0x01;  // the configuration page is read-only
constexpr uint8_t kReadRight = 0x01;
// Any one of these three bits is enough both to erase and to program.
constexpr uint8_t kWriteRights = 0x0E;

// Fields inside a payload are little-endian, unlike the frame's length and CRC. Each byte is
// widened before its shift, because a promoted int could overflow at << 24.
uint32_t LittleEndian32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void PutLittleEndian32(std::vector<uint8_t>* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A memory description: id, base address, size, sector size (32-bit little-endian),
// type, access byte, then the name. The host reads the size at 5..8 and access at 14.
std::vector<uint8_t> MemoryDescription(uint8_t id, uint32_t base, uint32_t size, uint32_t sector, uint8_t type,
                                       uint8_t access, const char* name) {
  std::vector<uint8_t> d;
  d.push_back(id);
  PutLittleEndian32(&d, base);
  PutLittleEndian32(&d, size);
  PutLittleEndian32(&d, sector);
  d.push_back(type);
  d.push_back(access);
  const size_t nameLength = std::strlen(name);
  // The name has a length byte and no terminator. The fixed part is 16 bytes, so "FLASH" makes a
  // description of 21.
  d.push_back(static_cast<uint8_t>(nameLength));
  d.insert(d.end(), name, name + nameLength);
  return d;
}

// Digits are read in pairs, so `digits` must be even. On failure `bytes` may hold the pairs read
// so far.
bool ParseHex(const std::string& text, size_t digits, std::vector<uint8_t>* bytes) {
  if (text.size() != digits) return false;
  bytes->clear();
  for (size_t i = 0; i < digits; i += 2) {
    // stoul alone would accept a sign or a space inside a pair. The casts matter because isxdigit
    // is undefined for negative char values.
    if (!std::isxdigit(static_cast<unsigned char>(text[i])) || !std::isxdigit(static_cast<unsigned char>(text[i + 1])))
      return false;
    bytes->push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
  }
  return true;
}

bool ParseNumber(const std::string& text, uint64_t max, uint64_t* value) {
  if (text.empty()) return false;
  size_t used = 0;
  unsigned long long v = 0;
  try {
    // Base 0 lets the prefix choose: "0x10" is 16 and "010" is 8. Text without a number and values
    // too large for the type throw, and both count as a failed parse.
    v = std::stoull(text, &used, 0);
  } catch (...) {
    return false;
  }
  // Trailing text such as "12k" leaves characters unused. stoull accepts a minus sign and wraps
  // the value, so the sign is refused here.
  if (used != text.size() || text[0] == '-' || v > max) return false;
  *value = v;
  return true;
}

}  // namespace

// Flash and EEPROM share one array indexed by the chip's address, so the flash size must not
// exceed kEepromBase. All cells start erased at 0xFF.
Vx7395Board::Vx7395Board(const Vx7395Settings& settings)
    : settings_(settings), memory0_(kEepromBase + kEepromSize, 0xFF), config_(kConfigSize, 0xFF) {
  // The configuration page holds the MAC least significant byte first, the reverse of the order in
  // the mac= option and in Describe.
  for (int i = 0; i < 8; ++i) config_[kMacAddress - kConfigBase + i] = static_cast<uint8_t>(settings_.mac >> (8 * i));
}

// Stops at the first bad option, returning null with *error filled in; on success *error is left
// untouched.
std::unique_ptr<SimBoard> Vx7395Board::FromOptions(const std::map<std::string, std::string>& options,
                                                   std::string* error) {
  Vx7395Settings s;
  for (const auto& [name, value] : options) {
    std::vector<uint8_t> bytes;
    uint64_t number = 0;
    if (name == "mac") {
      if (!ParseHex(value, 16, &bytes)) {
        *error = "mac= needs 16 hex digits, most significant byte first";
        return nullptr;
      }
      for (uint8_t b : bytes) s.mac = s.mac << 8 | b;
    } else if (name == "key") {
      if (!ParseHex(value, 32, &bytes)) {
        *error = "key= needs 32 hex digits";
        return nullptr;
      }
      std::copy(bytes.begin(), bytes.end(), s.key.begin());
    } else if (name == "flash") {
      // The upper limit keeps the flash from overlapping the EEPROM in the shared array.
      if (!ParseNumber(value, kEepromBase, &number) || number == 0) {
        *error = vx::Format("flash= needs a size from 1 to %u bytes", kEepromBase);
        return nullptr;
      }
      s.flashSize = static_cast<uint32_t>(number);
    } else if (name == "access") {
      if (!ParseNumber(value, 0xFF, &number)) {
        *error = "access= needs a byte value such as 0x0F";
        return nullptr;
      }
      s.flashAccess = static_cast<uint8_t>(number);
    } else if (name == "meminfo") {
      if (!ParseNumber(value, kFlashInfoLength, &number)) {
        *error = vx::Format("meminfo= needs a length from 0 to %zu bytes", kFlashInfoLength);
        return nullptr;
      }
      s.memInfoLength = static_cast<int>(number);
    } else if (name == "devinfo") {
      if (value == "nostatus") {
        s.devInfoNoStatus = true;
      } else if (!ParseNumber(value, kMaxReplyData, &number)) {
        *error = vx::Format("devinfo= needs a length from 0 to %zu bytes, or nostatus", kMaxReplyData);
        return nullptr;
      } else {
        s.devInfoLength = static_cast<int>(number);
      }
    } else if (name == "disturb") {
      if (!ParseNumber(value, kEepromBase - 1, &number)) {
        *error = vx::Format("disturb= needs a flash address below 0x%X", kEepromBase);
        return nullptr;
      }
      s.disturbAddress = static_cast<int64_t>(number);
    } else {
      *error = vx::Format("unknown option '%s' for vx7395", name.c_str());
      return nullptr;
    }
  }
  // This has to wait until the loop is done: the map yields "disturb" before "flash", so the final
  // flash size is not yet known when the address is parsed.
  if (s.disturbAddress >= static_cast<int64_t>(s.flashSize)) {
    *error = vx::Format("disturb= lies outside the flash of 0x%X bytes", s.flashSize);
    return nullptr;
  }
  return std::make_unique<Vx7395Board>(s);
}

std::string Vx7395Board::Describe() const {
  // The unlock key is a secret and never shown.
  std::string mac;
  for (int i = 7; i >= 0; --i)
    mac += vx::Format(i ? "%02X:" : "%02X", static_cast<unsigned>(settings_.mac >> (8 * i)) & 0xFF);
  std::string text = vx::Format("VX7395 MAC %s flash 0x%X access 0x%02X", mac.c_str(), settings_.flashSize,
                                static_cast<unsigned>(settings_.flashAccess));
  if (settings_.memInfoLength >= 0) text += vx::Format(" meminfo %d bytes", settings_.memInfoLength);
  if (settings_.devInfoNoStatus) text += " devinfo without status";
  if (settings_.devInfoLength >= 0) text += vx::Format(" devinfo %d bytes", settings_.devInfoLength);
  if (settings_.disturbAddress >= 0)
    text += vx::Format(" weak byte at 0x%X", static_cast<unsigned>(settings_.disturbAddress));
  return text;
}

bool Vx7395Board::Unlocked() const {
  std::lock_guard lock(BoardMutex());
  return unlockLevel_ >= 2;
}

int Vx7395Board::OpenMemoryId() const {
  std::lock_guard lock(BoardMutex());
  return openMemory_;
}

// Writes straight into the array, past the lock level, access rights and the rule that programming
// only clears bits. Bytes beyond the end of the EEPROM are dropped, and an address beyond it
// writes nothing.
void Vx7395Board::Preload(uint32_t address, const std::vector<uint8_t>& bytes) {
  std::lock_guard lock(BoardMutex());
  const size_t start = std::min<size_t>(address, memory0_.size());
  const size_t n = std::min(bytes.size(), memory0_.size() - start);
  std::copy_n(bytes.begin(), n, memory0_.begin() + static_cast<long>(start));
}

// Level 0 is locked, 1 means stage 0 was accepted, and 2 means the key matched. The speed is not
// touched here, since the base sets it just before this call.
void Vx7395Board::OnRestart() {
  unlockLevel_ = 0;
  openMemory_ = -1;
  openAccess_ = 0;
}

long Vx7395Board::FrameLength(const uint8_t* data, size_t count) const {
  // Two bytes or fewer always wait, even if the first is junk.
  if (count < 3) return 0;
  if (data[0] != 0) return -1;  // the flags byte of a request is always 0
  const size_t n = size_t{data[1]} << 8 | data[2];
  // The length counts the whole frame, so 8 to 1031 is valid. Zeros read at a wrong speed give
  // length 0 and are dropped one by one until two remain. If 00 00 08 follows, two more drops
  // bring the frame to the front.
  if (n < kFrameOverhead || n > kMaxRequestPayload + kFrameOverhead) return -1;
  return static_cast<long>(n);
}

int Vx7395Board::FrameType(const std::vector<uint8_t>& frame) const { return frame.size() > 3 ? frame[3] : -1; }

std::vector<uint8_t> Vx7395Board::FlashLocked() const {
  return std::vector<uint8_t>(memory0_.begin(), memory0_.begin() + settings_.flashSize);
}

std::vector<uint8_t> Vx7395Board::EepromLocked() const {
  return std::vector<uint8_t>(memory0_.begin() + kEepromBase, memory0_.end());
}

// FrameLength lets through no frame under 8 bytes, so the subtractions from `length` cannot go
// below zero. The CRC is big-endian and covers everything before it.
void Vx7395Board::HandleFrame(const uint8_t* frame, size_t length, BoardReply* reply) {
  const uint32_t received = uint32_t{frame[length - 4]} << 24 | uint32_t{frame[length - 3]} << 16 |
                            uint32_t{frame[length - 2]} << 8 | frame[length - 1];
  if (vx::Crc32(frame, length - 4) != received) return;  // a damaged request is ignored

  const uint8_t type = frame[3];
  std::vector<uint8_t> data;
  const uint8_t status = Dispatch(type, frame + 4, length - kFrameOverhead, &data, reply);
  // Only a successful request loses its status byte; a device info request with a bad length still
  // gets the ordinary error reply.
  if (type == kDeviceInfo && status == kVxOk && settings_.devInfoNoStatus) {
    // Header and CRC only: the frame carries neither a status byte nor data.
    reply->bytes = {0, 0, static_cast<uint8_t>(kFrameOverhead), static_cast<uint8_t>(type + 1)};
    const uint32_t crc = vx::Crc32(reply->bytes.data(), reply->bytes.size());
    for (int shift = 24; shift >= 0; shift -= 8) reply->bytes.push_back(static_cast<uint8_t>(crc >> shift));
    return;
  }

  // The one added byte is the status. A reset reply without data is thus 9 bytes long: 00 00 09
  // 15, the status and four CRC bytes.
  const size_t n = data.size() + kFrameOverhead + 1;
  std::vector<uint8_t>& out = reply->bytes;
  out = {0, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n), static_cast<uint8_t>(type + 1), status};
  out.insert(out.end(), data.begin(), data.end());
  const uint32_t crc = vx::Crc32(out.data(), out.size());
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(crc >> shift));
}

bool Vx7395Board::SpoilLength(std::vector<uint8_t>* reply) const {
  // A length beyond any reply buffer; the rest of the frame and then a steady stream follow.
  if (reply->size() >= 3) (*reply)[1] = (*reply)[2] = 0xFF;
  // True makes the base start the stream and skip this request's speed change or restart. Memory
  // changes are already made by then and stay.
  return true;
}

// Returns the status and fills `data` only on success. Length is checked before the lock level, so
// a malformed memory request gets kVxBadParameter even while locked. Reset, speed change and
// device info work without unlocking.
uint8_t Vx7395Board::Dispatch(uint8_t type, const uint8_t* p, size_t length, std::vector<uint8_t>* data,
                              BoardReply* reply) {
  switch (type) {
    case kReset:
      if (length != 0) return kVxBadParameter;
      // The base restarts the chip once the reply is queued, and the program-mode line then
      // decides whether it returns to the loader.
      reply->restartAfter = true;
      return kVxOk;

    case kSetBaud: {
      // The payload is 0x01 and then the speed: 115200 is 0x0001C200 and arrives as 01 00 C2 01
      // 00.
      if (length != 5 || p[0] != 0x01) return kVxBadParameter;
      const uint32_t baud = LittleEndian32(p + 1);
      if (baud < kMinBaud || baud > kMaxBaud || FaultsLocked().refuseBaud) return kVxBadParameter;
      reply->baudAfter = baud;  // the reply still goes out at the old speed
      return kVxOk;
    }

    case kDeviceInfo:
      if (length != 0) return kVxBadParameter;
      *data = {0x00, 0x00, 0x73, 0x95, 0x00, 0x01};  // chip 0x7395, ROM revision 1
      if (settings_.devInfoLength >= 0) {
        // A longer reply carries further fields; the model fills them with a count.
        const size_t n = static_cast<size_t>(settings_.devInfoLength);
        for (size_t i = data->size(); i < n; ++i) data->push_back(static_cast<uint8_t>(i));
        // The loop only lengthens, so this cuts shorter settings. Length 8 appends 06 07 to the
        // six bytes; length 3 leaves 00 00 73.
        data->resize(n);
      }
      return kVxOk;

    case kUnlock:
      if (length == 1 && p[0] == 0x00) {
        // max keeps a chip that is already unlocked at level 2 when stage 0 is repeated.
        unlockLevel_ = std::max(unlockLevel_, 1);
        return kVxOk;
      }
      if (length == 17 && p[0] == 0x01) {
        // A refused key leaves the level as it was, so a retry need not repeat stage 0.
        if (unlockLevel_ < 1 || !std::equal(settings_.key.begin(), settings_.key.end(), p + 1)) return kVxLocked;
        unlockLevel_ = 2;
        return kVxOk;
      }
      return kVxBadParameter;

    case kMemoryInfo:
      if (length != 1) return kVxBadParameter;
      if (unlockLevel_ < 2) return kVxLocked;
      if (p[0] == 0) {
        *data = MemoryDescription(0, 0, settings_.flashSize, 0x1000, 0x01, settings_.flashAccess, "FLASH");
        // A length of 10 keeps the size field at 5..8 but loses the access byte at 14.
        if (settings_.memInfoLength >= 0) data->resize(static_cast<size_t>(settings_.memInfoLength));
        return kVxOk;
      }
      if (p[0] == 3) {
        *data = MemoryDescription(3, kConfigBase, kConfigSize, kConfigSize, 0x03, kConfigAccess, "CONFIG");
        return kVxOk;
      }
      return kVxUnsupported;

    case kOpenMemory: {
      if (length != 2) return kVxBadParameter;
      if (unlockLevel_ < 2) return kVxLocked;
      uint8_t granted = 0;
      if (p[0] == 0)
        granted = settings_.flashAccess;
      else if (p[0] == 3)
        granted = kConfigAccess;
      else
        return kVxUnsupported;
      // Each requested bit must be granted, and at least one must be requested. With 0x03 granted,
      // 0x01 passes while 0x04 and 0x00 fail.
      if ((p[1] & ~granted) != 0 || p[1] == 0) return kVxBadParameter;
      // Opening replaces a memory that is still open; no close is needed first.
      openMemory_ = p[0];
      openAccess_ = p[1];
      return kVxOk;
    }

    case kCloseMemory:
      if (length != 1) return kVxBadParameter;
      if (unlockLevel_ < 2) return kVxLocked;
      if (openMemory_ < 0) return kVxNoMemoryOpen;
      openMemory_ = -1;
      openAccess_ = 0;
      return kVxOk;

    case kEraseMemory:
    case kBlankCheck:
    case kReadMemory:
    case kProgramMemory:
      return RangeCommand(type, p, length, data, reply);

    default:
      return kVxUnsupported;
  }
}

uint8_t Vx7395Board::RangeCommand(uint8_t type, const uint8_t* p, size_t length, std::vector<uint8_t>* data,
                                  BoardReply* reply) {
  // This comes first because the address at offset 2 and the count at offset 6 need ten bytes.
  // Only a program request carries data after them.
  if (length < 10 || (type != kProgramMemory && length != 10)) return kVxBadParameter;
  if (unlockLevel_ < 2) return kVxLocked;
  if (openMemory_ < 0) return kVxNoMemoryOpen;
  const uint32_t address = LittleEndian32(p + 2);
  const uint32_t count = LittleEndian32(p + 6);
  // Keeps the programming loop inside the frame: a payload of 26 bytes must state a count of 16.
  if (type == kProgramMemory && count != length - 10) return kVxBadParameter;
  if (type == kReadMemory && count > kMaxReadLength) return kVxBadParameter;
  // Checks the whole range at once, so the cases below index without further checks. A count of 0
  // can pass; it changes nothing and reads as blank.
  uint8_t* bytes = Locate(address, count);
  if (!bytes) return kVxOutOfRange;

  switch (type) {
    case kEraseMemory:
      // The rights asked for when opening count here, not all those the memory could grant.
      if ((openAccess_ & kWriteRights) == 0) return kVxWriteError;
      std::fill_n(bytes, count, uint8_t{0xFF});
      reply->slow = true;
      // Erasing 0x10000 bytes takes 1 + 16 = 17 ms. Exactly the given range is erased, without
      // rounding to sectors.
      reply->delayMs = 1 + count / 4096;
      return kVxOk;
    case kBlankCheck:
      reply->delayMs = count / 65536;
      return std::all_of(bytes, bytes + count, [](uint8_t b) { return b == 0xFF; }) ? kVxOk : kVxNotBlank;
    case kReadMemory:
      if ((openAccess_ & kReadRight) == 0) return kVxReadError;
      data->assign(bytes, bytes + count);
      return kVxOk;
    default: {  // program: flash cells can only go from 1 to 0
      if ((openAccess_ & kWriteRights) == 0) return kVxWriteError;
      const int64_t weak = openMemory_ == 0 ? settings_.disturbAddress : -1;
      bool disturbs = false;
      for (uint32_t i = 0; i < count; ++i) {
        const int64_t at = int64_t{address} + i;
        const uint8_t before = bytes[i];
        // Programming 0x3C over 0xF0 leaves 0x30; only an erase sets bits again.
        bytes[i] &= p[10 + i];
        // Cells of the weak byte's sector that really change disturb it.
        if (weak >= 0 && at != weak && at / kSectorSize == weak / kSectorSize && bytes[i] != before) disturbs = true;
      }
      // Clears bit 0 after the whole range is written, so it also holds when the range includes
      // the weak byte. Rewriting identical data changes no cell and disturbs nothing.
      if (disturbs) memory0_[static_cast<size_t>(weak)] &= 0xFE;
      return kVxOk;
    }
  }
}

// Returns a pointer good for `length` bytes, or null unless the range lies wholly in one region of
// the open memory. The caller makes sure that a memory is open.
uint8_t* Vx7395Board::Locate(uint32_t address, uint32_t length) {
  // The sum needs 64 bits: 0xFFFFFFF0 + 0x20 would wrap to 0x10 in 32 bits and pass as a flash
  // address.
  const uint64_t end = uint64_t{address} + length;
  if (openMemory_ == 0) {
    if (end <= settings_.flashSize) return memory0_.data() + address;
    // A range that starts in flash and ends in EEPROM fails both tests, even when the flash
    // reaches up to kEepromBase.
    if (address >= kEepromBase && end <= kEepromBase + kEepromSize) return memory0_.data() + address;
    return nullptr;
  }
  // Only ids 0 and 3 can be opened, so this is the configuration page, whose array starts at
  // kConfigBase rather than at address 0.
  if (address >= kConfigBase && end <= kConfigBase + kConfigSize) return config_.data() + (address - kConfigBase);
  return nullptr;
}

}  // namespace vxsim
