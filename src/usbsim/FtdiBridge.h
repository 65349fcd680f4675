#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "link/FtDriver.h"

// A virtual FTDI USB-serial bridge (FT232R) as the USB host sees it: descriptors, the
// vendor control requests of the FTDI protocol, an EEPROM, and the two bulk endpoints.
// Behind it sits one cable of the simulated bench (vxsim::Bench), which carries the
// simulated board, its wire time and its faults; the bridge talks to that cable through
// the bench's driver, as the chip's UART and CBUS pins would.
//
// What the model does as the chip does:
//   - the baud divisor of request 0x03 is decoded the way the chip decodes it (3 MHz base
//     clock, an eighth-step fraction), so a divisor computed for the wrong speed reaches
//     the board as the wrong speed (a UART tolerates about 3 %);
//   - CBUS bit-bang (mode 0x20) moves only the pins that the EEPROM made I/O pins when
//     the bridge powered up: a changed EEPROM counts from the next power-up (PowerCycle);
//   - every bulk IN packet is at most 64 bytes and starts with the two modem-status
//     bytes; an IN transfer is answered at once with what has arrived, at least the two
//     status bytes, as the chip answers each latency period;
//   - a kernel driver (ftdi_sio) is bound until the host detaches it; a claim meanwhile is
//     refused with EBUSY;
//   - an unplugged cable fails every request with ENODEV.
namespace vxusb {

constexpr uint16_t kFtdiVendor = 0x0403;
constexpr uint16_t kFt232rProduct = 0x6001;
constexpr uint16_t kFtXProduct = 0x6015;
constexpr size_t kBulkPacketSize = 64;
constexpr size_t kEepromBytes = 128;  // the FT232R's internal EEPROM

struct BridgeOptions {
  std::string serial;
  bool cbusIo = true;          // the EEPROM makes CBUS2 and CBUS3 I/O pins (a prepared cable)
  bool damagedEeprom = false;  // the EEPROM's checksum does not match its contents
  // Another chip as far as the descriptors tell (an FT-X: 0x6015, release 0x1000); the
  // EEPROM model stays the FT232R's.
  uint16_t product = kFt232rProduct;
  uint16_t release = 0x0600;
};

// The speed an FT232R runs at for the divisor of a set-baud-rate request.
unsigned FtdiDecodeBaud(uint16_t value, uint16_t index);

// Result of a control request: the bytes of an IN request, or a negative errno.
struct ControlResult {
  int status = 0;  // 0, or -EPIPE (stall), -ENODEV (unplugged)
  std::vector<uint8_t> data;
};

class FtdiBridge {
 public:
  // deviceIndex: the bench cable behind this bridge.
  FtdiBridge(int deviceIndex, BridgeOptions options);
  ~FtdiBridge();
  FtdiBridge(const FtdiBridge&) = delete;
  FtdiBridge& operator=(const FtdiBridge&) = delete;

  // The descriptors blob of the device's sysfs node: device, configuration, interface,
  // endpoints 0x81 and 0x02.
  std::vector<uint8_t> Descriptors() const;
  const std::string& Serial() const { return options_.serial; }
  uint16_t Product() const { return options_.product; }
  uint16_t Release() const { return options_.release; }

  // A control transfer: the 8-byte setup packet and, for an OUT request, its data.
  ControlResult Control(const uint8_t (&setup)[8], const uint8_t* outData, size_t outLength);
  // Bulk OUT (endpoint 0x02): bytes for the UART. Negative errno on failure.
  int BulkOut(const uint8_t* data, size_t length);
  // Bulk IN (endpoint 0x81) into a buffer of `capacity` bytes: packets of at most 64
  // bytes, each led by the two status bytes. Returns the length, or a negative errno.
  int BulkIn(uint8_t* buffer, size_t capacity);

  // The kernel driver binding: GETDRIVER, disconnect, connect, claim.
  bool KernelDriverBound() const;
  void DetachKernelDriver();
  void AttachKernelDriver();
  int ClaimInterface();  // 0, or -EBUSY while the kernel driver is bound

  bool Plugged() const;
  // Power off and on (the cable re-plugged): the CBUS functions are loaded from the EEPROM.
  void PowerCycle();

  // The EEPROM as 64 little-endian words (for tests of cable preparation).
  std::vector<uint8_t> Eeprom() const;
  // Counters for the benchmark: control and bulk requests served.
  unsigned long Requests() const;
  // The settings the host left in the bridge, for the run's statistics.
  std::string Settings() const;

 private:
  ControlResult Vendor(const uint8_t (&setup)[8], const uint8_t* outData, size_t outLength);
  ControlResult Standard(const uint8_t (&setup)[8]);
  void BuildEeprom();
  uint8_t CbusIoMaskLocked() const;
  unsigned BoardBaud(unsigned decoded) const;

  const int deviceIndex_;
  const BridgeOptions options_;
  mutable std::mutex mutex_;
  FtHandle handle_ = nullptr;  // the bench cable, opened for the bridge's whole life
  uint8_t eeprom_[kEepromBytes] = {};
  uint8_t cbusIoMask_ = 0;  // the I/O pins among CBUS0..3 since the last power-up
  bool kernelDriver_ = true;
  uint8_t latencyMs_ = 16;
  uint8_t bitMode_ = 0;
  uint8_t bitValue_ = 0;
  uint16_t flowControl_ = 0;
  unsigned baud_ = 9600;
  unsigned long requests_ = 0;
};

}  // namespace vxusb
