/*
 * Keeps the open handles and the speed history in memory behind one mutex, since test and worker
 * threads call it at the same time. Open creates an entry for a cable and hands out its address as
 * the handle; calls that take a handle look that entry up and answer FT_INVALID_HANDLE once Close
 * has removed it. No data moves: reads deliver nothing and writes count as complete.
 */
#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "link/FtDriver.h"

// A cable driver for the port tests: a number of cables with nothing behind them, some of
// which refuse to open. It records opens, closes and speeds so that a test can tell
// whether a link is still in use.
class FakeDriver : public FtDriver {
 public:
  explicit FakeDriver(int cables = 0) : cables_(cables) {}

  void SetCables(int count) {
    std::lock_guard lock(mutex_);
    cables_ = count;
  }
  // Affects later Open calls only: handles already open stay valid, so a cable can be made to fail
  // after it was enumerated.
  void SetUnopenable(int index, bool unopenable = true) {
    std::lock_guard lock(mutex_);
    if (unopenable)
      unopenable_.insert(index);
    else
      unopenable_.erase(index);
  }
  int OpenHandles() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(open_.size());
  }
  int OpenHandlesOf(int index) const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& [h, cable] : open_) n += cable->index == index ? 1 : 0;
    return n;
  }
  // Speeds in the order they were set, over all handles the cable has had; empty if none was set.
  std::vector<unsigned> BaudRatesOf(int index) const {
    std::lock_guard lock(mutex_);
    auto it = bauds_.find(index);
    return it == bauds_.end() ? std::vector<unsigned>{} : it->second;
  }

  FtStatus Open(int deviceIndex, FtHandle* handle) override {
    std::lock_guard lock(mutex_);
    if (deviceIndex < 0 || deviceIndex >= cables_ || unopenable_.count(deviceIndex)) return FT_DEVICE_NOT_FOUND;
    auto cable = std::make_unique<Cable>();
    cable->index = deviceIndex;
    *handle = reinterpret_cast<FtHandle>(cable.get());
    // Moving the unique_ptr leaves the Cable where it is, so the handle stays its address. Opening
    // one cable twice gives two entries with separate handles.
    open_[*handle] = std::move(cable);
    return FT_OK;
  }
  FtStatus Close(FtHandle handle) override {
    std::lock_guard lock(mutex_);
    return open_.erase(handle) ? FT_OK : FT_INVALID_HANDLE;
  }
  FtStatus ResetDevice(FtHandle h) override { return Valid(h); }
  FtStatus Purge(FtHandle h, unsigned) override { return Valid(h); }
  FtStatus SetBitMode(FtHandle h, uint8_t, uint8_t) override { return Valid(h); }
  FtStatus SetTimeouts(FtHandle h, unsigned, unsigned) override { return Valid(h); }
  FtStatus GetLatencyTimer(FtHandle h, uint8_t* t) override {
    *t = 16;
    return Valid(h);
  }
  FtStatus SetLatencyTimer(FtHandle h, uint8_t) override { return Valid(h); }
  FtStatus SetUSBParameters(FtHandle h, unsigned, unsigned) override { return Valid(h); }
  FtStatus SetBaudRate(FtHandle h, unsigned baud) override {
    std::lock_guard lock(mutex_);
    auto it = open_.find(h);
    if (it == open_.end()) return FT_INVALID_HANDLE;
    bauds_[it->second->index].push_back(baud);
    return FT_OK;
  }
  FtStatus Read(FtHandle h, void*, unsigned, unsigned* received) override {
    *received = 0;
    return Valid(h);
  }
  FtStatus Write(FtHandle h, const void*, unsigned count, unsigned* written) override {
    *written = count;
    return Valid(h);
  }
  FtStatus GetComPortNumber(FtHandle h, long* com) override {
    std::lock_guard lock(mutex_);
    auto it = open_.find(h);
    if (it == open_.end()) return FT_INVALID_HANDLE;
    *com = 10 + it->second->index;
    return FT_OK;
  }
  FtStatus GetLibraryVersion(unsigned* version) override {
    *version = 0x10408;
    return FT_OK;
  }
  FtStatus CreateDeviceInfoList(unsigned* count) override {
    // Cables that refuse to open are counted too; a caller learns of the refusal from Open.
    std::lock_guard lock(mutex_);
    *count = static_cast<unsigned>(cables_);
    return FT_OK;
  }
  std::string DescribeCable(int index) override { return "fake " + std::to_string(index); }
  const char* BackendName() const override { return "fake"; }

 private:
  struct Cable {
    int index = 0;
  };
  // Locks the mutex, which is not recursive: a method that already holds it has to search open_
  // directly, as SetBaudRate does.
  FtStatus Valid(FtHandle h) const {
    std::lock_guard lock(mutex_);
    return open_.count(h) ? FT_OK : FT_INVALID_HANDLE;
  }

  mutable std::mutex mutex_;
  int cables_;
  std::set<int> unopenable_;
  std::map<FtHandle, std::unique_ptr<Cable>> open_;
  // Keyed by cable index and not by handle, so the history outlives Close.
  std::map<int, std::vector<unsigned>> bauds_;
};
