#pragma once
#include <cstdint>
#include <string>

// The cable driver: the small set of bridge-chip calls that the link layer and the port
// controller need, in the shape of the vendor's driver library. One driver serves the
// whole process (FtSetDriver); the backends are libftdi1 (real cables), tty (serial
// device paths) and sim (simulated boards). Every call returns an FtStatus, 0 for success.

using FtStatus = int;
constexpr FtStatus FT_OK = 0;
constexpr FtStatus FT_INVALID_HANDLE = 1;
constexpr FtStatus FT_DEVICE_NOT_FOUND = 2;
constexpr FtStatus FT_DEVICE_NOT_OPENED = 3;
constexpr FtStatus FT_IO_ERROR = 4;
constexpr FtStatus FT_INVALID_PARAMETER = 6;
constexpr FtStatus FT_INVALID_BAUD_RATE = 7;
constexpr FtStatus FT_EEPROM_READ_FAILED = 11;
constexpr FtStatus FT_EEPROM_WRITE_FAILED = 12;
constexpr FtStatus FT_NOT_SUPPORTED = 17;
constexpr FtStatus FT_OTHER_ERROR = 18;

constexpr uint8_t FT_BITMODE_RESET = 0x00;
constexpr uint8_t FT_BITMODE_CBUS_BITBANG = 0x20;
constexpr unsigned FT_PURGE_RX = 1;
constexpr unsigned FT_PURGE_TX = 2;

// The bridge chip of a cable, as far as the EEPROM calls need to know it.
enum class FtChip { Unknown, Ft232r, FtX, Ft232h, Other };

// An open cable, opaque to the callers. The libftdi1 backend and the test fake keep
// their own cable objects and hand out their addresses as handles (reinterpret_cast
// both ways); at most one backend may define FtDevice itself, since two definitions of
// one type in one program would clash.
struct FtDevice;
using FtHandle = FtDevice*;

class FtDriver {
 public:
  virtual ~FtDriver() = default;

  virtual FtStatus Open(int deviceIndex, FtHandle* handle) = 0;
  virtual FtStatus Close(FtHandle handle) = 0;
  virtual FtStatus ResetDevice(FtHandle handle) = 0;
  virtual FtStatus Purge(FtHandle handle, unsigned mask) = 0;
  virtual FtStatus SetBitMode(FtHandle handle, uint8_t value, uint8_t mode) = 0;
  virtual FtStatus SetTimeouts(FtHandle handle, unsigned readTimeoutMs, unsigned writeTimeoutMs) = 0;
  virtual FtStatus GetLatencyTimer(FtHandle handle, uint8_t* timerMs) = 0;
  virtual FtStatus SetLatencyTimer(FtHandle handle, uint8_t timerMs) = 0;
  virtual FtStatus SetUSBParameters(FtHandle handle, unsigned inTransferSize, unsigned outTransferSize) = 0;
  virtual FtStatus SetBaudRate(FtHandle handle, unsigned baudRate) = 0;
  // Returns when count bytes have arrived or the read timeout has passed; a short
  // count with FT_OK means the timeout passed.
  virtual FtStatus Read(FtHandle handle, void* buffer, unsigned count, unsigned* received) = 0;
  virtual FtStatus Write(FtHandle handle, const void* buffer, unsigned count, unsigned* written) = 0;
  // −1 when the cable has no COM port (always so on this platform's real cables).
  virtual FtStatus GetComPortNumber(FtHandle handle, long* comPortNumber) = 0;
  virtual FtStatus GetLibraryVersion(unsigned* version) = 0;
  virtual FtStatus CreateDeviceInfoList(unsigned* deviceCount) = 0;

  // A one-line description of the cable at this index for listings (a USB serial
  // number, a device path, a simulated board); does not open the cable.
  virtual std::string DescribeCable(int deviceIndex) = 0;
  virtual const char* BackendName() const = 0;
  // The cable's USB serial number, the name that stays with it whatever port or hub it
  // is plugged into; empty where the backend has none.
  virtual std::string CableSerial(int deviceIndex) {
    (void)deviceIndex;
    return {};
  }
  // Why the cable at this index cannot be used, in words for the operator (an EEPROM
  // that does not make the target lines I/O pins); empty when nothing is known.
  virtual std::string CableProblem(int deviceIndex) {
    (void)deviceIndex;
    return {};
  }
  // True when the targets behind the cables are simulated boards, which run the built-in
  // stand-in programs that no real chip can run.
  virtual bool RunsSimulatedTargets() const { return false; }
  // True when each device index always names the same cable (cables chosen by serial
  // number): one that cannot be opened keeps its port, shown as not attached, instead of
  // the next cable moving up into it.
  virtual bool PlacesAreFixed() const { return false; }
  // Also take the USB bridges with this vendor and product ID (a cable whose EEPROM gives
  // it IDs of its own). False with the reason in *whyNot for a backend that cannot look
  // for USB devices by ID.
  virtual bool AddUsbId(uint16_t vendor, uint16_t product, std::string* whyNot) {
    (void)vendor;
    (void)product;
    *whyNot = std::string("the ") + BackendName() + " cables are not found by USB ID";
    return false;
  }

  // The EEPROM of an open cable, one 16-bit word at a time (word addresses, as the bridge
  // takes them). FT_NOT_SUPPORTED from a backend whose cables have no EEPROM it can reach.
  virtual FtStatus GetChip(FtHandle handle, FtChip* chip) {
    (void)handle;
    *chip = FtChip::Unknown;
    return FT_NOT_SUPPORTED;
  }
  virtual FtStatus ReadEepromWord(FtHandle handle, unsigned word, uint16_t* value) {
    (void)handle;
    (void)word;
    (void)value;
    return FT_NOT_SUPPORTED;
  }
  virtual FtStatus WriteEepromWord(FtHandle handle, unsigned word, uint16_t value) {
    (void)handle;
    (void)word;
    (void)value;
    return FT_NOT_SUPPORTED;
  }
  // Makes the cable leave the bus and come back, as when it is unplugged and plugged in
  // again, so that it loads a changed EEPROM; the caller closes the handle afterwards and
  // uses it for nothing else. FT_NOT_SUPPORTED where the platform cannot: the operator
  // re-plugs the cable then.
  virtual FtStatus CyclePort(FtHandle handle) {
    (void)handle;
    return FT_NOT_SUPPORTED;
  }
};

// A USB vendor and product ID.
struct UsbId {
  uint16_t vendor = 0;
  uint16_t product = 0;
};

// The process's driver. Not owned: the caller keeps it alive while it is selected.
// Until one is set, the platform's USB cable driver is used (libftdi1 on Linux).
void FtSetDriver(FtDriver* driver);
FtDriver& FtGetDriver();
