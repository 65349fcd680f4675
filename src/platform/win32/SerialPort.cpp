// Serial ports on Windows: a COM port (the cable vendor's virtual COM port or any serial
// adapter) given as "COM7", driven through the Win32 communications API.
#include "platform/SerialPort.h"

#include <windows.h>

#include <chrono>
#include <cstdint>

#include "platform/ErrorText.h"
#include "platform/Utf8.h"

namespace vxplatform {

struct SerialPort::State {
  HANDLE handle = INVALID_HANDLE_VALUE;
  std::string path;
  // The timeouts the port has now: a call sets them only when it needs others.
  DWORD readMs = 0;
  DWORD writeMs = 0;
  bool timeoutsSet = false;
};

namespace {

using Clock = std::chrono::steady_clock;

DWORD MsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<DWORD>(left) : 0;
}

constexpr unsigned kRates[] = {1200,   2400,   4800,   9600,   19200,   38400,   57600,   115200,  230400,
                               460800, 500000, 576000, 921600, 1000000, 1152000, 1500000, 2000000, 3000000};

// "COM7" opens as \\.\COM7: the device namespace is the only form that reaches COM10 and
// above. A path given in that form already is kept.
std::wstring DeviceName(const std::string& path) {
  const std::wstring wide = WideFromUtf8(path);
  if (wide.rfind(L"\\\\.\\", 0) == 0) return wide;
  return L"\\\\.\\" + wide;
}

HANDLE OpenPort(const std::string& path) {
  // No sharing: a second program (or a second port given the same name) would steal
  // bytes from the first, so Windows refuses it with "access denied".
  return ::CreateFileW(DeviceName(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

bool InUse(DWORD error) { return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION; }

std::string OpenProblem(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return "no such port (is the cable plugged in?)";
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return "in use by another program";
    default:
      return "cannot open (" + SystemErrorText(error) + ")";
  }
}

// A read returns when every byte asked for has come or readMs have passed, whichever is
// first; a write likewise within writeMs.
bool SetTimeoutsNow(SerialPort::State& s, DWORD readMs, DWORD writeMs) {
  if (readMs == 0) readMs = 1;  // 0 with no interval would mean "wait for ever"
  if (s.timeoutsSet && s.readMs == readMs && s.writeMs == writeMs) return true;
  COMMTIMEOUTS t{};
  t.ReadIntervalTimeout = 0;
  t.ReadTotalTimeoutMultiplier = 0;
  t.ReadTotalTimeoutConstant = readMs;
  t.WriteTotalTimeoutMultiplier = 0;
  t.WriteTotalTimeoutConstant = writeMs;
  s.timeoutsSet = ::SetCommTimeouts(s.handle, &t) != 0;
  s.readMs = readMs;
  s.writeMs = writeMs;
  return s.timeoutsSet;
}

}  // namespace

SerialPort::SerialPort(std::unique_ptr<State> state) : state_(std::move(state)) {}

SerialPort::~SerialPort() {
  if (state_ && state_->handle != INVALID_HANDLE_VALUE) ::CloseHandle(state_->handle);
}

SerialPort::PathProblem SerialPort::CheckPath(const std::string& path, std::string* why) {
  const DWORD attributes = ::GetFileAttributesW(WideFromUtf8(path).c_str());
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
  const bool serial = ::GetCommState(handle, &dcb) != 0;
  ::CloseHandle(handle);
  if (!serial) {
    *why = "is a device but not a serial port";
    return PathProblem::NotSerial;
  }
  return PathProblem::None;
}

std::unique_ptr<SerialPort> SerialPort::Open(const std::string& path, OpenError* error, std::string* why) {
  const HANDLE port = OpenPort(path);
  if (port == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    *error = InUse(code) ? OpenError::Refused : OpenError::Missing;
    *why = OpenProblem(code);
    return nullptr;
  }
  auto state = std::make_unique<State>();
  state->handle = port;
  state->path = path;
  // From here the port closes with the object.
  std::unique_ptr<SerialPort> opened(new SerialPort(std::move(state)));
  auto refuse = [&](const char* what) {
    *error = OpenError::Refused;
    *why = std::string(what) + " (" + LastErrorText() + ")";
    return nullptr;
  };
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!::GetCommState(port, &dcb)) return refuse("not a serial port");
  // 8 data bits, no parity, one stop bit, no flow control of either kind; the modem
  // lines stay where SetLines puts them.
  dcb.BaudRate = 38400;
  dcb.fBinary = TRUE;
  dcb.fParity = FALSE;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fNull = FALSE;
  dcb.fAbortOnError = FALSE;
  dcb.fDtrControl = DTR_CONTROL_DISABLE;
  dcb.fRtsControl = RTS_CONTROL_DISABLE;
  if (!::SetCommState(port, &dcb)) return refuse("cannot set the serial format");
  if (!SetTimeoutsNow(*opened->state_, 1000, 10000)) return refuse("cannot set timeouts");
  *error = OpenError::None;
  return opened;
}

const char* SerialPort::Noun() { return "port"; }

bool SerialPort::SupportsRate(unsigned baudRate) {
  for (unsigned rate : kRates)
    if (rate == baudRate) return true;
  return false;
}

bool SerialPort::SetRate(unsigned baudRate, std::string* why) {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (::GetCommState(state_->handle, &dcb)) {
    ::FlushFileBuffers(state_->handle);
    dcb.BaudRate = baudRate;
    if (::SetCommState(state_->handle, &dcb)) return true;
  }
  *why = "cannot set " + std::to_string(baudRate) + " baud (" + LastErrorText() + ")";
  return false;
}

bool SerialPort::Purge(bool receive, bool transmit) {
  DWORD flags = 0;
  if (receive) flags |= PURGE_RXCLEAR;
  if (transmit) flags |= PURGE_TXCLEAR;
  return flags == 0 || ::PurgeComm(state_->handle, flags) != 0;
}

bool SerialPort::SetLines(bool rts, bool dtr, std::string* why) {
  if (!::EscapeCommFunction(state_->handle, rts ? SETRTS : CLRRTS) ||
      !::EscapeCommFunction(state_->handle, dtr ? SETDTR : CLRDTR)) {
    *why = "cannot drive RTS/DTR (" + LastErrorText() + ")";
    return false;
  }
  return true;
}

bool SerialPort::Read(void* buffer, unsigned count, unsigned timeoutMs, unsigned* got, std::string* why) {
  auto* out = static_cast<uint8_t*>(buffer);
  *got = 0;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  DWORD wait = timeoutMs;
  while (*got < count) {
    if (!SetTimeoutsNow(*state_, wait, state_->writeMs)) {
      *why = "cannot set timeouts (" + LastErrorText() + ")";
      return false;
    }
    DWORD n = 0;
    if (!::ReadFile(state_->handle, out + *got, count - *got, &n, nullptr)) {
      *why = "the port went away (" + LastErrorText() + ")";
      return false;
    }
    *got += n;
    // Fewer bytes within the port's timeout: wait out what is left of ours.
    wait = MsLeft(deadline);
    if (wait == 0) break;
  }
  return true;
}

bool SerialPort::Write(const void* buffer, unsigned count, unsigned timeoutMs, unsigned* written, std::string* why) {
  *written = 0;
  if (count == 0) return true;
  if (!SetTimeoutsNow(*state_, state_->readMs, timeoutMs)) {
    *why = "cannot set timeouts (" + LastErrorText() + ")";
    return false;
  }
  DWORD done = 0;
  const bool ok = ::WriteFile(state_->handle, buffer, count, &done, nullptr) != 0;
  *written = done;
  if (!ok) {
    *why = "write failed (" + LastErrorText() + ")";
    return false;
  }
  if (done < count) {
    *why = "write timed out after " + std::to_string(done) + " of " + std::to_string(count) + " bytes";
    return false;
  }
  return true;
}

long SerialPort::Number() const {
  // "COM7" (or \\.\COM7) is port 7; any other name has no number.
  std::string name = state_->path;
  if (name.rfind("\\\\.\\", 0) == 0) name.erase(0, 4);
  if (name.size() > 3 && (name[0] == 'C' || name[0] == 'c') && (name[1] == 'O' || name[1] == 'o') &&
      (name[2] == 'M' || name[2] == 'm') && name.size() <= 12 &&
      name.find_first_not_of("0123456789", 3) == std::string::npos)
    return std::stol(name.substr(3));
  return -1;
}

}  // namespace vxplatform
