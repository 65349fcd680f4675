#include "link/LibFtdiDriver.h"

// Placeholder until the libftdi1 backend lands: no cables are found.
LibFtdiDriver::LibFtdiDriver() = default;
LibFtdiDriver::~LibFtdiDriver() = default;
FtStatus LibFtdiDriver::Open(int, FtHandle*) { return FT_DEVICE_NOT_FOUND; }
FtStatus LibFtdiDriver::Close(FtHandle) { return FT_INVALID_HANDLE; }
FtStatus LibFtdiDriver::ResetDevice(FtHandle) { return FT_INVALID_HANDLE; }
FtStatus LibFtdiDriver::Purge(FtHandle, unsigned) { return FT_INVALID_HANDLE; }
FtStatus LibFtdiDriver::SetBitMode(FtHandle, uint8_t, uint8_t) { return FT_INVALID_HANDLE; }
FtStatus LibFtdiDriver::SetTimeouts(FtHandle, unsigned, unsigned) { return FT_INVALID_HANDLE; }
FtStatus LibFtdiDriver::GetLatencyTimer(FtHandle, uint8_t*) { return FT_INVALID_HANDLE; }
FtStatus LibFtdiDriver::SetLatencyTimer(FtHandle, uint8_t) { return FT_INVALID_HANDLE; }
FtStatus LibFtdiDriver::SetUSBParameters(FtHandle, unsigned, unsigned) { return FT_INVALID_HANDLE; }
FtStatus LibFtdiDriver::SetBaudRate(FtHandle, unsigned) { return FT_INVALID_HANDLE; }
FtStatus LibFtdiDriver::Read(FtHandle, void*, unsigned, unsigned*) { return FT_INVALID_HANDLE; }
FtStatus LibFtdiDriver::Write(FtHandle, const void*, unsigned, unsigned*) { return FT_INVALID_HANDLE; }
FtStatus LibFtdiDriver::GetComPortNumber(FtHandle, long*) { return FT_INVALID_HANDLE; }
FtStatus LibFtdiDriver::GetLibraryVersion(unsigned* version) {
  *version = 0;
  return FT_OK;
}
FtStatus LibFtdiDriver::CreateDeviceInfoList(unsigned* deviceCount) {
  *deviceCount = 0;
  return FT_OK;
}
std::string LibFtdiDriver::DescribeCable(int) { return {}; }
