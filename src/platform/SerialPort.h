#pragma once
// A serial port of this system: a terminal device on Linux (/dev/ttyUSB0, /dev/ttyACM0, a
// pseudo-terminal), a COM port on Windows ("COM7"). Opened for one user at a time, raw
// 8 data bits, no parity, one stop bit, no flow control; read and written within a time
// limit; its RTS and DTR lines driven. Paths are UTF-8. A problem comes back as the text
// an operator reads after the port's name ("no such port (is the cable plugged in?)").
#include <memory>
#include <string>

namespace vxplatform {

class SerialPort {
 public:
  // Unavailable: missing or not openable now (unplugged, no permission, in use);
  // NotSerial: the path names something else.
  enum class PathProblem { None, Unavailable, NotSerial };
  // Whether a path names a serial port, checked before any cable is used, without
  // keeping it open and without side effects on the port's lines.
  static PathProblem CheckPath(const std::string& path, std::string* why);

  // Missing: there is no such port; Refused: it is there but cannot be used (in use by
  // another program, not a serial port, its format cannot be set).
  enum class OpenError { None, Missing, Refused };
  // Opens the port at 38400 baud with a read timeout of 1 s and a write timeout of 10 s
  // until a call asks otherwise. Null on failure, with *error and *why set.
  static std::unique_ptr<SerialPort> Open(const std::string& path, OpenError* error, std::string* why);
  ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // What this system calls one of its ports in messages: "device" or "port".
  static const char* Noun();
  // Whether the port can run at the rate (the rates a USB-serial adapter offers).
  static bool SupportsRate(unsigned baudRate);
  // Sets the rate once the bytes already written have gone out at the old one.
  bool SetRate(unsigned baudRate, std::string* why);
  // Drops what arrived unread (receive) and what waits to go out (transmit).
  bool Purge(bool receive, bool transmit);
  // Asserts or releases RTS and DTR.
  bool SetLines(bool rts, bool dtr, std::string* why);
  // Reads until count bytes came or timeoutMs passed; *got says how many came. A short
  // count is no error; false only when the port failed or went away.
  bool Read(void* buffer, unsigned count, unsigned timeoutMs, unsigned* got, std::string* why);
  // Writes every byte within timeoutMs; false when the port failed or the time ran out,
  // with *written saying how many went.
  bool Write(const void* buffer, unsigned count, unsigned timeoutMs, unsigned* written, std::string* why);
  // The number of a numbered port ("COM7" is 7), -1 for a port named by a path.
  long Number() const;

  struct State;  // the system's handle and what the port is set to; its own per platform

 private:
  explicit SerialPort(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace vxplatform
