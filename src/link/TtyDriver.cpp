#include "link/TtyDriver.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

#include "diag/Diag.h"
#include "platform/ErrorText.h"

// One open serial device.
struct TtyDevice {
  int fd = -1;
  int index = 0;
  std::string path;
  unsigned readTimeoutMs = 1000;
  unsigned writeTimeoutMs = 10000;
  uint8_t latencyMs = 16;
};

namespace {

TtyDevice* Dev(FtHandle handle) { return reinterpret_cast<TtyDevice*>(handle); }

using Clock = std::chrono::steady_clock;

int MsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

struct SpeedEntry {
  unsigned rate;
  speed_t constant;
};

constexpr SpeedEntry kSpeeds[] = {
    {1200, B1200},       {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},
    {38400, B38400},     {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},
    {500000, B500000},   {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {3000000, B3000000},
};

}  // namespace

TtyDriver::TtyDriver(std::vector<std::string> paths, bool useModemLines)
    : paths_(std::move(paths)), useModemLines_(useModemLines), noLinesNoted_(paths_.size(), false) {}

TtyDriver::~TtyDriver() = default;

TtyDriver::PathProblem TtyDriver::CheckPath(const std::string& path, std::string* why) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    *why = errno == ENOENT ? std::string("no such device (is the cable plugged in?)") : vxplatform::ErrnoText(errno);
    return PathProblem::Unavailable;
  }
  if (!S_ISCHR(st.st_mode)) {
    *why = S_ISDIR(st.st_mode)    ? "is a folder, not a serial device"
           : S_ISREG(st.st_mode)  ? "is a regular file, not a serial device"
           : S_ISFIFO(st.st_mode) ? "is a FIFO, not a serial device"
                                  : "is not a serial device";
    return PathProblem::NotSerial;
  }
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *why = "cannot open (" + vxplatform::ErrnoText(errno) + ")";
    return PathProblem::Unavailable;
  }
  termios tio{};
  const bool terminal = ::tcgetattr(fd, &tio) == 0;
  ::close(fd);
  if (!terminal) {
    *why = "is a device but not a serial one (a USB-serial adapter is /dev/ttyUSBn or /dev/ttyACMn)";
    return PathProblem::NotSerial;
  }
  return PathProblem::None;
}

unsigned TtyDriver::SpeedConstant(unsigned baudRate) {
  for (const SpeedEntry& s : kSpeeds)
    if (s.rate == baudRate) return static_cast<unsigned>(s.constant);
  return 0;
}

FtStatus TtyDriver::Open(int deviceIndex, FtHandle* handle) {
  if (!handle) return FT_INVALID_PARAMETER;
  if (deviceIndex < 0 || static_cast<size_t>(deviceIndex) >= paths_.size()) return FT_DEVICE_NOT_FOUND;
  const std::string& path = paths_[static_cast<size_t>(deviceIndex)];
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    DiagOut("tty %s: cannot open (%s)\n", path.c_str(), vxplatform::ErrnoText(errno).c_str());
    return FT_DEVICE_NOT_FOUND;
  }
  // One user per device: a second program (or a second port given the same path) would
  // steal bytes from the first.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    DiagOut("tty %s: in use by another program\n", path.c_str());
    ::close(fd);
    return FT_DEVICE_NOT_OPENED;
  }
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) {
    DiagOut("tty %s: not a serial device (%s)\n", path.c_str(), vxplatform::ErrnoText(errno).c_str());
    ::close(fd);
    return FT_DEVICE_NOT_OPENED;
  }
  ::cfmakeraw(&tio);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CSIZE | CRTSCTS);
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  ::cfsetispeed(&tio, B38400);
  ::cfsetospeed(&tio, B38400);
  if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
    DiagOut("tty %s: cannot set the serial format (%s)\n", path.c_str(), vxplatform::ErrnoText(errno).c_str());
    ::close(fd);
    return FT_DEVICE_NOT_OPENED;
  }
  auto dev = std::make_unique<TtyDevice>();
  dev->fd = fd;
  dev->index = deviceIndex;
  dev->path = path;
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
  std::unique_ptr<TtyDevice> dev(Dev(handle));
  if (!dev) return FT_INVALID_HANDLE;
  ::close(dev->fd);
  return FT_OK;
}

FtStatus TtyDriver::ResetDevice(FtHandle handle) { return Dev(handle) ? FT_OK : FT_INVALID_HANDLE; }

FtStatus TtyDriver::Purge(FtHandle handle, unsigned mask) {
  TtyDevice* dev = Dev(handle);
  if (!dev) return FT_INVALID_HANDLE;
  const bool rx = (mask & FT_PURGE_RX) != 0;
  const bool tx = (mask & FT_PURGE_TX) != 0;
  if (!rx && !tx) return FT_OK;
  return ::tcflush(dev->fd, rx && tx ? TCIOFLUSH : rx ? TCIFLUSH : TCOFLUSH) == 0 ? FT_OK : FT_IO_ERROR;
}

FtStatus TtyDriver::SetBitMode(FtHandle handle, uint8_t value, uint8_t mode) {
  TtyDevice* dev = Dev(handle);
  if (!dev) return FT_INVALID_HANDLE;
  if (!useModemLines_) return FT_OK;
  // CBUS2 (reset) on RTS, CBUS3 (program mode) on DTR; a line is asserted while its pin
  // is an output driven low. Any mode but CBUS bit-bang releases both.
  const bool cbus = mode == FT_BITMODE_CBUS_BITBANG;
  const bool resetAsserted = cbus && (value & 0x40) && !(value & 0x04);
  const bool programAsserted = cbus && (value & 0x80) && !(value & 0x08);
  int set = 0;
  int clear = 0;
  (resetAsserted ? set : clear) |= TIOCM_RTS;
  (programAsserted ? set : clear) |= TIOCM_DTR;
  if ((set && ::ioctl(dev->fd, TIOCMBIS, &set) != 0) || (clear && ::ioctl(dev->fd, TIOCMBIC, &clear) != 0)) {
    DiagOut("tty %s: cannot drive RTS/DTR (%s); for a device without modem lines use --no-reset-lines\n",
            dev->path.c_str(), vxplatform::ErrnoText(errno).c_str());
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
  // A serial device has no latency timer of its own: reads return as soon as poll()
  // sees the bytes.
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
  const unsigned constant = SpeedConstant(baudRate);
  if (constant == 0) {
    DiagOut("tty %s: %u baud is not supported\n", dev->path.c_str(), baudRate);
    return FT_INVALID_BAUD_RATE;
  }
  termios tio{};
  if (::tcgetattr(dev->fd, &tio) != 0) return FT_IO_ERROR;
  // Bytes still on their way out go at the old speed.
  ::tcdrain(dev->fd);
  ::cfsetispeed(&tio, static_cast<speed_t>(constant));
  ::cfsetospeed(&tio, static_cast<speed_t>(constant));
  if (::tcsetattr(dev->fd, TCSANOW, &tio) != 0) {
    DiagOut("tty %s: cannot set %u baud (%s)\n", dev->path.c_str(), baudRate, vxplatform::ErrnoText(errno).c_str());
    return FT_INVALID_BAUD_RATE;
  }
  return FT_OK;
}

FtStatus TtyDriver::Read(FtHandle handle, void* buffer, unsigned count, unsigned* received) {
  TtyDevice* dev = Dev(handle);
  if (!dev || !received || (count > 0 && !buffer)) return FT_INVALID_HANDLE;
  auto* out = static_cast<uint8_t*>(buffer);
  unsigned got = 0;
  bool hungUp = false;
  const auto deadline = Clock::now() + std::chrono::milliseconds(dev->readTimeoutMs);
  while (got < count) {
    // Raw mode without a minimum: read returns what is there, 0 when nothing is.
    const ssize_t n = ::read(dev->fd, out + got, count - got);
    if (n > 0) {
      got += static_cast<unsigned>(n);
      continue;
    }
    if ((n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) || hungUp) {
      DiagOut("tty %s: the device went away (%s)\n", dev->path.c_str(),
              n < 0 ? vxplatform::ErrnoText(errno).c_str() : "hang-up");
      *received = got;
      return FT_IO_ERROR;
    }
    const int left = MsLeft(deadline);
    if (left == 0) break;
    pollfd p{dev->fd, POLLIN, 0};
    const int r = ::poll(&p, 1, left);
    if (r < 0 && errno != EINTR) return FT_IO_ERROR;
    if (r > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) hungUp = true;  // a last read, then an error
  }
  *received = got;
  return FT_OK;
}

FtStatus TtyDriver::Write(FtHandle handle, const void* buffer, unsigned count, unsigned* written) {
  TtyDevice* dev = Dev(handle);
  if (!dev || (count > 0 && !buffer)) return FT_INVALID_HANDLE;
  const auto* in = static_cast<const uint8_t*>(buffer);
  unsigned done = 0;
  const auto deadline = Clock::now() + std::chrono::milliseconds(dev->writeTimeoutMs);
  FtStatus status = FT_OK;
  while (done < count) {
    const ssize_t n = ::write(dev->fd, in + done, count - done);
    if (n > 0) {
      done += static_cast<unsigned>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      DiagOut("tty %s: write failed (%s)\n", dev->path.c_str(), vxplatform::ErrnoText(errno).c_str());
      status = FT_IO_ERROR;
      break;
    }
    const int left = MsLeft(deadline);
    if (left == 0) {
      DiagOut("tty %s: write timed out\n", dev->path.c_str());
      status = FT_IO_ERROR;
      break;
    }
    pollfd p{dev->fd, POLLOUT, 0};
    if (::poll(&p, 1, left) < 0 && errno != EINTR) {
      status = FT_IO_ERROR;
      break;
    }
  }
  if (written) *written = done;
  return status;
}

FtStatus TtyDriver::GetComPortNumber(FtHandle handle, long* comPortNumber) {
  if (!Dev(handle) || !comPortNumber) return FT_INVALID_HANDLE;
  *comPortNumber = -1;  // a device path, not a numbered COM port
  return FT_OK;
}

FtStatus TtyDriver::GetLibraryVersion(unsigned* version) {
  if (!version) return FT_INVALID_PARAMETER;
  *version = 0x00010000;
  return FT_OK;
}

FtStatus TtyDriver::CreateDeviceInfoList(unsigned* deviceCount) {
  if (!deviceCount) return FT_INVALID_PARAMETER;
  *deviceCount = static_cast<unsigned>(paths_.size());
  return FT_OK;
}

std::string TtyDriver::DescribeCable(int deviceIndex) {
  if (deviceIndex < 0 || static_cast<size_t>(deviceIndex) >= paths_.size()) return {};
  return paths_[static_cast<size_t>(deviceIndex)];
}
