#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "link/FtDriver.h"

class FtdiApi;

// Real cables through libftdi1: the FTDI bridges attached over USB (vendor 0x0403;
// FT232R 0x6001, FT-X 0x6015, FT232H 0x6014), in CBUS bit-bang mode for the two target
// lines. The cables are numbered in the order of their USB location (bus, then hub
// ports), so that an index names the same socket for as long as nothing is re-plugged.
//
// Differences from the vendor's driver that callers may notice:
// - GetComPortNumber always gives -1: this platform has no COM ports.
// - Opening a cable also sets 8 data bits, no parity, one stop bit, since a cable keeps
//   whatever format a previous user of the tty driver left in it.
// - SetBitMode in CBUS bit-bang mode fails with FT_OTHER_ERROR when the cable's EEPROM
//   says that one of the CBUS pins chosen as an output is not an I/O pin (such a pin
//   would not move at all); the first such call reads the EEPROM once per open cable.
// - SetBaudRate sets the rate asked for also in CBUS bit-bang mode, where libftdi1 1.5
//   on its own would multiply it by four.
// - GetLibraryVersion gives libftdi1's version as 0x00MMmmuu (major, minor, micro).
class LibFtdiDriver : public FtDriver {
 public:
  LibFtdiDriver();  // the installed libftdi1
  explicit LibFtdiDriver(FtdiApi& api);
  ~LibFtdiDriver() override;

  FtStatus Open(int deviceIndex, FtHandle* handle) override;
  FtStatus Close(FtHandle handle) override;
  FtStatus ResetDevice(FtHandle handle) override;
  FtStatus Purge(FtHandle handle, unsigned mask) override;
  FtStatus SetBitMode(FtHandle handle, uint8_t value, uint8_t mode) override;
  FtStatus SetTimeouts(FtHandle handle, unsigned readTimeoutMs, unsigned writeTimeoutMs) override;
  FtStatus GetLatencyTimer(FtHandle handle, uint8_t* timerMs) override;
  FtStatus SetLatencyTimer(FtHandle handle, uint8_t timerMs) override;
  FtStatus SetUSBParameters(FtHandle handle, unsigned inTransferSize, unsigned outTransferSize) override;
  FtStatus SetBaudRate(FtHandle handle, unsigned baudRate) override;
  FtStatus Read(FtHandle handle, void* buffer, unsigned count, unsigned* received) override;
  FtStatus Write(FtHandle handle, const void* buffer, unsigned count, unsigned* written) override;
  FtStatus GetComPortNumber(FtHandle handle, long* comPortNumber) override;
  FtStatus GetLibraryVersion(unsigned* version) override;
  FtStatus CreateDeviceInfoList(unsigned* deviceCount) override;
  std::string DescribeCable(int deviceIndex) override;
  std::string CableSerial(int deviceIndex) override;
  std::string CableProblem(int deviceIndex) override;
  const char* BackendName() const override { return "libftdi1"; }
  bool AddUsbId(uint16_t vendor, uint16_t product, std::string* whyNot) override;
  FtStatus GetChip(FtHandle handle, FtChip* chip) override;
  FtStatus ReadEepromWord(FtHandle handle, unsigned word, uint16_t* value) override;
  FtStatus WriteEepromWord(FtHandle handle, unsigned word, uint16_t value) override;

 private:
  std::vector<UsbId> ExtraIds();

  struct Cable;
  Cable* Find(FtHandle handle);

  FtdiApi& api_;
  std::mutex mutex_;  // guards cables_ only; each cable is used by one thread at a time
  std::map<FtHandle, std::unique_ptr<Cable>> cables_;
  std::map<int, std::string> problems_;  // by device index, also guarded by mutex_
  std::vector<UsbId> extraIds_;          // cables with IDs of their own, also guarded by mutex_
};
