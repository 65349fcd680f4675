#pragma once
#include "link/FtDriver.h"

// Real cables through libftdi1: the FTDI bridges attached over USB, in CBUS bit-bang
// mode for the two target lines.
class LibFtdiDriver : public FtDriver {
 public:
  LibFtdiDriver();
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
  const char* BackendName() const override { return "libftdi1"; }
};
