#include "usbsim/FtdiBridge.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "sim/SimBench.h"

namespace vxusb {
namespace {

// Vendor requests of the FTDI protocol.
constexpr uint8_t kReset = 0x00;
constexpr uint8_t kModemCtrl = 0x01;
constexpr uint8_t kFlowCtrl = 0x02;
constexpr uint8_t kSetBaud = 0x03;
constexpr uint8_t kSetData = 0x04;
constexpr uint8_t kPollModemStatus = 0x05;
constexpr uint8_t kSetEventChar = 0x06;
constexpr uint8_t kSetErrorChar = 0x07;
constexpr uint8_t kSetLatency = 0x09;
constexpr uint8_t kGetLatency = 0x0A;
constexpr uint8_t kSetBitMode = 0x0B;
constexpr uint8_t kReadPins = 0x0C;
constexpr uint8_t kReadEeprom = 0x90;
constexpr uint8_t kWriteEeprom = 0x91;
constexpr uint8_t kEraseEeprom = 0x92;

constexpr uint8_t kCbusBitBang = 0x20;
// The FT232R's CBUS function numbers in its EEPROM, and its factory functions: CBUS0
// TXLED#, CBUS1 RXLED#, CBUS2 TXDEN, CBUS3 PWREN#, CBUS4 SLEEP#.
constexpr uint8_t kCbusTxden = 0x00;
constexpr uint8_t kCbusPwren = 0x01;
constexpr uint8_t kCbusRxLed = 0x02;
constexpr uint8_t kCbusTxLed = 0x03;
constexpr uint8_t kCbusSleep = 0x05;
constexpr uint8_t kCbusIoMode = 0x0A;

// The two status bytes that lead every bulk IN packet: modem status (CTS, DSR set, the
// low nibble 1 as the FT232R sends it) and line status (transmitter empty).
constexpr uint8_t kModemStatus = 0x31;
constexpr uint8_t kLineStatus = 0x60;

constexpr const char* kManufacturer = "FTDI";
constexpr const char* kProduct = "FT232R USB UART";

// The standard rates a UART can be set to; a decoded rate within 3 % of one of them is
// heard as that rate, as a real UART on the board would.
constexpr unsigned kRates[] = {300,    600,    1200,   2400,   4800,   9600,   19200,   38400,   57600,  76800,
                               115200, 230400, 250000, 460800, 500000, 921600, 1000000, 2000000, 3000000};

void PutStringDescriptor(std::vector<uint8_t>& out, const std::string& text) {
  out.push_back(static_cast<uint8_t>(2 + 2 * text.size()));
  out.push_back(0x03);
  for (char c : text) {
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(0);
  }
}

}  // namespace

FtdiBridge::FtdiBridge(int deviceIndex, BridgeOptions options)
    : deviceIndex_(deviceIndex), options_(std::move(options)) {
  BuildEeprom();
  cbusIoMask_ = CbusIoMaskLocked();
  FtDriver& bench = vxsim::Bench::Instance().Driver();
  if (bench.Open(deviceIndex_, &handle_) != FT_OK) handle_ = nullptr;
  if (handle_) {
    bench.SetTimeouts(handle_, 0, 0);  // bulk IN takes what has arrived, never waits
    bench.SetBitMode(handle_, 0, 0);   // after power-up every CBUS pin is an input
  }
}

FtdiBridge::~FtdiBridge() {
  if (handle_) vxsim::Bench::Instance().Driver().Close(handle_);
}

// The FT232R EEPROM as libftdi1 and FTDI's tools lay it out: ids, power, string
// descriptors, the CBUS functions at 0x14..0x16 and the checksum in the last word.
void FtdiBridge::BuildEeprom() {
  uint8_t* e = eeprom_;
  std::memset(e, 0, kEepromBytes);
  e[0x01] = 0x40;  // the FT232R keeps bit 6 set (its endpoint size)
  e[0x02] = kFtdiVendor & 0xFF;
  e[0x03] = kFtdiVendor >> 8;
  e[0x04] = options_.product & 0xFF;
  e[0x05] = options_.product >> 8;
  e[0x06] = options_.release & 0xFF;  // release 0x0600: FT232R
  e[0x07] = options_.release >> 8;
  e[0x08] = 0xA0;  // bus powered, remote wake-up
  e[0x09] = 0x2D;  // 90 mA
  e[0x0A] = 0x08;  // serial number string in use
  e[0x0C] = 0x00;
  e[0x0D] = 0x02;  // USB 2.0
  size_t at = 0x18;
  const std::string strings[] = {kManufacturer, kProduct, options_.serial};
  for (int i = 0; i < 3; ++i) {
    std::vector<uint8_t> descriptor;
    PutStringDescriptor(descriptor, strings[i]);
    if (at + descriptor.size() > kEepromBytes - 2) break;
    e[0x0E + 2 * i] = static_cast<uint8_t>(0x80 | at);
    e[0x0F + 2 * i] = static_cast<uint8_t>(descriptor.size());
    std::memcpy(e + at, descriptor.data(), descriptor.size());
    at += descriptor.size();
  }
  const uint8_t cbus2 = options_.cbusIo ? kCbusIoMode : kCbusTxden;
  const uint8_t cbus3 = options_.cbusIo ? kCbusIoMode : kCbusPwren;
  e[0x14] = static_cast<uint8_t>(kCbusTxLed | kCbusRxLed << 4);
  e[0x15] = static_cast<uint8_t>(cbus2 | cbus3 << 4);
  e[0x16] = kCbusSleep;
  uint16_t checksum = 0xAAAA;
  for (size_t i = 0; i < kEepromBytes / 2 - 1; ++i) {
    checksum ^= static_cast<uint16_t>(e[2 * i] | e[2 * i + 1] << 8);
    checksum = static_cast<uint16_t>(checksum << 1 | checksum >> 15);
  }
  if (options_.damagedEeprom) checksum = static_cast<uint16_t>(~checksum);
  e[kEepromBytes - 2] = checksum & 0xFF;
  e[kEepromBytes - 1] = checksum >> 8;
}

std::vector<uint8_t> FtdiBridge::Descriptors() const {
  const auto lo = [](uint16_t v) { return static_cast<uint8_t>(v & 0xFF); };
  const auto hi = [](uint16_t v) { return static_cast<uint8_t>(v >> 8); };
  return {// device: USB 2.0, max packet 8 on endpoint 0, 0403:6001, release 0x0600, strings 1 2 3
          0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x08, 0x03, 0x04, lo(options_.product), hi(options_.product),
          lo(options_.release), hi(options_.release), 0x01, 0x02, 0x03, 0x01,
          // configuration 1: one interface, bus powered, 90 mA
          0x09, 0x02, 0x20, 0x00, 0x01, 0x01, 0x00, 0xA0, 0x2D,
          // interface 0: two endpoints, vendor specific
          0x09, 0x04, 0x00, 0x00, 0x02, 0xFF, 0xFF, 0xFF, 0x02,
          // endpoint 0x81 bulk IN, 64 bytes; endpoint 0x02 bulk OUT, 64 bytes
          0x07, 0x05, 0x81, 0x02, 0x40, 0x00, 0x00, 0x07, 0x05, 0x02, 0x02, 0x40, 0x00, 0x00};
}

void FtdiBridge::PowerCycle() {
  std::lock_guard lock(mutex_);
  cbusIoMask_ = CbusIoMaskLocked();
  bitMode_ = 0;
  bitValue_ = 0;
  if (handle_) vxsim::Bench::Instance().Driver().SetBitMode(handle_, 0, 0);
}

bool FtdiBridge::Plugged() const { return handle_ && vxsim::Bench::Instance().Plugged(deviceIndex_); }

uint8_t FtdiBridge::CbusIoMaskLocked() const {
  uint8_t mask = 0;
  const uint8_t functions[4] = {static_cast<uint8_t>(eeprom_[0x14] & 0x0F), static_cast<uint8_t>(eeprom_[0x14] >> 4),
                                static_cast<uint8_t>(eeprom_[0x15] & 0x0F), static_cast<uint8_t>(eeprom_[0x15] >> 4)};
  for (int pin = 0; pin < 4; ++pin)
    if (functions[pin] == kCbusIoMode) mask |= static_cast<uint8_t>(1u << pin);
  return mask;
}

// The divisor as the FT232R reads it: bits 0-13 the integer part, bits 14-15 of the value
// and bit 0 of the index the fraction in eighths (coded 0, 1/2, 1/4, 1/8, 3/8, 5/8, 3/4,
// 7/8); 0 means 3 MBd and 1 means 2 MBd.
unsigned FtdiDecodeBaud(uint16_t value, uint16_t index) {
  static constexpr unsigned kEighths[8] = {0, 4, 2, 1, 3, 5, 6, 7};
  const unsigned code = (value >> 14) | ((index & 1u) << 2);
  const unsigned integer = value & 0x3FFF;
  if (integer == 0 && code == 0) return 3000000;
  if (integer == 1 && code == 0) return 2000000;
  const double divisor = integer + kEighths[code] / 8.0;
  return static_cast<unsigned>(std::lround(3000000.0 / divisor));
}

unsigned FtdiBridge::BoardBaud(unsigned decoded) const {
  for (unsigned rate : kRates)
    if (std::abs(static_cast<double>(decoded) - rate) <= 0.03 * rate) return rate;
  return decoded;
}

ControlResult FtdiBridge::Control(const uint8_t (&setup)[8], const uint8_t* outData, size_t outLength) {
  std::lock_guard lock(mutex_);
  ++requests_;
  if (!Plugged()) return {-ENODEV, {}};
  const uint8_t type = setup[0] & 0x60;
  if (type == 0x40) return Vendor(setup, outData, outLength);
  if (type == 0x00) return Standard(setup);
  return {-EPIPE, {}};
}

ControlResult FtdiBridge::Standard(const uint8_t (&setup)[8]) {
  const uint8_t request = setup[1];
  const uint16_t value = static_cast<uint16_t>(setup[2] | setup[3] << 8);
  const uint16_t length = static_cast<uint16_t>(setup[6] | setup[7] << 8);
  ControlResult r;
  if (request == 0x06) {  // GET_DESCRIPTOR
    const uint8_t kind = value >> 8;
    const uint8_t index = value & 0xFF;
    const std::vector<uint8_t> all = Descriptors();
    if (kind == 0x01) {
      r.data.assign(all.begin(), all.begin() + 18);
    } else if (kind == 0x02) {
      r.data.assign(all.begin() + 18, all.end());
    } else if (kind == 0x03 && index == 0) {
      r.data = {0x04, 0x03, 0x09, 0x04};  // English (United States)
    } else if (kind == 0x03 && index <= 3) {
      const std::string strings[] = {kManufacturer, kProduct, options_.serial};
      PutStringDescriptor(r.data, strings[index - 1]);
    } else {
      return {-EPIPE, {}};
    }
  } else if (request == 0x08) {  // GET_CONFIGURATION
    r.data = {0x01};
  } else if (request == 0x00) {  // GET_STATUS
    r.data = {0x00, 0x00};
  } else if (request == 0x09 || request == 0x0B || request == 0x01 || request == 0x03) {
    // SET_CONFIGURATION, SET_INTERFACE, CLEAR/SET_FEATURE: nothing to change here
  } else {
    return {-EPIPE, {}};
  }
  if (r.data.size() > length) r.data.resize(length);
  return r;
}

ControlResult FtdiBridge::Vendor(const uint8_t (&setup)[8], const uint8_t* outData, size_t outLength) {
  (void)outData;
  (void)outLength;
  FtDriver& bench = vxsim::Bench::Instance().Driver();
  const uint8_t request = setup[1];
  const uint16_t value = static_cast<uint16_t>(setup[2] | setup[3] << 8);
  const uint16_t index = static_cast<uint16_t>(setup[4] | setup[5] << 8);
  ControlResult r;
  switch (request) {
    case kReset:
      // 0 resets the UART, 1 flushes what waits to go to the board, 2 what waits to go
      // to the host.
      if (value == 0 || value == 2) bench.Purge(handle_, FT_PURGE_RX);
      break;
    case kModemCtrl:
    case kSetData:
    case kSetEventChar:
    case kSetErrorChar:
      break;
    case kFlowCtrl:
      flowControl_ = index & 0xFF00;
      break;
    case kSetBaud: {
      const unsigned decoded = FtdiDecodeBaud(value, index);
      baud_ = BoardBaud(decoded);
      if (bench.SetBaudRate(handle_, baud_) != FT_OK) return {-EPIPE, {}};
      break;
    }
    case kPollModemStatus:
      r.data = {kModemStatus, kLineStatus};
      break;
    case kSetLatency:
      if ((value & 0xFF) == 0) return {-EPIPE, {}};
      latencyMs_ = static_cast<uint8_t>(value & 0xFF);
      break;
    case kGetLatency:
      r.data = {latencyMs_};
      break;
    case kSetBitMode: {
      bitMode_ = static_cast<uint8_t>(value >> 8);
      bitValue_ = static_cast<uint8_t>(value & 0xFF);
      // Only the pins the EEPROM makes I/O pins follow the value; the others keep their
      // function and read as inputs (pulled high on the board).
      uint8_t lines = bitValue_;
      if (bitMode_ == kCbusBitBang) {
        const uint8_t io = cbusIoMask_;
        const uint8_t outputs = static_cast<uint8_t>((bitValue_ >> 4) & io);
        lines = static_cast<uint8_t>(outputs << 4 | (bitValue_ & outputs));
      }
      bench.SetBitMode(handle_, lines, bitMode_);
      break;
    }
    case kReadPins: {
      uint8_t pins = 0x0F;  // inputs float high
      if (bitMode_ == kCbusBitBang) {
        const uint8_t outputs = static_cast<uint8_t>((bitValue_ >> 4) & cbusIoMask_);
        pins = static_cast<uint8_t>((pins & ~outputs) | (bitValue_ & outputs));
      }
      r.data = {pins};
      break;
    }
    case kReadEeprom: {
      const size_t word = index % (kEepromBytes / 2);  // the internal EEPROM repeats
      r.data = {eeprom_[2 * word], eeprom_[2 * word + 1]};
      break;
    }
    case kWriteEeprom: {
      const size_t word = index % (kEepromBytes / 2);
      eeprom_[2 * word] = value & 0xFF;
      eeprom_[2 * word + 1] = value >> 8;
      break;
    }
    case kEraseEeprom:
      std::memset(eeprom_, 0xFF, kEepromBytes);
      break;
    default:
      return {-EPIPE, {}};
  }
  const uint16_t length = static_cast<uint16_t>(setup[6] | setup[7] << 8);
  if (r.data.size() > length) r.data.resize(length);
  return r;
}

int FtdiBridge::BulkOut(const uint8_t* data, size_t length) {
  std::lock_guard lock(mutex_);
  ++requests_;
  if (!Plugged()) return -ENODEV;
  unsigned written = 0;
  if (vxsim::Bench::Instance().Driver().Write(handle_, data, static_cast<unsigned>(length), &written) != FT_OK)
    return Plugged() ? -EIO : -ENODEV;
  return static_cast<int>(written);
}

int FtdiBridge::BulkIn(uint8_t* buffer, size_t capacity) {
  std::lock_guard lock(mutex_);
  ++requests_;
  if (!Plugged()) return -ENODEV;
  if (capacity < 2) return -EOVERFLOW;
  const size_t packets = (capacity + kBulkPacketSize - 1) / kBulkPacketSize;
  size_t at = 0;
  for (size_t p = 0; p < packets && capacity - at >= 2; ++p) {
    buffer[at] = kModemStatus;
    buffer[at + 1] = kLineStatus;
    const size_t room = std::min(kBulkPacketSize, capacity - at) - 2;
    unsigned got = 0;
    if (room > 0 &&
        vxsim::Bench::Instance().Driver().Read(handle_, buffer + at + 2, static_cast<unsigned>(room), &got) != FT_OK)
      return at > 0 ? static_cast<int>(at) : -ENODEV;
    at += 2 + got;
    if (got < room) break;  // a short packet ends the transfer
  }
  return static_cast<int>(at);
}

bool FtdiBridge::KernelDriverBound() const {
  std::lock_guard lock(mutex_);
  return kernelDriver_;
}

void FtdiBridge::DetachKernelDriver() {
  std::lock_guard lock(mutex_);
  kernelDriver_ = false;
}

void FtdiBridge::AttachKernelDriver() {
  std::lock_guard lock(mutex_);
  kernelDriver_ = true;
}

int FtdiBridge::ClaimInterface() {
  std::lock_guard lock(mutex_);
  ++requests_;
  if (!Plugged()) return -ENODEV;
  return kernelDriver_ ? -EBUSY : 0;
}

std::vector<uint8_t> FtdiBridge::Eeprom() const {
  std::lock_guard lock(mutex_);
  return std::vector<uint8_t>(eeprom_, eeprom_ + kEepromBytes);
}

unsigned long FtdiBridge::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::string FtdiBridge::Settings() const {
  std::lock_guard lock(mutex_);
  return options_.serial + ": " + std::to_string(baud_) + " Bd, latency " + std::to_string(latencyMs_) +
         " ms, flow control " + (flowControl_ ? "on" : "off") + ", " + std::to_string(requests_) + " requests" +
         (kernelDriver_ ? ", ftdi_sio bound" : ", ftdi_sio detached");
}

}  // namespace vxusb
