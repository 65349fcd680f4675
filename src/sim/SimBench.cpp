/*
 * Keeps a process-wide list of simulated cables and serves them as an FtDriver backend. Open
 * claims a cable and registers a handle; calls on that handle look it up, lock the cable and check
 * that the handle's open number is still current. Write passes bytes to the board and queues the
 * replies with arrival times, while Read waits for those times and also collects what the board
 * sends unasked. The bench mutex guards the list and the handles, each cable has a mutex of its
 * own, and no code here holds both at once.
 */
#include "sim/SimBench.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

#include "platform/Timers.h"
#include "sim/OlderChipBoard.h"
#include "sim/SimBoard.h"
#include "sim/Vx7395Board.h"
#include "util/Format.h"

namespace vxsim {

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned kMinHostBaud = 183;  // what the bridge's divisor can reach
constexpr unsigned kMaxHostBaud = 3000000;
constexpr unsigned kDefaultHostBaud = 9600;
constexpr unsigned kDefaultReadTimeoutMs = 1000;
constexpr long kFirstComPort = 3;
constexpr unsigned kLibraryVersion = 0x00010000;  // the simulated driver, 1.0.0
// A board found talking when its cable is opened has been running for this long.
constexpr std::chrono::seconds kTalkingBeforeOpen{10};

// Bytes on their way from the chip to the host: usable from `arrival` on.
struct InFlight {
  std::vector<uint8_t> bytes;
  // Bytes that earlier reads have already copied out; a short Read leaves the rest at the front of
  // the queue for the next one.
  size_t taken = 0;
  Clock::time_point arrival;
};

}  // namespace

// One simulated cable. Every field after `mutex` is guarded by it; a Read waits on `ready`.
struct SimCable {
  int index = 0;
  long comPort = 0;
  std::mutex mutex;
  std::condition_variable ready;
  std::unique_ptr<SimBoard> board;
  bool plugged = true;
  bool removed = false;  // the bench was cleared
  bool open = false;
  unsigned openCount = 0;  // which open the current handle belongs to
  unsigned hostBaud = kDefaultHostBaud;
  unsigned readTimeoutMs = kDefaultReadTimeoutMs;
  // Served strictly from the front: an entry that has not arrived yet holds back those behind it,
  // even if they are due earlier.
  std::deque<InFlight> rx;
  Clock::time_point chipTxFree{};    // when the chip's transmitter is idle again
  unsigned long modelledChipMs = 0;  // the chip's processing time counted so far
  // The board's chatter (bytes it sends of its own accord): which one, when it began,
  // when more is due.
  uint64_t chatterEpoch = 0;
  Clock::time_point chatterStart{};
  Clock::time_point chatterNext = Clock::time_point::max();

  // An open handle stays usable only while the cable is plugged, present and not reopened.
  bool Usable(unsigned handleOpen) const { return plugged && !removed && open && openCount == handleOpen; }

  // Notes chatter that the board began since the last look, as beginning at `start`.
  void SyncChatter(Clock::time_point start) {
    if (!board) return;
    // An epoch already noted leaves the start and the next due time alone, so repeated calls do
    // not restart the clock. The caller's `start` counts only when the epoch has changed.
    const uint64_t epoch = board->ChatterEpoch();
    if (epoch == chatterEpoch) return;
    chatterEpoch = epoch;
    chatterStart = start;
    chatterNext = start;
  }

  // Moves the chatter due by `now` into the receive queue, as it reaches the host now.
  void PumpChatter(Clock::time_point now) {
    SyncChatter(now);
    // Epoch 0 means that no chatter has been noted, which also covers a cable without a board, so
    // `board` is not null further down. A start may lie in the future when chatter follows a
    // queued reply; returning until chatterNext keeps `elapsed` from going negative before its
    // cast to unsigned.
    if (chatterEpoch == 0 || now < chatterNext) return;
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(now - chatterStart).count();
    uint64_t nextUs = 0;
    std::vector<uint8_t> bytes = board->TakeChatter(chatterEpoch, static_cast<uint64_t>(elapsed), hostBaud, &nextUs);
    // nextUs counts from the start of the chatter, not from now. Zero means that nothing more is
    // due, and the maximum time point then keeps Read from waking for it.
    chatterNext = nextUs ? chatterStart + std::chrono::microseconds(nextUs) : Clock::time_point::max();
    if (bytes.empty()) return;
    InFlight f;
    f.bytes = std::move(bytes);
    f.arrival = now;
    rx.push_back(std::move(f));
  }

  // The caller holds `mutex`. Clearing `open` as well as `plugged` means that plugging the cable
  // back in does not revive the old handle; the host has to open the cable again.
  void UnplugLocked() {
    plugged = false;
    open = false;
    rx.clear();
    // Without the bridge the target lines float high: the chip leaves any reset and runs.
    if (board) board->SetLines(0x00, 0x00);
    // A Read asleep on this cable wakes, finds its handle unusable and returns FT_IO_ERROR instead
    // of sleeping until its timeout.
    ready.notify_all();
  }
};

}  // namespace vxsim

namespace vxsim {

// The object behind an FtHandle of this backend. FtDevice itself stays undefined (other
// backends hand out their own objects); handles are these objects' addresses.
struct SimHandle {
  std::shared_ptr<SimCable> cable;
  unsigned openCount = 0;
};

// The pointer value serves only as a key into the handle registry. It is not cast back, so looking
// up a stale or foreign handle dereferences nothing.
inline FtHandle ToHandle(SimHandle* h) { return reinterpret_cast<FtHandle>(h); }

struct BenchState {
  mutable std::mutex mutex;  // the cable list and the handle registry
  std::vector<std::shared_ptr<SimCable>> cables;
  std::map<FtHandle, std::unique_ptr<SimHandle>> handles;
  // Atomic so that the driver can read both settings while it holds a cable's mutex, without
  // taking the bench mutex as well.
  std::atomic<bool> wireTime{false};
  std::atomic<unsigned> turnaroundMs{1};
  std::unique_ptr<FtDriver> driver;

  // Returns a shared reference, so the cable outlives a Clear that runs while the caller is still
  // using it. A negative index or one past the end gives null.
  std::shared_ptr<SimCable> CableAt(int index) const {
    std::lock_guard lock(mutex);
    if (index < 0 || static_cast<size_t>(index) >= cables.size()) return nullptr;
    return cables[static_cast<size_t>(index)];
  }
  // The cable and open number behind a handle, or null for a handle this bench never gave.
  std::shared_ptr<SimCable> CableOf(FtHandle handle, unsigned* openCount) const {
    std::lock_guard lock(mutex);
    auto it = handles.find(handle);
    if (it == handles.end()) return nullptr;
    *openCount = it->second->openCount;
    return it->second->cable;
  }
};

namespace {

// Ten bit times per byte: 96 bytes at 9600 baud take 100 000 microseconds. A baud rate of zero
// counts as no delay and avoids the division.
Clock::duration WireTime(size_t bytes, unsigned baud) {
  if (baud == 0) return {};
  return std::chrono::microseconds(static_cast<int64_t>(bytes) * 10 * 1000000 / baud);
}

class SimDriver : public FtDriver {
 public:
  explicit SimDriver(BenchState* bench) : bench_(bench) {}

  FtStatus Open(int deviceIndex, FtHandle* handle) override {
    if (!handle) return FT_INVALID_PARAMETER;
    auto cable = bench_->CableAt(deviceIndex);
    if (!cable) return FT_DEVICE_NOT_FOUND;
    unsigned openCount = 0;
    {
      std::lock_guard lock(cable->mutex);
      if (!cable->plugged || cable->removed) return FT_DEVICE_NOT_FOUND;
      if (cable->open) return FT_DEVICE_NOT_OPENED;  // already open elsewhere
      cable->open = true;
      // Numbers start at 1 and grow with each open of this cable, so a handle from an earlier open
      // can be told from the current one.
      openCount = ++cable->openCount;
      cable->hostBaud = kDefaultHostBaud;
      cable->readTimeoutMs = kDefaultReadTimeoutMs;
      // What a talking board sent while nobody listened is gone.
      const auto now = Clock::now();
      // For chatter not noted before, this backdates the start by ten seconds. The pump then takes
      // that backlog from the board and the clear drops it, along with replies left from an
      // earlier open. Without these steps the first Read would receive the whole backlog.
      cable->SyncChatter(now - kTalkingBeforeOpen);
      cable->PumpChatter(now);
      cable->rx.clear();
    }
    auto device = std::make_unique<SimHandle>();
    device->cable = cable;
    device->openCount = openCount;
    // The address has to be taken before the ownership moves into the registry. By now the cable's
    // lock has been released, which keeps the two mutexes from nesting.
    const FtHandle raw = ToHandle(device.get());
    std::lock_guard lock(bench_->mutex);
    bench_->handles.emplace(raw, std::move(device));
    *handle = raw;
    return FT_OK;
  }

  FtStatus Close(FtHandle handle) override {
    // Declared ahead of the cable's lock so that it is destroyed after the unlock. After Clear
    // this handle may own the last reference to the cable, and the mutex must not be destroyed
    // while it is held.
    std::unique_ptr<SimHandle> device;
    {
      std::lock_guard lock(bench_->mutex);
      auto it = bench_->handles.find(handle);
      if (it == bench_->handles.end()) return FT_INVALID_HANDLE;
      device = std::move(it->second);
      bench_->handles.erase(it);
    }
    std::lock_guard lock(device->cable->mutex);
    // A handle from an earlier open must not close a later one. If open 1 is lost to an unplug and
    // the cable is replugged and opened as 2, closing handle 1 removes that handle and leaves the
    // cable open.
    if (device->cable->openCount == device->openCount) device->cable->open = false;
    device->cable->ready.notify_all();
    return FT_OK;
  }

  FtStatus ResetDevice(FtHandle handle) override {
    // There is no bridge state to reset, so the call only reports whether the handle is still
    // usable. Queued bytes stay; Purge is what drops them.
    return WithCable(handle, [](SimCable&) { return FT_OK; });
  }

  FtStatus Purge(FtHandle handle, unsigned mask) override {
    return WithCable(handle, [mask](SimCable& c) {
      if (mask & FT_PURGE_RX) {
        // What has reached the bridge is dropped; bytes still on the wire arrive later.
        const auto now = Clock::now();
        // Chatter that is already due has to enter the queue first, otherwise the purge would miss
        // it and the next Read would deliver it.
        c.PumpChatter(now);
        std::erase_if(c.rx, [now](const InFlight& f) { return f.arrival <= now; });
      }
      return FT_OK;
    });
  }

  FtStatus SetBitMode(FtHandle handle, uint8_t value, uint8_t mode) override {
    return WithCable(handle, [value, mode](SimCable& c) {
      // The queue is emptied only when SetLines returns true; other line changes leave replies on
      // their way untouched.
      if (c.board && c.board->SetLines(value, mode)) {
        c.rx.clear();  // a chip in reset stops sending
        // Back to the clock's zero point, so that the next reply does not wait for the
        // transmission that was just dropped.
        c.chipTxFree = {};
        c.SyncChatter(Clock::now());  // a restarted program starts talking
      }
      return FT_OK;
    });
  }

  FtStatus SetTimeouts(FtHandle handle, unsigned readTimeoutMs, unsigned) override {
    return WithCable(handle, [readTimeoutMs](SimCable& c) {
      c.readTimeoutMs = readTimeoutMs;
      return FT_OK;
    });
  }

  FtStatus GetLatencyTimer(FtHandle handle, uint8_t* timerMs) override {
    if (!timerMs) return FT_INVALID_PARAMETER;
    // The turnaround set for the bench stands in for the latency timer, capped at 255 to fit the
    // byte.
    return WithCable(handle, [this, timerMs](SimCable&) {
      *timerMs = static_cast<uint8_t>(std::min(255u, bench_->turnaroundMs.load()));
      return FT_OK;
    });
  }

  FtStatus SetLatencyTimer(FtHandle handle, uint8_t) override {
    // The requested value is not kept: GetLatencyTimer goes on reporting the bench's turnaround.
    return WithCable(handle, [](SimCable&) { return FT_OK; });
  }

  FtStatus SetUSBParameters(FtHandle handle, unsigned, unsigned) override {
    return WithCable(handle, [](SimCable&) { return FT_OK; });
  }

  FtStatus SetBaudRate(FtHandle handle, unsigned baudRate) override {
    // The range is checked before the handle, so an impossible rate gives FT_INVALID_BAUD_RATE
    // even on a dead handle. A new rate affects later writes and chatter; bytes already queued
    // keep their arrival times.
    if (baudRate < kMinHostBaud || baudRate > kMaxHostBaud) return FT_INVALID_BAUD_RATE;
    return WithCable(handle, [baudRate](SimCable& c) {
      c.hostBaud = baudRate;
      return FT_OK;
    });
  }

  FtStatus Read(FtHandle handle, void* buffer, unsigned count, unsigned* received) override {
    if (!received || (count > 0 && !buffer)) return FT_INVALID_PARAMETER;
    unsigned openCount = 0;
    auto cable = bench_->CableOf(handle, &openCount);
    if (!cable) return FT_INVALID_HANDLE;
    auto* out = static_cast<uint8_t*>(buffer);
    unsigned got = 0;
    std::unique_lock lock(cable->mutex);
    // One deadline covers the whole call, however often the wait below wakes. With a timeout of 0
    // the loop makes a single pass and returns what has already arrived.
    const auto deadline = Clock::now() + std::chrono::milliseconds(cable->readTimeoutMs);
    for (;;) {
      // Checked on every pass, because the wait releases the mutex and the cable may be unplugged,
      // removed or closed meanwhile.
      if (!cable->Usable(openCount)) return FT_IO_ERROR;
      const auto now = Clock::now();
      cable->PumpChatter(now);
      // Several entries can fill one read, and one entry can serve several. With 8 and 4 bytes
      // queued and a count of 10, the first entry is used up and removed, and the second stays
      // with `taken` at 2.
      while (got < count && !cable->rx.empty() && cable->rx.front().arrival <= now) {
        InFlight& f = cable->rx.front();
        const size_t n = std::min<size_t>(count - got, f.bytes.size() - f.taken);
        std::memcpy(out + got, f.bytes.data() + f.taken, n);
        got += static_cast<unsigned>(n);
        f.taken += n;
        if (f.taken == f.bytes.size()) cable->rx.pop_front();
      }
      // Running out of time is not an error: the call returns FT_OK with fewer bytes than asked,
      // possibly none. A count of 0 ends here on the first pass.
      if (got == count || now >= deadline) break;
      auto wakeAt = deadline;
      // Sleeps until the earliest event that could change the result: the deadline, the front
      // entry's arrival or the next chatter. A notification ends the sleep sooner, for instance
      // when Write queues a reply with an earlier arrival.
      if (!cable->rx.empty()) wakeAt = std::min(wakeAt, cable->rx.front().arrival);
      wakeAt = std::min(wakeAt, cable->chatterNext);
      vxplatform::PreciseWakeUps();
      cable->ready.wait_until(lock, wakeAt);
    }
    *received = got;
    return FT_OK;
  }

  FtStatus Write(FtHandle handle, const void* buffer, unsigned count, unsigned* written) override {
    if (!written || (count > 0 && !buffer)) return FT_INVALID_PARAMETER;
    // The bytes start down the wire when the host writes them; the simulator's own work
    // on them below is not line time.
    const auto writtenAt = Clock::now();
    const bool timed = bench_->wireTime.load();
    const auto turnaround = std::chrono::milliseconds(bench_->turnaroundMs.load());
    // The board handles the request right here, inside the host's call, and only the arrival times
    // make its answers appear later. A cable without a board accepts every byte and never replies.
    return WithCable(handle, [&](SimCable& c) {
      *written = 0;
      if (!c.board) {
        *written = count;  // nothing listens on the other end
        return FT_OK;
      }
      BoardOutput output;
      c.board->ReceiveFromHost(static_cast<const uint8_t*>(buffer), count, c.hostBaud, &output);
      // Pulling the cable during the request discards any replies, and the count of written bytes
      // stays 0.
      if (output.unplug) {
        c.UnplugLocked();
        return FT_IO_ERROR;
      }
      *written = count;
      // With wire time on, 96 bytes at 9600 baud arrive after 100 ms. A turnaround of 1 ms, 20 ms
      // of processing and a 48-byte reply at 9600 baud (50 ms) put the reply's arrival at 171 ms.
      // With wire time off, only lateMs and the transmitter's queue delay it.
      auto at = timed ? writtenAt + WireTime(count, c.hostBaud) : Clock::now();
      for (BoardOutput::Chunk& chunk : output.replies) {
        auto start = at + std::chrono::milliseconds(chunk.lateMs);
        if (timed) {
          start += turnaround + std::chrono::milliseconds(chunk.processingMs);
          c.modelledChipMs += chunk.processingMs;
        }
        // Every chunk is reckoned from the same `at`, so this is what puts them one after another:
        // a chunk cannot start before the previous one has left the chip, even if that one belongs
        // to an earlier Write.
        start = std::max(start, c.chipTxFree);
        InFlight f;
        f.arrival = start + (timed ? WireTime(chunk.bytes.size(), chunk.chipBaud) : Clock::duration{});
        c.chipTxFree = f.arrival;
        f.bytes = std::move(chunk.bytes);
        c.rx.push_back(std::move(f));
      }
      // A transmitter that runs on after a reply starts when that reply has arrived.
      c.SyncChatter(output.replies.empty() ? Clock::now() : c.chipTxFree);
      // A Read waiting in another thread has to work out its wake-up time again, now that the
      // queue holds something.
      if (!output.replies.empty()) c.ready.notify_all();
      return FT_OK;
    });
  }

  FtStatus GetComPortNumber(FtHandle handle, long* comPortNumber) override {
    if (!comPortNumber) return FT_INVALID_PARAMETER;
    return WithCable(handle, [comPortNumber](SimCable& c) {
      *comPortNumber = c.comPort;
      return FT_OK;
    });
  }

  FtStatus GetLibraryVersion(unsigned* version) override {
    if (!version) return FT_INVALID_PARAMETER;
    *version = kLibraryVersion;
    return FT_OK;
  }

  FtStatus CreateDeviceInfoList(unsigned* deviceCount) override {
    if (!deviceCount) return FT_INVALID_PARAMETER;
    std::lock_guard lock(bench_->mutex);
    *deviceCount = static_cast<unsigned>(bench_->cables.size());
    return FT_OK;
  }

  std::string DescribeCable(int deviceIndex) override {
    auto cable = bench_->CableAt(deviceIndex);
    if (!cable) return "";
    std::lock_guard lock(cable->mutex);
    std::string text = vx::Format("simulated cable %d (COM%ld): ", cable->index, cable->comPort);
    text += cable->board ? cable->board->Describe() : std::string("no board");
    if (!cable->plugged) text += " (unplugged)";
    return text;
  }

  const char* BackendName() const override { return "sim"; }
  bool RunsSimulatedTargets() const override { return true; }

 private:
  // Runs `op` on the handle's cable under its lock; fails like a vanished device when the
  // cable was unplugged, removed or reopened since.
  template <typename Op>
  FtStatus WithCable(FtHandle handle, Op op) {
    // The shared reference is declared before the lock, so the mutex is released before the cable
    // can be destroyed. `op` runs with the cable locked and must not lock it again.
    unsigned openCount = 0;
    auto cable = bench_->CableOf(handle, &openCount);
    if (!cable) return FT_INVALID_HANDLE;
    std::lock_guard lock(cable->mutex);
    if (!cable->Usable(openCount)) return FT_IO_ERROR;
    return op(*cable);
  }

  BenchState* bench_;
};

std::string Lower(std::string s) {
  for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

std::string Trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  const auto last = s.find_last_not_of(" \t");
  return s.substr(first, last - first + 1);
}

// A count after a fault's prefix ("silent-after-40"), 0 to 1 000 000.
bool ParseFaultCount(const std::string& fault, const char* prefix, int minimum, int* value) {
  const size_t n = std::strlen(prefix);
  if (fault.compare(0, n, prefix) != 0) return false;
  const std::string digits = fault.substr(n);
  // Seven digits are enough for 1000000 and keep std::stoi within the range of int. On failure
  // *value stays as it was, which lets ApplyFault try one prefix after another.
  if (digits.empty() || digits.size() > 7 ||
      !std::all_of(digits.begin(), digits.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
    return false;
  const int v = std::stoi(digits);
  if (v < minimum || v > 1000000) return false;
  *value = v;
  return true;
}

// A message type after "damage-type-": decimal or 0x-hex, 0 to 255.
bool ParseFaultType(const std::string& fault, int* type) {
  const std::string prefix = "damage-type-";
  if (fault.compare(0, prefix.size(), prefix) != 0) return false;
  const std::string text = fault.substr(prefix.size());
  // "0x48" gives 72. A bare "0x" is too short to count as hexadecimal and fails the digit check on
  // its x.
  const bool hex = text.size() > 2 && (text.compare(0, 2, "0x") == 0 || text.compare(0, 2, "0X") == 0);
  const std::string digits = hex ? text.substr(2) : text;
  if (digits.empty() || digits.size() > 3 || !std::all_of(digits.begin(), digits.end(), [&](char ch) {
        return (ch >= '0' && ch <= '9') || (hex && std::isxdigit(static_cast<unsigned char>(ch)));
      }))
    return false;
  // Three digits can still exceed a byte, such as 999 or 0xFFF, hence the check that follows.
  const int v = std::stoi(digits, nullptr, hex ? 16 : 10);
  if (v > 255) return false;
  *type = v;
  return true;
}

// Sets the one field that a fault's name stands for and leaves the others alone, so faults can be
// combined in any order; a repeated one overwrites its earlier value. The name has to be in lower
// case already. The numbered faults are stored by the parse calls in the conditions themselves.
bool ApplyFault(const std::string& fault, BoardFaults* faults) {
  if (fault == "damage-as-crc") {
    faults->damageKind = ReplyDamage::BadCheck;
  } else if (fault == "damage-as-cut") {
    faults->damageKind = ReplyDamage::CutShort;
  } else if (fault == "damage-as-missing") {
    faults->damageKind = ReplyDamage::Missing;
  } else if (fault == "damage-as-lost") {
    faults->damageKind = ReplyDamage::LostRequest;
  } else if (ParseFaultType(fault, &faults->damageType)) {
  } else if (fault == "no-answer") {
    faults->noAnswer = true;
  } else if (fault == "slow-erase") {
    faults->lateSlowReplies = true;
  } else if (fault == "refuse-baud") {
    faults->refuseBaud = true;
  } else if (fault == "speed-glitch") {
    faults->speedGlitch = true;
  } else if (fault == "app-running") {
    faults->appRunning = true;
  } else if (fault == "bad-length") {
    // The same as "bad-length-after-0": the reply to the first request is affected.
    faults->badLengthAfter = 0;
  } else if (!ParseFaultCount(fault, "silent-after-", 0, &faults->silentAfter) &&
             !ParseFaultCount(fault, "bad-length-after-", 0, &faults->badLengthAfter) &&
             !ParseFaultCount(fault, "truncate-after-", 0, &faults->truncateAfter) &&
             !ParseFaultCount(fault, "damage-every-", 1, &faults->damageEvery) &&
             !ParseFaultCount(fault, "damage-frame-", 1, &faults->damageFrame) &&
             !ParseFaultCount(fault, "damage-times-", 1, &faults->damageTypeTimes) &&
             !ParseFaultCount(fault, "unplug-after-", 0, &faults->unplugAfter)) {
    // Reached only if none of the prefixes fits with a valid count; the first that fits ends the
    // chain of conditions.
    return false;
  }
  return true;
}

// A distinct, locally administered MAC address per cable, so that a bench of default
// boards shows one address per port.
std::string DefaultMac(int cableIndex) { return vx::Format("02000000739500%02X", (cableIndex + 1) & 0xFF); }

}  // namespace

Bench& Bench::Instance() {
  static Bench bench;
  return bench;
}

BenchState& Bench::State() const {
  // One state serves the whole process and lives until it exits, so the pointer that the driver
  // keeps to it stays valid.
  static BenchState state;
  return state;
}

FtDriver& Bench::Driver() {
  BenchState& s = State();
  std::lock_guard lock(s.mutex);
  // Created on first use and kept from then on. Clear does not touch it, so a reference handed out
  // earlier goes on working with cables added later.
  if (!s.driver) s.driver = std::make_unique<SimDriver>(&s);
  return *s.driver;
}

int Bench::AddCable(std::unique_ptr<SimBoard> board) {
  BenchState& s = State();
  auto cable = std::make_shared<SimCable>();
  std::lock_guard lock(s.mutex);
  // The index is the list's length before the cable joins it, so the first cable is 0 on COM3 and
  // the next is 1 on COM4. After Clear the numbering starts again.
  cable->index = static_cast<int>(s.cables.size());
  cable->comPort = kFirstComPort + cable->index;
  cable->board = std::move(board);
  s.cables.push_back(std::move(cable));
  return static_cast<int>(s.cables.size()) - 1;
}

int Bench::AddCableFromDescription(const std::string& description, std::string* error) {
  std::string scratch;
  // From here on *error can be written without a check, also by the functions that build the
  // boards.
  if (!error) error = &scratch;
  const std::string text = Trim(description);
  const auto colon = text.find(':');
  const std::string model = Lower(Trim(text.substr(0, colon)));
  if (model.empty()) {
    *error = "empty board description";
    return -1;
  }
  std::map<std::string, std::string> options;
  BoardFaults faults;
  if (colon != std::string::npos) {
    const std::string list = text.substr(colon + 1);
    size_t pos = 0;
    // The comparison includes the end of the list so that an empty last item is seen: "vx7395:"
    // and a trailing comma are both refused as malformed options. After the last item, pos is one
    // past the size and the loop ends.
    while (pos <= list.size()) {
      const size_t comma = std::min(list.find(',', pos), list.size());
      const std::string item = Trim(list.substr(pos, comma - pos));
      pos = comma + 1;
      const auto eq = item.find('=');
      // Only the first equals sign separates, so a value may contain others. A missing name or
      // value is refused.
      if (eq == std::string::npos || eq == 0 || eq + 1 == item.size()) {
        *error = vx::Format("'%s' is not an option of the form name=value", item.c_str());
        return -1;
      }
      const std::string name = Lower(Trim(item.substr(0, eq)));
      const std::string value = Trim(item.substr(eq + 1));
      if (name == "fault") {
        // Fault names ignore case, while the message quotes the name as it was typed. Values of
        // other options keep their case.
        if (!ApplyFault(Lower(value), &faults)) {
          *error = vx::Format("unknown fault '%s'", value.c_str());
          return -1;
        }
      } else if (!options.emplace(name, value).second) {
        *error = vx::Format("option '%s' given twice", name.c_str());
        return -1;
      }
    }
  }

  if (model == "none") {
    // The options have been parsed by now, so a malformed one is reported before this message.
    if (colon != std::string::npos) {
      *error = "a cable with no board takes no options";
      return -1;
    }
    return AddCable(nullptr);
  }
  // The default comes from the index that the new cable is about to get: cable 0 gets
  // 0200000073950001. Only the last byte varies, so addresses repeat after 256 cables.
  if (!options.count("mac")) options["mac"] = DefaultMac(CableCount());
  // Every model name other than vx7395 goes to the older chips' factory, and a null board from
  // either one ends the call without adding a cable.
  std::unique_ptr<SimBoard> board =
      model == "vx7395" ? Vx7395Board::FromOptions(options, error) : MakeOlderChipBoard(model, options, error);
  if (!board) return -1;
  // The faults are in place before the cable joins the list, so the driver cannot reach a board
  // that lacks them.
  board->SetFaults(faults);
  return AddCable(std::move(board));
}

void Bench::Clear() {
  BenchState& s = State();
  std::vector<std::shared_ptr<SimCable>> removed;
  {
    std::lock_guard lock(s.mutex);
    // The list is emptied under the bench mutex, and the cables are then locked one by one without
    // it. Handles stay registered: calls that need a live cable return FT_IO_ERROR, and Close
    // still works.
    removed.swap(s.cables);
  }
  for (auto& cable : removed) {
    std::lock_guard lock(cable->mutex);
    cable->removed = true;
    cable->open = false;
    cable->rx.clear();
    cable->ready.notify_all();
  }
}

int Bench::CableCount() const {
  BenchState& s = State();
  std::lock_guard lock(s.mutex);
  return static_cast<int>(s.cables.size());
}

void Bench::Unplug(int deviceIndex) {
  if (auto cable = State().CableAt(deviceIndex)) {
    std::lock_guard lock(cable->mutex);
    // A second unplug does nothing, so the board's lines are not set again.
    if (cable->plugged) cable->UnplugLocked();
  }
}

void Bench::Plug(int deviceIndex) {
  if (auto cable = State().CableAt(deviceIndex)) {
    std::lock_guard lock(cable->mutex);
    // Only lets the next Open succeed; handles from before the unplug stay dead.
    cable->plugged = true;
  }
}

long Bench::ComPortNumber(int deviceIndex) const {
  auto cable = State().CableAt(deviceIndex);
  // Read without the cable's lock, because the number is set before the cable joins the list and
  // does not change afterwards.
  return cable ? cable->comPort : -1;
}

SimBoard* Bench::Board(int deviceIndex) {
  auto cable = State().CableAt(deviceIndex);
  // Null can mean either that there is no such cable or that the cable has no board.
  return cable ? cable->board.get() : nullptr;
}

unsigned long Bench::ModelledChipMs(int deviceIndex) const {
  auto cable = State().CableAt(deviceIndex);
  if (!cable) return 0;
  std::lock_guard lock(cable->mutex);
  return cable->modelledChipMs;
}

bool Bench::Plugged(int deviceIndex) const {
  auto cable = State().CableAt(deviceIndex);
  if (!cable) return false;
  std::lock_guard lock(cable->mutex);
  return cable->plugged;
}

void Bench::SetWireTime(bool enabled, unsigned turnaroundMs) {
  BenchState& s = State();
  // Stored before the switch, while Write loads the switch first. A write that finds wire time
  // newly enabled therefore also uses the new turnaround.
  s.turnaroundMs.store(turnaroundMs);
  s.wireTime.store(enabled);
}

// The text is written by hand and nothing ties it to the parsers, so a name added to ApplyFault
// needs its own line here. The older chips contribute their part in the middle, ahead of the
// faults that apply to every model.
std::string BoardDescriptionHelp() {
  std::string help =
      "Simulated boards (--board BOARD): one description per cable, e.g. vx7395, vx7395:mac=0011223344556677, none\n"
      "  none                      a cable with no board behind it\n"
      "  vx7395[:options]          the VX7395 (ISP protocol)\n"
      "    mac=<16 hex digits>     MAC address, most significant byte first (default: one per cable)\n"
      "    key=<32 hex digits>     the unlock key the chip expects (default: 16 zero bytes)\n"
      "    flash=<bytes>           flash size in its memory information, up to 0x90000 (default 0x90000)\n"
      "    access=<byte>           the flash's access byte (default 0x0F)\n"
      "    meminfo=<n>             the flash's memory information cut to n bytes, 0-21 (whole: 21;\n"
      "                            the size is bytes 5-8, the access byte byte 14)\n"
      "    devinfo=<n>|nostatus    device information of n data bytes, 0-1015 (default 6), or a\n"
      "                            reply frame of 8 bytes without status byte\n"
      "    disturb=<address>       a weak flash byte: it erases to 0xFF, but loses bit 0 whenever\n"
      "                            programming changes another byte of its 4 KiB sector\n";
  help += OlderChipBoardHelp();
  help +=
      "  faults, for every model (fault= may be given more than once):\n"
      "    fault=no-answer         the chip never answers\n"
      "    fault=silent-after-N    answers N requests, then nothing\n"
      "    fault=damage-every-N    every Nth reply is damaged by line noise (a bad CRC or checksum\n"
      "                            unless damage-as-... says otherwise)\n"
      "    fault=damage-frame-N    the reply to request N (from 1) is damaged\n"
      "    fault=damage-type-T     the first reply to a request of message type T (e.g. 0x48) is\n"
      "                            damaged; fault=damage-times-K damages the first K of them\n"
      "    fault=damage-as-crc|cut|missing|lost  how: one bit flipped (the default), cut short\n"
      "                            after half its bytes, lost after the chip acted on the request,\n"
      "                            or the request itself lost on its way (the chip does nothing)\n"
      "    fault=slow-erase        erase replies come later than the host's timeout\n"
      "    fault=refuse-baud       the chip refuses to change its speed\n"
      "    fault=speed-glitch      the line glitches as the chip changes its speed: the host reads\n"
      "                            one 0x00 20 ms after the reply\n"
      "    fault=unplug-after-N    the cable is pulled when request N + 1 is sent\n"
      "    fault=app-running       program mode never engages: after every reset the board's own\n"
      "                            program prints a boot text and a line a second at 115200 baud\n"
      "                            and never answers\n"
      "    fault=bad-length[-after-N]  the reply to request N + 1 (default the first) has an impossible\n"
      "                            length: VX7395 0xFFFF, then a steady stream of bytes and deaf\n"
      "                            until reset; older chips a length byte of 2, then the frame's rest\n"
      "    fault=truncate-after-N  the reply to request N + 1 stops after its header and half its\n"
      "                            body; later replies are whole\n";
  return help;
}

}  // namespace vxsim
