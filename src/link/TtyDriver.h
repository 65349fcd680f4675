#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "link/FtDriver.h"
#include "platform/SerialPort.h"

// Cables given as serial ports: device paths on Linux (/dev/ttyUSB0, /dev/ttyACM0, a
// pseudo-terminal), COM ports on Windows ("COM7"); the system's own port calls are
// vxplatform::SerialPort's. Device index = position in the list of paths.
//
// The target lines follow the usual wiring of a plain USB-serial adapter: the reset line
// (CBUS2) on RTS and the program-mode line (CBUS3) on DTR, each asserted while its CBUS
// level is low. Pins that a CBUS value does not make outputs are released (deasserted).
// Without modem lines (a pseudo-terminal, a board reset by hand), construct with
// useModemLines = false: line changes then succeed without touching the device, and one
// diagnostic line per device says so.
class TtyDriver : public FtDriver {
 public:
  explicit TtyDriver(std::vector<std::string> paths, bool useModemLines = true);
  ~TtyDriver() override;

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
  const char* BackendName() const override { return "tty"; }

  // Unavailable: missing or not openable now (unplugged, no permission); NotSerial: the
  // path names something else (a regular file, a folder, a FIFO, /dev/null).
  using PathProblem = vxplatform::SerialPort::PathProblem;
  // Whether a path names a serial port, checked before any cable is used. *why says
  // what the path is instead.
  static PathProblem CheckPath(const std::string& path, std::string* why) {
    return vxplatform::SerialPort::CheckPath(path, why);
  }

 private:
  std::vector<std::string> paths_;
  bool useModemLines_;
  std::mutex mutex_;
  std::vector<bool> noLinesNoted_;  // per device: the "no modem lines" line was printed
};
