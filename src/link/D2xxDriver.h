#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "link/D2xxApi.h"
#include "link/FtDriver.h"
#include "platform/DynamicLibrary.h"

// Real cables through the cable vendor's D2XX library (ftd2xx.dll on Windows, where it
// is the USB backend; libftd2xx.so on Linux), loaded at run time. The cables are the
// single-port bridges with CBUS bit-bang pins (FT232R, FT-X, FT232H) in the library's
// device list; each device index stays with the cable of that serial number that was
// listed, so that a cable plugged in meanwhile does not move another one's index.
//
// Differences from calling the library directly that callers may notice:
// - Opening a cable also sets 8 data bits, no parity, one stop bit and no flow control,
//   since a cable keeps whatever an earlier user left in it.
// - A write that the library reports as shorter than asked is FT_IO_ERROR: those bytes
//   never reached the board.
// - GetComPortNumber gives -1 where the library has no COM port call (Linux).
// - SetBitMode in CBUS bit-bang mode fails with FT_OTHER_ERROR when an FT232R's EEPROM
//   says that one of the CBUS pins chosen as an output is not an I/O pin (such a pin
//   would not move at all); the first such call reads the EEPROM once per open cable.
// - The cables listed are those with FTDI's vendor ID and those with an ID added by
//   AddUsbId: through FT_SetVIDPID where the library has it (one ID besides FTDI's),
//   else by the ID the device list gives (Windows, whose list holds every device the
//   vendor's driver serves).
class D2xxDriver : public FtDriver {
 public:
  // Loads the library by file name (d2xx::kLibraryName) or path. Null with a message for
  // the operator in *error when it is not there or lacks a call this backend makes.
  static std::unique_ptr<D2xxDriver> Load(const std::string& library, std::string* error);

  D2xxDriver(std::unique_ptr<vxplatform::DynamicLibrary> library, const d2xx::Api& api);
  ~D2xxDriver() override;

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
  std::string CableSerial(int deviceIndex) override;
  std::string CableProblem(int deviceIndex) override;
  const char* BackendName() const override { return "d2xx"; }
  bool AddUsbId(uint16_t vendor, uint16_t product, std::string* whyNot) override;
  FtStatus GetChip(FtHandle handle, FtChip* chip) override;
  FtStatus ReadEepromWord(FtHandle handle, unsigned word, uint16_t* value) override;
  FtStatus WriteEepromWord(FtHandle handle, unsigned word, uint16_t value) override;
  FtStatus CyclePort(FtHandle handle) override;

 private:
  // One cable of the last listing.
  struct Listed {
    uint32_t libraryIndex = 0;  // its place in the library's own list
    std::string serial;
    std::string description;
    uint32_t type = 0;  // the library's device type
    uint32_t id = 0;    // vendor ID << 16 | product ID
    bool openElsewhere = false;
  };
  // An open cable: as it was listed, and what its EEPROM says about the CBUS pins.
  struct OpenCable {
    Listed listed;
    int deviceIndex = 0;
    bool cbusChecked = false;  // the EEPROM has been asked
    bool cbusKnown = false;    // ... and gave an answer
    uint8_t cbusIoMask = 0;
  };
  FtStatus Refresh();
  bool ListedAt(int deviceIndex, Listed* cable);
  // The library's handle behind one of ours, or null for a handle this driver never gave.
  d2xx::Handle Known(FtHandle handle);
  bool IdWanted(uint32_t id);
  // Why a CBUS bit mode with these pins as outputs cannot work on the cable; empty when
  // it can or nothing is known.
  std::string CbusProblem(FtHandle handle, uint8_t value);

  std::unique_ptr<vxplatform::DynamicLibrary> library_;
  const d2xx::Api api_;
  std::mutex mutex_;  // guards the members below
  std::vector<Listed> listed_;
  bool listedOnce_ = false;
  std::map<FtHandle, OpenCable> open_;
  std::map<int, std::string> problems_;  // by device index
  std::vector<UsbId> extraIds_;          // --usb-id
};
