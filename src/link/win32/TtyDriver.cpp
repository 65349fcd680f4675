// The serial-port backend on Windows: a COM port (the cable vendor's virtual COM port or
// any serial adapter) given as "COM7", driven through the Win32 communications API.
#include "link/TtyDriver.h"

#include <windows.h>

#include <chrono>
#include <memory>

#include "diag/Diag.h"
#include "platform/ErrorText.h"
#include "platform/Utf8.h"

// One open COM port.
struct TtyDevice {
  // Closed by hand: the struct has no destructor that does it, so whoever frees a TtyDevice must
  // call CloseHandle first, as Close does.
  HANDLE handle = INVALID_HANDLE_VALUE;
  int index = 0;
  std::string path;
  // Read takes its deadline from this copy and puts the port's own timeout back to it afterwards.
  unsigned readTimeoutMs = 1000;
  unsigned writeTimeoutMs = 10000;
  uint8_t latencyMs = 16;
};

namespace {

// An FtHandle here is the address of the TtyDevice that Open released. Null stays null, which the
// methods test for; a handle already given to Close points at freed memory and is not detected.
TtyDevice* Dev(FtHandle handle) { return reinterpret_cast<TtyDevice*>(handle); }

using Clock = std::chrono::steady_clock;

// Clamped at 0 because DWORD is unsigned: a deadline 5 ms past would otherwise become a wait of
// some 49 days. Part milliseconds are cut off, so 0.9 ms left counts as none.
DWORD MsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<DWORD>(left) : 0;
}

constexpr unsigned kRates[] = {1200,   2400,   4800,   9600,   19200,   38400,   57600,   115200,  230400,
                               460800, 500000, 576000, 921600, 1000000, 1152000, 1500000, 2000000, 3000000};

// "COM7" opens as \\.\COM7: the device namespace is the only form that reaches COM10 and
// above. A path given in that form already is kept.
std::wstring DeviceName(const std::string& path) {
  const std::wstring wide = vxplatform::WideFromUtf8(path);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  if (wide.rfind(L"\\\\.\\", 0) == 0) return wide;
  return L"\\\\.\\" + wide;
}

// The caller owns the returned handle, and on INVALID_HANDLE_VALUE must read GetLastError before
// any other call. The port is opened without FILE_FLAG_OVERLAPPED, so ReadFile and WriteFile block
// until they are done or the port's timeouts end them.
HANDLE OpenPort(const std::string& path) {
  // No sharing: a second program (or a second port given the same name) would steal
  // bytes from the first, so Windows refuses it with "access denied".
  return ::CreateFileW(DeviceName(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

std::string OpenProblem(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return "no such port (is the cable plugged in?)";
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return "in use by another program";
    default:
      return "cannot open (" + vxplatform::SystemErrorText(error) + ")";
  }
}

bool SetTimeoutsNow(HANDLE handle, DWORD readMs, DWORD writeMs) {
  // A read returns when every byte asked for has come or readMs have passed, whichever
  // is first; a write likewise within writeMs.
  COMMTIMEOUTS t{};
  t.ReadIntervalTimeout = 0;
  t.ReadTotalTimeoutMultiplier = 0;
  // With the interval and multiplier at 0, a constant of 0 would mean no read timeout at all and
  // ReadFile could block forever, so a request for 0 ms becomes 1 ms.
  t.ReadTotalTimeoutConstant = readMs == 0 ? 1 : readMs;
  t.WriteTotalTimeoutMultiplier = 0;
  t.WriteTotalTimeoutConstant = writeMs;
  return ::SetCommTimeouts(handle, &t) != 0;
}

}  // namespace

// The flags are sized from the member paths_, because the parameter paths has been moved from by
// then. This needs paths_ declared before noLinesNoted_ in the class.
TtyDriver::TtyDriver(std::vector<std::string> paths, bool useModemLines)
    : paths_(std::move(paths)), useModemLines_(useModemLines), noLinesNoted_(paths_.size(), false) {}

TtyDriver::~TtyDriver() = default;

// Tries the name by really opening the port and closing it again, so None tells only that it was
// free at that moment; Open can still fail later. Whenever a problem is returned, its text is
// written through why, which must not be null.
TtyDriver::PathProblem TtyDriver::CheckPath(const std::string& path, std::string* why) {
  const DWORD attributes = ::GetFileAttributesW(vxplatform::WideFromUtf8(path).c_str());
  // Only a name with a slash or backslash in it is judged as a file or folder; a bare name such as
  // COM7 always goes on to be opened as a port.
  if (attributes != INVALID_FILE_ATTRIBUTES && path.find_first_of("\\/") != std::string::npos) {
    *why = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? "is a folder, not a serial port (give it as COM7)"
                                                   : "is a file, not a serial port (give it as COM7)";
    return PathProblem::NotSerial;
  }
  const HANDLE handle = OpenPort(path);
  if (handle == INVALID_HANDLE_VALUE) {
    *why = OpenProblem(::GetLastError());
    return PathProblem::Unavailable;
  }
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  // GetCommState succeeds only on a communications device, which tells a serial port from other
  // devices that can be opened.
  const bool serial = ::GetCommState(handle, &dcb) != 0;
  ::CloseHandle(handle);
  if (!serial) {
    *why = "is a device but not a serial port";
    return PathProblem::NotSerial;
  }
  return PathProblem::None;
}

// Win32 takes the plain number as its speed, so this is only a membership test: 38400 gives 38400,
// 250000 gives 0 for unsupported.
unsigned TtyDriver::SpeedConstant(unsigned baudRate) {
  for (unsigned rate : kRates)
    if (rate == baudRate) return rate;
  return 0;
}

// Until the TtyDevice is released into *handle nothing closes the port automatically, so each
// failure after OpenPort closes it itself. *handle is written only on success.
FtStatus TtyDriver::Open(int deviceIndex, FtHandle* handle) {
  if (!handle) return FT_INVALID_PARAMETER;
  if (deviceIndex < 0 || static_cast<size_t>(deviceIndex) >= paths_.size()) return FT_DEVICE_NOT_FOUND;
  const std::string& path = paths_[static_cast<size_t>(deviceIndex)];
  const HANDLE port = OpenPort(path);
  if (port == INVALID_HANDLE_VALUE) {
    // Taken at once, since the calls that build and print the message may change the thread's last
    // error.
    const DWORD error = ::GetLastError();
    DiagOut("tty %s: %s\n", path.c_str(), OpenProblem(error).c_str());
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ? FT_DEVICE_NOT_OPENED
                                                                            : FT_DEVICE_NOT_FOUND;
  }
  // The current state is read first so that the fields not set below keep the driver's values.
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!::GetCommState(port, &dcb)) {
    DiagOut("tty %s: not a serial port (%s)\n", path.c_str(), vxplatform::LastErrorText().c_str());
    ::CloseHandle(port);
    return FT_DEVICE_NOT_OPENED;
  }
  // 8 data bits, no parity, one stop bit, no flow control of either kind; the modem
  // lines stay where SetBitMode puts them.
  dcb.BaudRate = 38400;
  dcb.fBinary = TRUE;
  dcb.fParity = FALSE;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDsrSensitivity = FALSE;
  // With XON/XOFF on, the driver would treat the bytes 0x11 and 0x13 as flow control instead of
  // data.
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  // When set, received zero bytes would be thrown away.
  dcb.fNull = FALSE;
  // When set, a line error such as a framing error would fail every later read and write until
  // ClearCommError is called.
  dcb.fAbortOnError = FALSE;
  // Both lines start switched off, the state SetBitMode gives for released. Handshake control
  // would keep EscapeCommFunction from moving them.
  dcb.fDtrControl = DTR_CONTROL_DISABLE;
  dcb.fRtsControl = RTS_CONTROL_DISABLE;
  if (!::SetCommState(port, &dcb)) {
    DiagOut("tty %s: cannot set the serial format (%s)\n", path.c_str(), vxplatform::LastErrorText().c_str());
    ::CloseHandle(port);
    return FT_DEVICE_NOT_OPENED;
  }
  auto dev = std::make_unique<TtyDevice>();
  dev->handle = port;
  dev->index = deviceIndex;
  dev->path = path;
  if (!SetTimeoutsNow(port, dev->readTimeoutMs, dev->writeTimeoutMs)) {
    DiagOut("tty %s: cannot set timeouts (%s)\n", path.c_str(), vxplatform::LastErrorText().c_str());
    ::CloseHandle(port);
    return FT_DEVICE_NOT_OPENED;
  }
  // Told once per port, however often it is reopened, and only after an open that succeeded. The
  // lock keeps two threads opening ports from racing on the flags.
  if (!useModemLines_) {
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
  // Takes back the ownership that Open released, so the struct is freed on return.
  std::unique_ptr<TtyDevice> dev(Dev(handle));
  if (!dev) return FT_INVALID_HANDLE;
  ::CloseHandle(dev->handle);
  return FT_OK;
}

FtStatus TtyDriver::ResetDevice(FtHandle handle) { return Dev(handle) ? FT_OK : FT_INVALID_HANDLE; }

FtStatus TtyDriver::Purge(FtHandle handle, unsigned mask) {
  TtyDevice* dev = Dev(handle);
  if (!dev) return FT_INVALID_HANDLE;
  // Only the CLEAR flags are used: buffered bytes are dropped, but a read or write in progress is
  // not aborted. A mask with neither bit does nothing and succeeds.
  DWORD flags = 0;
  if (mask & FT_PURGE_RX) flags |= PURGE_RXCLEAR;
  if (mask & FT_PURGE_TX) flags |= PURGE_TXCLEAR;
  if (flags == 0) return FT_OK;
  return ::PurgeComm(dev->handle, flags) ? FT_OK : FT_IO_ERROR;
}

FtStatus TtyDriver::SetBitMode(FtHandle handle, uint8_t value, uint8_t mode) {
  TtyDevice* dev = Dev(handle);
  if (!dev) return FT_INVALID_HANDLE;
  // Reports success without touching the lines, so a caller's reset sequence runs on unchanged
  // while the operator sets the board by hand.
  if (!useModemLines_) return FT_OK;
  // CBUS2 (reset) on RTS, CBUS3 (program mode) on DTR, as with a Linux serial device.
  const bool cbus = mode == FT_BITMODE_CBUS_BITBANG;
  // A line is asserted when its high-nibble bit makes it an output and its low-nibble bit is 0. So
  // 0xC0 asserts both, 0xC4 only program mode, 0xC8 only reset and 0xCC neither; any mode other
  // than CBUS bit-bang releases both.
  const bool resetAsserted = cbus && (value & 0x40) && !(value & 0x04);
  const bool programAsserted = cbus && (value & 0x80) && !(value & 0x08);
  if (!::EscapeCommFunction(dev->handle, resetAsserted ? SETRTS : CLRRTS) ||
      !::EscapeCommFunction(dev->handle, programAsserted ? SETDTR : CLRDTR)) {
    DiagOut("tty %s: cannot drive RTS/DTR (%s); for a port without modem lines use --no-reset-lines\n",
            dev->path.c_str(), vxplatform::LastErrorText().c_str());
    return FT_IO_ERROR;
  }
  return FT_OK;
}

FtStatus TtyDriver::SetTimeouts(FtHandle handle, unsigned readTimeoutMs, unsigned writeTimeoutMs) {
  TtyDevice* dev = Dev(handle);
  if (!dev) return FT_INVALID_HANDLE;
  dev->readTimeoutMs = readTimeoutMs;
  dev->writeTimeoutMs = writeTimeoutMs;
  return SetTimeoutsNow(dev->handle, readTimeoutMs, writeTimeoutMs) ? FT_OK : FT_IO_ERROR;
}

FtStatus TtyDriver::GetLatencyTimer(FtHandle handle, uint8_t* timerMs) {
  TtyDevice* dev = Dev(handle);
  if (!dev || !timerMs) return FT_INVALID_HANDLE;
  *timerMs = dev->latencyMs;
  return FT_OK;
}

FtStatus TtyDriver::SetLatencyTimer(FtHandle handle, uint8_t timerMs) {
  // A COM port's own latency is the driver's setting (in the device manager); kept for
  // the callers that read it back.
  TtyDevice* dev = Dev(handle);
  if (!dev) return FT_INVALID_HANDLE;
  dev->latencyMs = timerMs;
  return FT_OK;
}

// The USB transfer sizes have no counterpart on a COM port, so they are accepted and ignored.
FtStatus TtyDriver::SetUSBParameters(FtHandle handle, unsigned, unsigned) {
  return Dev(handle) ? FT_OK : FT_INVALID_HANDLE;
}

FtStatus TtyDriver::SetBaudRate(FtHandle handle, unsigned baudRate) {
  TtyDevice* dev = Dev(handle);
  if (!dev) return FT_INVALID_HANDLE;
  if (SpeedConstant(baudRate) == 0) {
    DiagOut("tty %s: %u baud is not supported\n", dev->path.c_str(), baudRate);
    return FT_INVALID_BAUD_RATE;
  }
  // Starting from the port's present state changes the speed alone and keeps the format set by
  // Open.
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!::GetCommState(dev->handle, &dcb)) return FT_IO_ERROR;
  // Bytes still on their way out go at the old speed.
  ::FlushFileBuffers(dev->handle);
  dcb.BaudRate = baudRate;
  if (!::SetCommState(dev->handle, &dcb)) {
    DiagOut("tty %s: cannot set %u baud (%s)\n", dev->path.c_str(), baudRate, vxplatform::LastErrorText().c_str());
    return FT_INVALID_BAUD_RATE;
  }
  return FT_OK;
}

// A timeout is not an error: the result is FT_OK with *received below count, so callers must
// compare the two. A count of 0 returns at once, and buffer may then be null.
FtStatus TtyDriver::Read(FtHandle handle, void* buffer, unsigned count, unsigned* received) {
  TtyDevice* dev = Dev(handle);
  if (!dev || !received || (count > 0 && !buffer)) return FT_INVALID_HANDLE;
  auto* out = static_cast<uint8_t*>(buffer);
  unsigned got = 0;
  // One deadline covers the whole call, however many ReadFile calls it takes.
  const auto deadline = Clock::now() + std::chrono::milliseconds(dev->readTimeoutMs);
  while (got < count) {
    DWORD n = 0;
    if (!::ReadFile(dev->handle, out + got, count - got, &n, nullptr)) {
      DiagOut("tty %s: the port went away (%s)\n", dev->path.c_str(), vxplatform::LastErrorText().c_str());
      *received = got;
      return FT_IO_ERROR;
    }
    got += n;
    if (got >= count) break;
    const DWORD left = MsLeft(deadline);
    if (left == 0) break;
    // Fewer bytes within the port's timeout: wait out what is left of ours.
    if (n == 0 && !SetTimeoutsNow(dev->handle, left, dev->writeTimeoutMs)) return FT_IO_ERROR;
  }
  // The loop may have shortened the port's timeout to a remainder, say 40 ms of 1000; without this
  // the next read would begin with that.
  SetTimeoutsNow(dev->handle, dev->readTimeoutMs, dev->writeTimeoutMs);
  *received = got;
  return FT_OK;
}

// Anything less than the full count is FT_IO_ERROR, with the number of bytes that did go in
// *written. A count of 0 skips WriteFile and succeeds.
FtStatus TtyDriver::Write(FtHandle handle, const void* buffer, unsigned count, unsigned* written) {
  TtyDevice* dev = Dev(handle);
  if (!dev || (count > 0 && !buffer)) return FT_INVALID_HANDLE;
  DWORD done = 0;
  FtStatus status = FT_OK;
  if (count > 0 && !::WriteFile(dev->handle, buffer, count, &done, nullptr)) {
    DiagOut("tty %s: write failed (%s)\n", dev->path.c_str(), vxplatform::LastErrorText().c_str());
    status = FT_IO_ERROR;
  } else if (done < count) {
    // WriteFile on a port reports a timeout as success with a short count, so only comparing the
    // counts reveals it.
    DiagOut("tty %s: write timed out after %lu of %u bytes\n", dev->path.c_str(), static_cast<unsigned long>(done),
            count);
    status = FT_IO_ERROR;
  }
  if (written) *written = done;
  return status;
}

FtStatus TtyDriver::GetComPortNumber(FtHandle handle, long* comPortNumber) {
  TtyDevice* dev = Dev(handle);
  if (!dev || !comPortNumber) return FT_INVALID_HANDLE;
  // "COM7" (or \\.\COM7) is port 7; any other name has no number.
  *comPortNumber = -1;
  std::string name = dev->path;
  if (name.rfind("\\\\.\\", 0) == 0) name.erase(0, 4);
  // More than three characters are required so that a digit follows: "com12" gives 12, while "COM"
  // and "COM7x" leave -1. The call returns FT_OK either way.
  if (name.size() > 3 && (name[0] == 'C' || name[0] == 'c') && (name[1] == 'O' || name[1] == 'o') &&
      (name[2] == 'M' || name[2] == 'm') && name.find_first_not_of("0123456789", 3) == std::string::npos)
    *comPortNumber = std::stol(name.substr(3));
  return FT_OK;
}

FtStatus TtyDriver::GetLibraryVersion(unsigned* version) {
  if (!version) return FT_INVALID_PARAMETER;
  *version = 0x00010000;
  return FT_OK;
}

// Counts the configured names without looking for hardware, so a counted port may still fail to
// open. Valid indexes for Open and DescribeCable run from 0 to this count less one.
FtStatus TtyDriver::CreateDeviceInfoList(unsigned* deviceCount) {
  if (!deviceCount) return FT_INVALID_PARAMETER;
  *deviceCount = static_cast<unsigned>(paths_.size());
  return FT_OK;
}

// The port's name as configured serves as its description; an index out of range gives an empty
// string.
std::string TtyDriver::DescribeCable(int deviceIndex) {
  if (deviceIndex < 0 || static_cast<size_t>(deviceIndex) >= paths_.size()) return {};
  return paths_[static_cast<size_t>(deviceIndex)];
}
