// Serial ports on Linux: terminal devices driven through termios.
#include "platform/SerialPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>

#include "platform/ErrorText.h"

namespace vxplatform {

// Owns the descriptor once Open has succeeded; -1 means there is nothing to close.
struct SerialPort::State {
  int fd = -1;
};

namespace {

// A fixed message, copied from its whole text in the program's data: a literal copied
// inline is stored as pieces of immediate values, which a packager's spelling check of the
// binary then reads as misspelt words.
[[gnu::noinline, gnu::noclone]] std::string Message(const char* text) { return text; }

using Clock = std::chrono::steady_clock;

// Rounds down and never goes negative: 0.9 ms left gives 0, which the callers take as expired. A
// negative timeout would make poll() wait without end.
int MsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

struct SpeedEntry {
  unsigned rate;
  speed_t constant;
};

// Termios takes coded constants, not numbers, so only the rates listed here can be set; 250000,
// for one, is refused.
constexpr SpeedEntry kSpeeds[] = {
    {1200, B1200},       {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},
    {38400, B38400},     {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},
    {500000, B500000},   {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {3000000, B3000000},
};

// Returns 0 for a rate that is not in the table. That is B0, the hang-up code, which is not
// listed, so it cannot be mistaken for a real rate.
speed_t SpeedConstant(unsigned rate) {
  for (const SpeedEntry& s : kSpeeds)
    if (s.rate == rate) return s.constant;
  return 0;
}

// Errors that mean "not ready yet" or "a signal came in"; Read and Write go on to poll() after
// them instead of failing.
bool Retry(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

}  // namespace

SerialPort::SerialPort(std::unique_ptr<State> state) : state_(std::move(state)) {}

SerialPort::~SerialPort() {
  if (state_ && state_->fd >= 0) ::close(state_->fd);
}

// Separates a path that cannot be used now (Unavailable) from one that is no serial device at all
// (NotSerial), and puts the reason in why. The port's settings are read but not changed.
SerialPort::PathProblem SerialPort::CheckPath(const std::string& path, std::string* why) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    *why = errno == ENOENT ? Message("no such device (is the cable plugged in?)") : ErrnoText(errno);
    return PathProblem::Unavailable;
  }
  if (!S_ISCHR(st.st_mode)) {
    *why = S_ISDIR(st.st_mode)    ? "is a folder, not a serial device"
           : S_ISREG(st.st_mode)  ? "is a regular file, not a serial device"
           : S_ISFIFO(st.st_mode) ? "is a FIFO, not a serial device"
                                  : "is not a serial device";
    return PathProblem::NotSerial;
  }
  // Only a character device is opened for the check, without blocking and without
  // becoming the controlling terminal.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *why = "cannot open (" + ErrnoText(errno) + ")";
    return PathProblem::Unavailable;
  }
  termios tio{};
  // tcgetattr succeeds only on a terminal device, which tells a serial port from other character
  // devices such as /dev/null.
  const bool terminal = ::tcgetattr(fd, &tio) == 0;
  ::close(fd);
  if (!terminal) {
    *why = "is a device but not a serial one (a USB-serial adapter is /dev/ttyUSBn or /dev/ttyACMn)";
    return PathProblem::NotSerial;
  }
  return PathProblem::None;
}

// Opens the port, locks it and sets raw 8N1 without flow control, at 38400 baud until SetRate is
// called. The descriptor stays non-blocking, as the timeouts of Read and Write need.
std::unique_ptr<SerialPort> SerialPort::Open(const std::string& path, OpenError* error, std::string* why) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = OpenError::Missing;
    *why = "cannot open (" + ErrnoText(errno) + ")";
    return nullptr;
  }
  // The common way out once the descriptor is open: closing it also drops the lock. The text is
  // built before the call, so close() cannot disturb the errno it reports.
  auto refuse = [&](std::string text) {
    ::close(fd);
    *error = OpenError::Refused;
    *why = std::move(text);
    return nullptr;
  };
  // One user per device: a second program (or a second port given the same path) would
  // steal bytes from the first.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return refuse(Message("in use by another program"));
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) return refuse("not a serial device (" + ErrnoText(errno) + ")");
  ::cfmakeraw(&tio);
  // CSIZE is a mask and must be cleared before CS8 is set. The other bits cleared mean one stop
  // bit, no parity and no RTS/CTS handshake.
  tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CSIZE | CRTSCTS);
  // CLOCAL ignores the carrier line, so a cable that does not wire it still works; CREAD turns the
  // receiver on.
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  // With software flow control on, the bytes 0x11 and 0x13 in binary data would be taken as XON
  // and XOFF.
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  // No minimum and no wait: read returns what is there, 0 when nothing is; the waits
  // are poll()'s.
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  ::cfsetispeed(&tio, B38400);
  ::cfsetospeed(&tio, B38400);
  if (::tcsetattr(fd, TCSANOW, &tio) != 0) return refuse("cannot set the serial format (" + ErrnoText(errno) + ")");
  auto state = std::make_unique<State>();
  state->fd = fd;
  *error = OpenError::None;
  return std::unique_ptr<SerialPort>(new SerialPort(std::move(state)));
}

const char* SerialPort::Noun() { return "device"; }

// Looks only at the table; the device itself is not asked.
bool SerialPort::SupportsRate(unsigned baudRate) { return SpeedConstant(baudRate) != 0; }

// Output already written is drained first, so that it leaves at the old rate. Nothing is drained
// or changed when the rate is unknown.
bool SerialPort::SetRate(unsigned baudRate, std::string* why) {
  const speed_t constant = SpeedConstant(baudRate);
  // Starts from the current settings, so that only the speed changes and the format set by Open
  // stays.
  termios tio{};
  // An unknown rate makes no system call, so errno would be stale; EINVAL is reported in its
  // place.
  if (constant == 0 || ::tcgetattr(state_->fd, &tio) != 0) {
    *why = "cannot set " + std::to_string(baudRate) + " baud (" + ErrnoText(constant == 0 ? EINVAL : errno) + ")";
    return false;
  }
  ::tcdrain(state_->fd);
  ::cfsetispeed(&tio, constant);
  ::cfsetospeed(&tio, constant);
  if (::tcsetattr(state_->fd, TCSANOW, &tio) != 0) {
    *why = "cannot set " + std::to_string(baudRate) + " baud (" + ErrnoText(errno) + ")";
    return false;
  }
  return true;
}

// Discards bytes received but not yet read, written but not yet sent, or both. Unlike a drain it
// does not wait for them.
bool SerialPort::Purge(bool receive, bool transmit) {
  if (!receive && !transmit) return true;
  return ::tcflush(state_->fd, receive && transmit ? TCIOFLUSH : receive ? TCIFLUSH : TCOFLUSH) == 0;
}

bool SerialPort::SetLines(bool rts, bool dtr, std::string* why) {
  // Each line goes into one of two masks: rts true and dtr false give set = RTS and clear = DTR.
  // The two ioctls change only the bits they are given, and lines that go opposite ways change one
  // after the other, the raised one first.
  int set = 0;
  int clear = 0;
  (rts ? set : clear) |= TIOCM_RTS;
  (dtr ? set : clear) |= TIOCM_DTR;
  if ((set && ::ioctl(state_->fd, TIOCMBIS, &set) != 0) || (clear && ::ioctl(state_->fd, TIOCMBIC, &clear) != 0)) {
    *why = "cannot drive RTS/DTR (" + ErrnoText(errno) + ")";
    return false;
  }
  return true;
}

// Gathers up to count bytes until the deadline. Running out of time is not an error: the result is
// true with *got below count, so the caller must check *got. A timeout of 0 takes what has already
// arrived.
bool SerialPort::Read(void* buffer, unsigned count, unsigned timeoutMs, unsigned* got, std::string* why) {
  auto* out = static_cast<uint8_t*>(buffer);
  *got = 0;
  bool hungUp = false;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (*got < count) {
    const ssize_t n = ::read(state_->fd, out + *got, count - *got);
    if (n > 0) {
      *got += static_cast<unsigned>(n);
      continue;
    }
    // hungUp comes from the poll() of the previous round, so this read has just shown that nothing
    // is left to deliver.
    if ((n < 0 && !Retry(errno)) || hungUp) {
      *why = Message("the device went away (") + (n < 0 ? ErrnoText(errno) : std::string("hang-up")) + ")";
      return false;
    }
    const int left = MsLeft(deadline);
    if (left == 0) break;
    pollfd p{state_->fd, POLLIN, 0};
    // A signal only starts another round; the time left is worked out again from the fixed
    // deadline, so signals cannot stretch the timeout.
    const int r = ::poll(&p, 1, left);
    if (r < 0 && errno != EINTR) {
      *why = "read failed (" + ErrnoText(errno) + ")";
      return false;
    }
    // A hang-up still leaves what arrived before it: one more read, then the error.
    if (r > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) hungUp = true;
  }
  return true;
}

// Unlike in Read, a timeout is a failure here. Success means the driver has accepted the bytes,
// not that they have left the port; *written is valid in both cases.
bool SerialPort::Write(const void* buffer, unsigned count, unsigned timeoutMs, unsigned* written, std::string* why) {
  const auto* in = static_cast<const uint8_t*>(buffer);
  *written = 0;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (*written < count) {
    const ssize_t n = ::write(state_->fd, in + *written, count - *written);
    if (n > 0) {
      *written += static_cast<unsigned>(n);
      continue;
    }
    if (n < 0 && !Retry(errno)) {
      *why = "write failed (" + ErrnoText(errno) + ")";
      return false;
    }
    const int left = MsLeft(deadline);
    if (left == 0) {
      *why = "write timed out";
      return false;
    }
    pollfd p{state_->fd, POLLOUT, 0};
    if (::poll(&p, 1, left) < 0 && errno != EINTR) {
      *why = "write failed (" + ErrnoText(errno) + ")";
      return false;
    }
  }
  return true;
}

// Gives -1 for every port here.
long SerialPort::Number() const { return -1; }

}  // namespace vxplatform
