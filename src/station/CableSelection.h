#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "link/FtDriver.h"

namespace vxstation {

// The cables of another driver chosen by USB serial number: device index i is the cable
// with the i-th serial number, wherever it sits in the other driver's list, so that a
// board keeps its port when cables are plugged into other sockets or another hub order.
// The list is read again with every CreateDeviceInfoList; a chosen cable that is not
// attached keeps its index but cannot be opened. Handles are the other driver's.
class CableSelection : public FtDriver {
 public:
  CableSelection(FtDriver& inner, std::vector<std::string> serials);

  // After a CreateDeviceInfoList: the chosen serial numbers that no attached cable has,
  // those that more than one has, and every serial number seen, in the other driver's
  // order.
  std::vector<std::string> Missing() const;
  std::vector<std::string> Ambiguous() const;
  std::vector<std::string> SeenSerials() const;

  FtStatus Open(int deviceIndex, FtHandle* handle) override;
  FtStatus Close(FtHandle handle) override { return inner_.Close(handle); }
  FtStatus ResetDevice(FtHandle handle) override { return inner_.ResetDevice(handle); }
  FtStatus Purge(FtHandle handle, unsigned mask) override { return inner_.Purge(handle, mask); }
  FtStatus SetBitMode(FtHandle handle, uint8_t value, uint8_t mode) override {
    return inner_.SetBitMode(handle, value, mode);
  }
  FtStatus SetTimeouts(FtHandle handle, unsigned readTimeoutMs, unsigned writeTimeoutMs) override {
    return inner_.SetTimeouts(handle, readTimeoutMs, writeTimeoutMs);
  }
  FtStatus GetLatencyTimer(FtHandle handle, uint8_t* timerMs) override {
    return inner_.GetLatencyTimer(handle, timerMs);
  }
  FtStatus SetLatencyTimer(FtHandle handle, uint8_t timerMs) override {
    return inner_.SetLatencyTimer(handle, timerMs);
  }
  FtStatus SetUSBParameters(FtHandle handle, unsigned inTransferSize, unsigned outTransferSize) override {
    return inner_.SetUSBParameters(handle, inTransferSize, outTransferSize);
  }
  FtStatus SetBaudRate(FtHandle handle, unsigned baudRate) override { return inner_.SetBaudRate(handle, baudRate); }
  FtStatus Read(FtHandle handle, void* buffer, unsigned count, unsigned* received) override {
    return inner_.Read(handle, buffer, count, received);
  }
  FtStatus Write(FtHandle handle, const void* buffer, unsigned count, unsigned* written) override {
    return inner_.Write(handle, buffer, count, written);
  }
  FtStatus GetComPortNumber(FtHandle handle, long* comPortNumber) override {
    return inner_.GetComPortNumber(handle, comPortNumber);
  }
  FtStatus GetLibraryVersion(unsigned* version) override { return inner_.GetLibraryVersion(version); }
  FtStatus CreateDeviceInfoList(unsigned* deviceCount) override;
  std::string DescribeCable(int deviceIndex) override;
  const char* BackendName() const override { return inner_.BackendName(); }
  std::string CableSerial(int deviceIndex) override;
  std::string CableProblem(int deviceIndex) override;
  bool RunsSimulatedTargets() const override { return inner_.RunsSimulatedTargets(); }
  bool PlacesAreFixed() const override { return true; }
  bool AddUsbId(uint16_t vendor, uint16_t product, std::string* whyNot) override {
    return inner_.AddUsbId(vendor, product, whyNot);
  }
  FtStatus GetChip(FtHandle handle, FtChip* chip) override { return inner_.GetChip(handle, chip); }
  FtStatus ReadEepromWord(FtHandle handle, unsigned word, uint16_t* value) override {
    return inner_.ReadEepromWord(handle, word, value);
  }
  FtStatus WriteEepromWord(FtHandle handle, unsigned word, uint16_t value) override {
    return inner_.WriteEepromWord(handle, word, value);
  }
  FtStatus CyclePort(FtHandle handle) override { return inner_.CyclePort(handle); }

 private:
  // The other driver's index of the chosen cable, or -1 when it is not attached.
  int InnerIndex(int deviceIndex) const;

  FtDriver& inner_;
  const std::vector<std::string> serials_;
  mutable std::mutex mutex_;
  std::vector<int> innerIndex_;  // per chosen serial number
  std::vector<std::string> seen_;
  std::vector<std::string> ambiguous_;
};

}  // namespace vxstation
