// A platform without a USB cable backend in this build: no USB cables are found, and
// every call on a cable says the device is missing. Simulated boards and serial ports are
// unaffected; they select their own drivers.
#include "link/UsbDriver.h"

namespace {

class NoUsbDriver : public FtDriver {
 public:
  FtStatus Open(int, FtHandle* handle) override {
    if (handle) *handle = nullptr;
    return FT_DEVICE_NOT_FOUND;
  }
  FtStatus Close(FtHandle) override { return FT_INVALID_HANDLE; }
  FtStatus ResetDevice(FtHandle) override { return FT_INVALID_HANDLE; }
  FtStatus Purge(FtHandle, unsigned) override { return FT_INVALID_HANDLE; }
  FtStatus SetBitMode(FtHandle, uint8_t, uint8_t) override { return FT_INVALID_HANDLE; }
  FtStatus SetTimeouts(FtHandle, unsigned, unsigned) override { return FT_INVALID_HANDLE; }
  FtStatus GetLatencyTimer(FtHandle, uint8_t*) override { return FT_INVALID_HANDLE; }
  FtStatus SetLatencyTimer(FtHandle, uint8_t) override { return FT_INVALID_HANDLE; }
  FtStatus SetUSBParameters(FtHandle, unsigned, unsigned) override { return FT_INVALID_HANDLE; }
  FtStatus SetBaudRate(FtHandle, unsigned) override { return FT_INVALID_HANDLE; }
  FtStatus Read(FtHandle, void*, unsigned, unsigned* received) override {
    if (received) *received = 0;
    return FT_INVALID_HANDLE;
  }
  FtStatus Write(FtHandle, const void*, unsigned, unsigned* written) override {
    if (written) *written = 0;
    return FT_INVALID_HANDLE;
  }
  FtStatus GetComPortNumber(FtHandle, long* comPortNumber) override {
    if (comPortNumber) *comPortNumber = -1;
    return FT_INVALID_HANDLE;
  }
  FtStatus GetLibraryVersion(unsigned* version) override {
    if (version) *version = 0;
    return FT_OK;
  }
  FtStatus CreateDeviceInfoList(unsigned* deviceCount) override {
    if (deviceCount) *deviceCount = 0;
    return FT_OK;
  }
  std::string DescribeCable(int) override { return {}; }
  const char* BackendName() const override { return "no USB cable driver in this build"; }
};

}  // namespace

FtDriver& DefaultUsbDriver() {
  static NoUsbDriver none;
  return none;
}
