/*
 * Runs a set of simulated cables in memory behind the driver interface, with one mutex guarding
 * the scripts, the call log and the cable state. Each driver method passes through Begin, which
 * logs the call and settles its status from the scripted failures and the handle. The method then
 * changes or reads cable state only if that status is FT_OK, and may complete the log entry
 * through Last(). Tests script answers beforehand and read the log and the cable state back as
 * copies.
 */
#include "support/FakeFtDriver.h"

#include <algorithm>
#include <cstring>

FakeFtDriver::FakeFtDriver() = default;
FakeFtDriver::~FakeFtDriver() = default;

// Only Open and DescribeCable check an index against this count, so lowering it leaves handles
// that are already open working.
void FakeFtDriver::SetDeviceCount(unsigned count) {
  std::lock_guard lock(mutex_);
  deviceCount_ = count;
}

void FakeFtDriver::SetComPortNumber(long number) {
  std::lock_guard lock(mutex_);
  comPortNumber_ = number;
}

void FakeFtDriver::SetLibraryVersion(unsigned version) {
  std::lock_guard lock(mutex_);
  libraryVersion_ = version;
}

void FakeFtDriver::SetDescription(int deviceIndex, std::string text) {
  std::lock_guard lock(mutex_);
  descriptions_[deviceIndex] = std::move(text);
}

// Appends, so successive calls add up to one byte stream; a later Read may take bytes from several
// calls at once, or only part of one.
void FakeFtDriver::QueueRead(const std::vector<uint8_t>& bytes, int deviceIndex) {
  std::lock_guard lock(mutex_);
  auto& queue = readQueues_[deviceIndex];
  queue.insert(queue.end(), bytes.begin(), bytes.end());
}

size_t FakeFtDriver::QueuedReadBytes(int deviceIndex) const {
  std::lock_guard lock(mutex_);
  // Uses find because operator[] would insert an entry and cannot be used in a const method; a
  // cable with no queue yet counts as 0 bytes.
  const auto it = readQueues_.find(deviceIndex);
  return it == readQueues_.end() ? 0 : it->second.size();
}

void FakeFtDriver::SetWriteHandler(std::function<void(int, const std::vector<uint8_t>&)> handler) {
  std::lock_guard lock(mutex_);
  writeHandler_ = std::move(handler);
}

void FakeFtDriver::FailCall(const std::string& name, int nth, FtStatus status) {
  std::lock_guard lock(mutex_);
  // The last field is the rule's own count of matching calls, starting at 0, so nth is counted
  // from this moment and not from the first call in the log.
  failures_.push_back({name, nth, status, 0});
}

void FakeFtDriver::ClearFailures() {
  std::lock_guard lock(mutex_);
  failures_.clear();
}

std::vector<FakeFtDriver::Call> FakeFtDriver::Calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<std::string> FakeFtDriver::CallNames() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  for (const Call& call : calls_) names.push_back(call.name);
  return names;
}

std::vector<FakeFtDriver::Call> FakeFtDriver::CallsNamed(const std::string& name) const {
  std::lock_guard lock(mutex_);
  std::vector<Call> named;
  std::copy_if(calls_.begin(), calls_.end(), std::back_inserter(named),
               [&](const Call& call) { return call.name == name; });
  return named;
}

// Empties the log only: written bytes, read queues, cable state and the counts of the failure
// rules carry on.
void FakeFtDriver::ClearCalls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

std::vector<uint8_t> FakeFtDriver::Written(int deviceIndex) const {
  std::lock_guard lock(mutex_);
  const auto it = written_.find(deviceIndex);
  return it == written_.end() ? std::vector<uint8_t>{} : it->second;
}

FakeFtDriver::CableState FakeFtDriver::Cable(int deviceIndex) const {
  std::lock_guard lock(mutex_);
  const auto it = cables_.find(deviceIndex);
  // A cable never touched reports the defaults of CableState, such as a latency timer of 16 and a
  // bit mode of -1.
  return it == cables_.end() ? CableState{} : it->second;
}

int FakeFtDriver::OpenHandleCount() const {
  std::lock_guard lock(mutex_);
  // Closed handles stay in the list, so its size would be too large; only the entries still open
  // count.
  return static_cast<int>(std::count_if(handles_.begin(), handles_.end(), [](const auto& h) { return h->open; }));
}

FtStatus FakeFtDriver::Begin(const char* name, bool usesHandle, FtHandle handle, std::vector<int64_t> args,
                             int* deviceIndex) {
  Call call;
  call.name = name;
  call.handle = handle;
  call.args = std::move(args);
  // Taken with the lock held, so the times in the log never run backwards from one entry to the
  // next.
  call.at = Clock::now();
  *deviceIndex = -1;
  if (usesHandle) {
    // The handle is compared as an address and never dereferenced, so a stale or made-up value is
    // simply not found.
    const auto it = std::find_if(handles_.begin(), handles_.end(), [&](const auto& h) {
      return reinterpret_cast<FtHandle>(h.get()) == handle && h->open;
    });
    if (it != handles_.end()) *deviceIndex = (*it)->deviceIndex;
  }
  call.deviceIndex = *deviceIndex;
  FtStatus status = FT_OK;
  // Every rule of this name counts the call, even after an earlier rule has decided the status.
  // With rules for Read at nth 1 and nth 2, the first Read fails by the first rule and brings the
  // second to 1; the next Read brings it to 2 and fails by it.
  for (Failure& failure : failures_) {
    if (failure.name != name) continue;
    ++failure.seen;
    if (status == FT_OK && (failure.nth == 0 || failure.seen == failure.nth)) status = failure.status;
  }
  // Comes after the rules, so a scripted status wins over FT_INVALID_HANDLE, and a call on a bad
  // handle still uses up a count.
  if (status == FT_OK && usesHandle && *deviceIndex < 0) status = FT_INVALID_HANDLE;
  call.status = status;
  calls_.push_back(std::move(call));
  return status;
}

FtStatus FakeFtDriver::Open(int deviceIndex, FtHandle* handle) {
  std::lock_guard lock(mutex_);
  int unused = -1;
  FtStatus status = Begin("Open", false, nullptr, {deviceIndex}, &unused);
  // Valid indexes end one below the count: with a count of 1, index 0 opens and index 1 is not
  // found.
  if (status == FT_OK && (deviceIndex < 0 || static_cast<unsigned>(deviceIndex) >= deviceCount_))
    status = FT_DEVICE_NOT_FOUND;
  // Begin logged the entry before the range check and without a cable, so both fields are
  // corrected here, for failed opens too. Last() is still this call's entry because the lock has
  // been held since Begin.
  Last().status = status;
  Last().deviceIndex = deviceIndex;
  if (status != FT_OK) return status;
  // Each handle is allocated on its own, so its address, which serves as the FtHandle, stays the
  // same when the vector grows.
  handles_.push_back(std::make_unique<Handle>(Handle{deviceIndex, true}));
  const FtHandle h = reinterpret_cast<FtHandle>(handles_.back().get());
  ++cables_[deviceIndex].openHandles;
  Last().handle = h;
  *handle = h;
  return FT_OK;
}

FtStatus FakeFtDriver::Close(FtHandle handle) {
  std::lock_guard lock(mutex_);
  int device = -1;
  const FtStatus status = Begin("Close", true, handle, {}, &device);
  if (status != FT_OK) return status;
  for (auto& h : handles_)
    if (reinterpret_cast<FtHandle>(h.get()) == handle) h->open = false;
  // An FT_OK from Begin means an open handle was found, so device is a real index here; closing
  // the same handle again returns before this line.
  --cables_[device].openHandles;
  return FT_OK;
}

FtStatus FakeFtDriver::ResetDevice(FtHandle handle) {
  std::lock_guard lock(mutex_);
  int device = -1;
  return Begin("ResetDevice", true, handle, {}, &device);
}

FtStatus FakeFtDriver::Purge(FtHandle handle, unsigned mask) {
  std::lock_guard lock(mutex_);
  int device = -1;
  const FtStatus status = Begin("Purge", true, handle, {mask}, &device);
  // Only the receive bit has an effect, and only on this handle's cable; other bits are just
  // logged in the mask.
  if (status == FT_OK && (mask & FT_PURGE_RX)) readQueues_[device].clear();
  return status;
}

FtStatus FakeFtDriver::SetBitMode(FtHandle handle, uint8_t value, uint8_t mode) {
  std::lock_guard lock(mutex_);
  int device = -1;
  const FtStatus status = Begin("SetBitMode", true, handle, {value, mode}, &device);
  if (status == FT_OK) {
    // Both bytes go into wider signed fields, so the initial -1 can't be mistaken for a value that
    // was set.
    cables_[device].bitModeValue = value;
    cables_[device].bitMode = mode;
  }
  return status;
}

FtStatus FakeFtDriver::SetTimeouts(FtHandle handle, unsigned readTimeoutMs, unsigned writeTimeoutMs) {
  std::lock_guard lock(mutex_);
  int device = -1;
  const FtStatus status = Begin("SetTimeouts", true, handle, {readTimeoutMs, writeTimeoutMs}, &device);
  if (status == FT_OK) {
    cables_[device].readTimeoutMs = readTimeoutMs;
    cables_[device].writeTimeoutMs = writeTimeoutMs;
  }
  return status;
}

FtStatus FakeFtDriver::GetLatencyTimer(FtHandle handle, uint8_t* timerMs) {
  std::lock_guard lock(mutex_);
  int device = -1;
  const FtStatus status = Begin("GetLatencyTimer", true, handle, {}, &device);
  if (status == FT_OK) *timerMs = cables_[device].latencyTimerMs;
  return status;
}

FtStatus FakeFtDriver::SetLatencyTimer(FtHandle handle, uint8_t timerMs) {
  std::lock_guard lock(mutex_);
  int device = -1;
  const FtStatus status = Begin("SetLatencyTimer", true, handle, {timerMs}, &device);
  if (status == FT_OK) cables_[device].latencyTimerMs = timerMs;
  return status;
}

FtStatus FakeFtDriver::SetUSBParameters(FtHandle handle, unsigned inTransferSize, unsigned outTransferSize) {
  std::lock_guard lock(mutex_);
  int device = -1;
  return Begin("SetUSBParameters", true, handle, {inTransferSize, outTransferSize}, &device);
}

FtStatus FakeFtDriver::SetBaudRate(FtHandle handle, unsigned baudRate) {
  std::lock_guard lock(mutex_);
  int device = -1;
  const FtStatus status = Begin("SetBaudRate", true, handle, {baudRate}, &device);
  if (status == FT_OK) cables_[device].baudRate = baudRate;
  return status;
}

FtStatus FakeFtDriver::Read(FtHandle handle, void* buffer, unsigned count, unsigned* received) {
  std::lock_guard lock(mutex_);
  int device = -1;
  const FtStatus status = Begin("Read", true, handle, {count, 0}, &device);
  // Fills the placeholder 0 once the cable is known, even when a scripted failure ends the call.
  // The check keeps an unknown handle from creating a cable entry under -1.
  if (device >= 0) Last().args[1] = cables_[device].readTimeoutMs;
  if (status != FT_OK) return status;
  auto& queue = readQueues_[device];
  // Takes what is there without waiting: with 3 bytes queued and a count of 5, the caller gets 3
  // and FT_OK.
  const size_t n = std::min<size_t>(count, queue.size());
  std::vector<uint8_t> delivered(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(n));
  queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(n));
  // Skipped for an empty read, since memcpy must not be given a null pointer even for zero bytes,
  // and an empty vector may hand out one.
  if (n) std::memcpy(buffer, delivered.data(), n);
  *received = static_cast<unsigned>(n);
  // Moved only after the copy to the caller's buffer, because the move gives the bytes away to the
  // log.
  Last().data = std::move(delivered);
  return FT_OK;
}

FtStatus FakeFtDriver::Write(FtHandle handle, const void* buffer, unsigned count, unsigned* written) {
  std::function<void(int, const std::vector<uint8_t>&)> handler;
  std::vector<uint8_t> bytes;
  int device = -1;
  {
    std::lock_guard lock(mutex_);
    const FtStatus status = Begin("Write", true, handle, {count}, &device);
    if (status != FT_OK) return status;
    const auto* p = static_cast<const uint8_t*>(buffer);
    bytes.assign(p, p + count);
    Last().data = bytes;
    auto& all = written_[device];
    all.insert(all.end(), bytes.begin(), bytes.end());
    if (written) *written = count;
    // Copied under the lock, so a SetWriteHandler from another thread can't replace the function
    // while it runs.
    handler = writeHandler_;
  }
  // Runs after the block has released the mutex: the mutex is not recursive, so a handler calling
  // QueueRead would otherwise lock it twice. Its replies are queued before Write returns, ready
  // for the caller's next Read.
  if (handler) handler(device, bytes);
  return FT_OK;
}

FtStatus FakeFtDriver::GetComPortNumber(FtHandle handle, long* comPortNumber) {
  std::lock_guard lock(mutex_);
  int device = -1;
  const FtStatus status = Begin("GetComPortNumber", true, handle, {}, &device);
  // One number serves all cables, whichever handle asks.
  if (status == FT_OK) *comPortNumber = comPortNumber_;
  return status;
}

FtStatus FakeFtDriver::GetLibraryVersion(unsigned* version) {
  std::lock_guard lock(mutex_);
  int device = -1;
  const FtStatus status = Begin("GetLibraryVersion", false, nullptr, {}, &device);
  if (status == FT_OK) *version = libraryVersion_;
  return status;
}

FtStatus FakeFtDriver::CreateDeviceInfoList(unsigned* deviceCount) {
  std::lock_guard lock(mutex_);
  int device = -1;
  const FtStatus status = Begin("CreateDeviceInfoList", false, nullptr, {}, &device);
  if (status == FT_OK) *deviceCount = deviceCount_;
  return status;
}

std::string FakeFtDriver::DescribeCable(int deviceIndex) {
  std::lock_guard lock(mutex_);
  int device = -1;
  // A scripted failure shows up as an empty string, the same answer as for an index out of range,
  // since there is no status to return.
  if (Begin("DescribeCable", false, nullptr, {deviceIndex}, &device) != FT_OK) return {};
  if (deviceIndex < 0 || static_cast<unsigned>(deviceIndex) >= deviceCount_) return {};
  const auto it = descriptions_.find(deviceIndex);
  return it != descriptions_.end() ? it->second : "fake cable " + std::to_string(deviceIndex);
}
