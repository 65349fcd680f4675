/*
 * Carries out the FtDriver calls on plain serial ports. Open turns an index into paths_ into a
 * heap TtyDevice whose address is the handle; the other calls on a cable turn the handle back into
 * the device and know a bad one only by its being null. Timeouts and latency are merely stored,
 * and Read and Write pass the timeouts to the port with each transfer. Close frees the device, so
 * it must be the last call on a handle.
 */
#include "link/TtyDriver.h"

#include <memory>

#include "diag/Diag.h"

// One open serial port and what the callers set on it.
struct TtyDevice {
  std::unique_ptr<vxplatform::SerialPort> port;
  std::string path;
  // Both timeouts hold until SetTimeouts replaces them together.
  unsigned readTimeoutMs = 1000;
  unsigned writeTimeoutMs = 10000;
  uint8_t latencyMs = 16;
};

namespace {

TtyDevice* Dev(FtHandle handle) { return reinterpret_cast<TtyDevice*>(handle); }

}  // namespace

// The flags are sized from paths_, since the parameter has been moved from by then; paths_ must
// therefore stay declared before noLinesNoted_.
TtyDriver::TtyDriver(std::vector<std::string> paths, bool useModemLines)
    : paths_(std::move(paths)), useModemLines_(useModemLines), noLinesNoted_(paths_.size(), false) {}

TtyDriver::~TtyDriver() = default;

// Every failure leaves *handle untouched; on success the caller owns the device until Close.
FtStatus TtyDriver::Open(int deviceIndex, FtHandle* handle) {
  if (!handle) return FT_INVALID_PARAMETER;
  if (deviceIndex < 0 || static_cast<size_t>(deviceIndex) >= paths_.size()) return FT_DEVICE_NOT_FOUND;
  const std::string& path = paths_[static_cast<size_t>(deviceIndex)];
  auto error = vxplatform::SerialPort::OpenError::None;
  std::string why;
  auto port = vxplatform::SerialPort::Open(path, &error, &why);
  if (!port) {
    DiagOut("tty %s: %s\n", path.c_str(), why.c_str());
    return error == vxplatform::SerialPort::OpenError::Missing ? FT_DEVICE_NOT_FOUND : FT_DEVICE_NOT_OPENED;
  }
  auto dev = std::make_unique<TtyDevice>();
  dev->port = std::move(port);
  dev->path = path;
  if (!useModemLines_) {
    // vector<bool> packs its flags into shared words, so opening two different devices at once
    // would race without the lock.
    std::lock_guard lock(mutex_);
    if (!noLinesNoted_[static_cast<size_t>(deviceIndex)]) {
      noLinesNoted_[static_cast<size_t>(deviceIndex)] = true;
      DiagOut("tty %s: reset and program-mode lines not driven; put the board into its bootloader by hand\n",
              path.c_str());
    }
  }
  *handle = reinterpret_cast<FtHandle>(dev.release());
  return FT_OK;
}

FtStatus TtyDriver::Close(FtHandle handle) {
  // Taking the handle back into a unique_ptr frees the device, and its port object, on return.
  std::unique_ptr<TtyDevice> dev(Dev(handle));
  return dev ? FT_OK : FT_INVALID_HANDLE;
}

// Does nothing to the port, so of the reset, purge, reset sequence in Uart.cpp only the purge has
// an effect here.
FtStatus TtyDriver::ResetDevice(FtHandle handle) { return Dev(handle) ? FT_OK : FT_INVALID_HANDLE; }

FtStatus TtyDriver::Purge(FtHandle handle, unsigned mask) {
  TtyDevice* dev = Dev(handle);
  if (!dev) return FT_INVALID_HANDLE;
  return dev->port->Purge((mask & FT_PURGE_RX) != 0, (mask & FT_PURGE_TX) != 0) ? FT_OK : FT_IO_ERROR;
}

FtStatus TtyDriver::SetBitMode(FtHandle handle, uint8_t value, uint8_t mode) {
  TtyDevice* dev = Dev(handle);
  if (!dev) return FT_INVALID_HANDLE;
  // Success lets the line sequences in Uart.cpp run through, waits included, on a board that is
  // reset by hand.
  if (!useModemLines_) return FT_OK;
  // CBUS2 (reset) on RTS, CBUS3 (program mode) on DTR; a line is asserted while its pin
  // is an output driven low. Any mode but CBUS bit-bang releases both.
  const bool cbus = mode == FT_BITMODE_CBUS_BITBANG;
  // The high four bits choose the outputs and the low four give their levels: 0xC0 asserts both
  // lines, 0xC4 drives CBUS2 high and so asserts only program mode, and 0x00 releases both.
  const bool resetAsserted = cbus && (value & 0x40) && !(value & 0x04);
  const bool programAsserted = cbus && (value & 0x80) && !(value & 0x08);
  std::string why;
  if (!dev->port->SetLines(resetAsserted, programAsserted, &why)) {
    DiagOut("tty %s: %s; for a %s without modem lines use --no-reset-lines\n", dev->path.c_str(), why.c_str(),
            vxplatform::SerialPort::Noun());
    return FT_IO_ERROR;
  }
  return FT_OK;
}

FtStatus TtyDriver::SetTimeouts(FtHandle handle, unsigned readTimeoutMs, unsigned writeTimeoutMs) {
  TtyDevice* dev = Dev(handle);
  if (!dev) return FT_INVALID_HANDLE;
  dev->readTimeoutMs = readTimeoutMs;
  dev->writeTimeoutMs = writeTimeoutMs;
  return FT_OK;
}

FtStatus TtyDriver::GetLatencyTimer(FtHandle handle, uint8_t* timerMs) {
  TtyDevice* dev = Dev(handle);
  if (!dev || !timerMs) return FT_INVALID_HANDLE;
  *timerMs = dev->latencyMs;
  return FT_OK;
}

FtStatus TtyDriver::SetLatencyTimer(FtHandle handle, uint8_t timerMs) {
  // A serial port has no latency timer of its own here (a read returns as soon as the
  // bytes are there; a COM port's own is the driver's setting in the device manager):
  // kept for the callers that read it back.
  TtyDevice* dev = Dev(handle);
  if (!dev) return FT_INVALID_HANDLE;
  dev->latencyMs = timerMs;
  return FT_OK;
}

FtStatus TtyDriver::SetUSBParameters(FtHandle handle, unsigned, unsigned) {
  return Dev(handle) ? FT_OK : FT_INVALID_HANDLE;
}

FtStatus TtyDriver::SetBaudRate(FtHandle handle, unsigned baudRate) {
  TtyDevice* dev = Dev(handle);
  if (!dev) return FT_INVALID_HANDLE;
  // Tested first so that an unsupported rate gets its own message and never reaches the port.
  if (!vxplatform::SerialPort::SupportsRate(baudRate)) {
    DiagOut("tty %s: %u baud is not supported\n", dev->path.c_str(), baudRate);
    return FT_INVALID_BAUD_RATE;
  }
  std::string why;
  if (!dev->port->SetRate(baudRate, &why)) {
    DiagOut("tty %s: %s\n", dev->path.c_str(), why.c_str());
    return FT_INVALID_BAUD_RATE;
  }
  return FT_OK;
}

FtStatus TtyDriver::Read(FtHandle handle, void* buffer, unsigned count, unsigned* received) {
  TtyDevice* dev = Dev(handle);
  // A null buffer is accepted when count is 0.
  if (!dev || !received || (count > 0 && !buffer)) return FT_INVALID_HANDLE;
  std::string why;
  if (!dev->port->Read(buffer, count, dev->readTimeoutMs, received, &why)) {
    DiagOut("tty %s: %s\n", dev->path.c_str(), why.c_str());
    return FT_IO_ERROR;
  }
  return FT_OK;
}

FtStatus TtyDriver::Write(FtHandle handle, const void* buffer, unsigned count, unsigned* written) {
  TtyDevice* dev = Dev(handle);
  if (!dev || (count > 0 && !buffer)) return FT_INVALID_HANDLE;
  unsigned done = 0;
  std::string why;
  const bool ok = dev->port->Write(buffer, count, dev->writeTimeoutMs, &done, &why);
  // Passed on before the error check, so that a failed write still tells how much the port
  // reported as sent.
  if (written) *written = done;
  if (!ok) {
    DiagOut("tty %s: %s\n", dev->path.c_str(), why.c_str());
    return FT_IO_ERROR;
  }
  return FT_OK;
}

FtStatus TtyDriver::GetComPortNumber(FtHandle handle, long* comPortNumber) {
  TtyDevice* dev = Dev(handle);
  if (!dev || !comPortNumber) return FT_INVALID_HANDLE;
  *comPortNumber = dev->port->Number();
  return FT_OK;
}

FtStatus TtyDriver::GetLibraryVersion(unsigned* version) {
  if (!version) return FT_INVALID_PARAMETER;
  *version = 0x00010000;
  return FT_OK;
}

// Counts the configured paths without probing them; a missing port shows up only in Open.
FtStatus TtyDriver::CreateDeviceInfoList(unsigned* deviceCount) {
  if (!deviceCount) return FT_INVALID_PARAMETER;
  *deviceCount = static_cast<unsigned>(paths_.size());
  return FT_OK;
}

std::string TtyDriver::DescribeCable(int deviceIndex) {
  if (deviceIndex < 0 || static_cast<size_t>(deviceIndex) >= paths_.size()) return {};
  return paths_[static_cast<size_t>(deviceIndex)];
}
