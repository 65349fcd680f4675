#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "link/FtDriver.h"

// A scripted cable driver for unit tests. It records every call with its arguments and
// the time it was made, answers what the test has scripted, and fails the calls the test
// names. Nothing sleeps: a read with too few queued bytes returns the short count at once.
//
// Typical use:
//   FakeFtDriver fake;                  // one cable (device index 0), no COM port
//   FtSetDriver(&fake);                 // and FtSetDriver(nullptr) at the end
//   fake.QueueRead({0x01, 0x02});       // bytes that the cable's Read delivers
//   fake.FailCall("SetBitMode", 2);     // the second SetBitMode from now on fails
//   ... run the code under test ...
//   EXPECT_EQ(fake.CallNames(), (std::vector<std::string>{"Open", ...}));
//   fake.CallsNamed("SetBitMode")[0].args  // {value, mode}
//
// Call names and recorded args (in this order):
//   Open {deviceIndex}            Close {}                     ResetDevice {}
//   Purge {mask}                  SetBitMode {value, mode}     SetTimeouts {readMs, writeMs}
//   GetLatencyTimer {}            SetLatencyTimer {timerMs}    SetUSBParameters {in, out}
//   SetBaudRate {baudRate}        Read {count, readTimeoutMs}  Write {count}
//   GetComPortNumber {}           GetLibraryVersion {}         CreateDeviceInfoList {}
//   DescribeCable {deviceIndex}
// (Read's readTimeoutMs is the read timeout in force from the last SetTimeouts.)
//
// Cable behaviour:
// - Device indexes 0 .. DeviceCount()-1 can be opened, each any number of times; every
//   Open gives a new handle. Calls on a closed or unknown handle return
//   FT_INVALID_HANDLE.
// - Each device index has its own read queue. Read delivers up to count bytes from it.
//   Purge with FT_PURGE_RX discards the queue, as a real cable loses unread bytes; so
//   queue replies after the code has purged, or script them with SetWriteHandler.
// - A failing call has no effect: nothing is opened, stored, delivered or written.
// All methods are thread-safe; the write handler runs without the fake's lock held.
class FakeFtDriver : public FtDriver {
 public:
  using Clock = std::chrono::steady_clock;

  struct Call {
    std::string name;
    int deviceIndex = -1;  // the cable the call went to; -1 when none (unknown handle, list calls)
    FtHandle handle = nullptr;
    std::vector<int64_t> args;
    std::vector<uint8_t> data;  // Write: the bytes written; Read: the bytes delivered
    FtStatus status = FT_OK;    // what the call returned
    Clock::time_point at;       // when it was called
  };

  // The state of one cable as the calls so far left it.
  struct CableState {
    int openHandles = 0;
    int64_t bitModeValue = -1;  // last successful SetBitMode value; -1 before any
    int64_t bitMode = -1;
    unsigned baudRate = 0;
    unsigned readTimeoutMs = 0;
    unsigned writeTimeoutMs = 0;
    uint8_t latencyTimerMs = 16;
  };

  FakeFtDriver();
  ~FakeFtDriver() override;

  // --- scripting
  void SetDeviceCount(unsigned count);                     // default 1
  void SetComPortNumber(long number);                      // what GetComPortNumber answers; default -1
  void SetLibraryVersion(unsigned version);                // default 0x00010500
  void SetDescription(int deviceIndex, std::string text);  // DescribeCable; default "fake cable <n>"
  void QueueRead(const std::vector<uint8_t>& bytes, int deviceIndex = 0);
  size_t QueuedReadBytes(int deviceIndex = 0) const;
  // Called after every successful Write with the cable's index and the bytes; it may
  // call QueueRead to answer.
  void SetWriteHandler(std::function<void(int deviceIndex, const std::vector<uint8_t>& bytes)> handler);
  // Makes calls of that name fail with status: with nth = 0 every call from now on,
  // with nth = n only the n-th call counted from now (1 = the next one).
  void FailCall(const std::string& name, int nth = 0, FtStatus status = FT_IO_ERROR);
  void ClearFailures();

  // --- inspection
  std::vector<Call> Calls() const;
  std::vector<std::string> CallNames() const;
  std::vector<Call> CallsNamed(const std::string& name) const;
  void ClearCalls();
  std::vector<uint8_t> Written(int deviceIndex = 0) const;  // every byte written, in order
  CableState Cable(int deviceIndex = 0) const;
  int OpenHandleCount() const;  // over all cables

  // --- FtDriver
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
  const char* BackendName() const override { return "fake"; }

 private:
  struct Handle {
    int deviceIndex;
    bool open;
  };
  struct Failure {
    std::string name;
    int nth;
    FtStatus status;
    int seen;
  };

  // Records the call and returns its status so far: the scripted failure, else
  // FT_INVALID_HANDLE for a call on a closed or unknown handle (when usesHandle), else
  // FT_OK with *deviceIndex set to the handle's cable. Called with mutex_ held.
  FtStatus Begin(const char* name, bool usesHandle, FtHandle handle, std::vector<int64_t> args, int* deviceIndex);
  Call& Last() { return calls_.back(); }

  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  std::vector<Failure> failures_;
  std::vector<std::unique_ptr<Handle>> handles_;  // kept after Close so that addresses stay unique
  std::map<int, CableState> cables_;
  std::map<int, std::deque<uint8_t>> readQueues_;
  std::map<int, std::vector<uint8_t>> written_;
  std::map<int, std::string> descriptions_;
  std::function<void(int, const std::vector<uint8_t>&)> writeHandler_;
  unsigned deviceCount_ = 1;
  long comPortNumber_ = -1;
  unsigned libraryVersion_ = 0x00010500;
};
