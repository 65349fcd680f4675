// Programs 1 and then 8 simulated VX7395 boards with a 512 KiB image, wire time modelled
// at the real speeds, through the controller, the workers and the real job, and prints:
//   (a) per port, the measured job time over the wire-time limit of the same run: the
//       modelled byte times (bytes x 10 / baud, each direction) plus one turnaround per
//       reply, counted on the cable by a driver wrapper around the simulated bench; and
//       the same over a limit that also counts the chip's modelled processing time and
//       the waits the protocol prescribes;
//   (b) the 8-port wall time over the 1-port wall time;
//   (c) process CPU time per board over the wall time.
// Targets: (a) <= 1.05, (b) <= 1.10, (c) <= 5 %.
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/PortReport.h"
#include "diag/Diag.h"
#include "link/FtDriver.h"
#include "ports/VX734xCtrl.h"
#include "sim/SimBench.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr unsigned kTurnaroundMs = 1;
// Entering program mode waits 10 + 20 + 200 ms, leaving it 10 ms, and the programming
// speed change settles for 100 ms.
constexpr double kPrescribedWaitSeconds = (10 + 20 + 200 + 10 + 100) / 1000.0;

// Forwards every call to the bench's driver and counts, per cable, the bytes each way at
// the speed in force and the replies (the first bytes read after a write).
class CountingDriver : public FtDriver {
 public:
  explicit CountingDriver(FtDriver& inner) : inner_(inner) {}

  double WireSeconds(int index) {
    std::lock_guard lock(mutex_);
    const Counts& c = counts_[index];
    return c.byteSeconds + c.replies * kTurnaroundMs / 1000.0;
  }
  long Replies(int index) {
    std::lock_guard lock(mutex_);
    return counts_[index].replies;
  }
  // Where a port's time went: waiting for replies (from the end of a write to the first
  // bytes read) and the host's own time between a reply and the next request.
  void Breakdown(int index, double* replyWait, double* hostGap, double* lineWaits) {
    std::lock_guard lock(mutex_);
    *replyWait = counts_[index].replyWait;
    *hostGap = counts_[index].hostGap;
    *lineWaits = counts_[index].lineWaits;
  }

  FtStatus Open(int deviceIndex, FtHandle* handle) override {
    const FtStatus s = inner_.Open(deviceIndex, handle);
    if (s == FT_OK) {
      std::lock_guard lock(mutex_);
      Handle fresh;
      fresh.index = deviceIndex;
      handles_[*handle] = fresh;
    }
    return s;
  }
  FtStatus Close(FtHandle h) override {
    {
      std::lock_guard lock(mutex_);
      handles_.erase(h);
    }
    return inner_.Close(h);
  }
  FtStatus ResetDevice(FtHandle h) override {
    NoteLineWait(h);
    return inner_.ResetDevice(h);
  }
  FtStatus Purge(FtHandle h, unsigned mask) override { return inner_.Purge(h, mask); }
  FtStatus SetBitMode(FtHandle h, uint8_t v, uint8_t m) override {
    NoteLineWait(h);
    const FtStatus s = inner_.SetBitMode(h, v, m);
    std::lock_guard lock(mutex_);
    handles_[h].lastLineChange = Clock::now();
    return s;
  }
  FtStatus SetTimeouts(FtHandle h, unsigned r, unsigned w) override { return inner_.SetTimeouts(h, r, w); }
  FtStatus GetLatencyTimer(FtHandle h, uint8_t* t) override { return inner_.GetLatencyTimer(h, t); }
  FtStatus SetLatencyTimer(FtHandle h, uint8_t t) override { return inner_.SetLatencyTimer(h, t); }
  FtStatus SetUSBParameters(FtHandle h, unsigned i, unsigned o) override { return inner_.SetUSBParameters(h, i, o); }
  FtStatus SetBaudRate(FtHandle h, unsigned baud) override {
    const FtStatus s = inner_.SetBaudRate(h, baud);
    if (s == FT_OK) {
      std::lock_guard lock(mutex_);
      handles_[h].baud = baud;
    }
    return s;
  }
  FtStatus Read(FtHandle h, void* b, unsigned count, unsigned* received) override {
    const FtStatus s = inner_.Read(h, b, count, received);
    const auto now = Clock::now();
    if (s == FT_OK && *received > 0) {
      std::lock_guard lock(mutex_);
      Handle& hd = handles_[h];
      Counts& c = counts_[hd.index];
      c.byteSeconds += *received * 10.0 / hd.baud;
      if (hd.awaitingReply) {
        ++c.replies;
        c.replyWait += std::chrono::duration<double>(now - hd.lastWrite).count();
      }
      hd.awaitingReply = false;
      hd.lastRead = now;
    }
    return s;
  }
  FtStatus Write(FtHandle h, const void* b, unsigned count, unsigned* written) override {
    const auto begin = Clock::now();
    const FtStatus s = inner_.Write(h, b, count, written);
    if (s == FT_OK) {
      std::lock_guard lock(mutex_);
      Handle& hd = handles_[h];
      Counts& c = counts_[hd.index];
      c.byteSeconds += count * 10.0 / hd.baud;
      if (!hd.awaitingReply && hd.lastRead != Clock::time_point{})
        c.hostGap += std::chrono::duration<double>(begin - hd.lastRead).count();
      hd.awaitingReply = true;
      hd.lastWrite = Clock::now();
    }
    return s;
  }
  FtStatus GetComPortNumber(FtHandle h, long* n) override { return inner_.GetComPortNumber(h, n); }
  FtStatus GetLibraryVersion(unsigned* v) override { return inner_.GetLibraryVersion(v); }
  FtStatus CreateDeviceInfoList(unsigned* n) override { return inner_.CreateDeviceInfoList(n); }
  std::string DescribeCable(int i) override { return inner_.DescribeCable(i); }
  const char* BackendName() const override { return "counting sim"; }

 private:
  // The waits that the reset sequences prescribe lie between a line change and the next
  // line change or device reset.
  void NoteLineWait(FtHandle h) {
    std::lock_guard lock(mutex_);
    Handle& hd = handles_[h];
    if (hd.lastLineChange != Clock::time_point{})
      counts_[hd.index].lineWaits += std::chrono::duration<double>(Clock::now() - hd.lastLineChange).count();
    hd.lastLineChange = {};
  }

  struct Handle {
    int index = 0;
    unsigned baud = 9600;
    bool awaitingReply = false;
    Clock::time_point lastWrite;
    Clock::time_point lastRead;
    Clock::time_point lastLineChange;
  };
  struct Counts {
    double byteSeconds = 0;
    long replies = 0;
    double replyWait = 0;
    double hostGap = 0;
    double lineWaits = 0;
  };
  FtDriver& inner_;
  std::mutex mutex_;
  std::map<FtHandle, Handle> handles_;
  std::map<int, Counts> counts_;
};

// Notes when each port's job ended; everything else is dropped.
class EndSink : public PortReportSink {
 public:
  void OnPortMessage(uint32_t wParam, const char* text) override {
    std::lock_guard lock(mutex_);
    last_[PortOfMessage(wParam)] = text;
  }
  void OnPortProgress(uint32_t wParam, intptr_t lParam) override {
    if (lParam != PROGRESS_JOB_ENDED) return;
    std::lock_guard lock(mutex_);
    end_[static_cast<int>(wParam)] = Clock::now();
    cv_.notify_all();
  }
  bool WaitEnded(size_t ports) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::minutes(5), [&] { return end_.size() >= ports; });
  }
  Clock::time_point End(int port) {
    std::lock_guard lock(mutex_);
    return end_[port];
  }
  std::string Last(int port) {
    std::lock_guard lock(mutex_);
    return last_[port];
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::map<int, Clock::time_point> end_;
  std::map<int, std::string> last_;
};

double CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

struct Round {
  double wall = 0;
  double cpu = 0;
  bool ok = true;
};

Round Program(int boards, const std::string& image) {
  vxsim::Bench& bench = vxsim::Bench::Instance();
  bench.Clear();
  bench.SetWireTime(true, kTurnaroundMs);
  for (int i = 0; i < boards; ++i) {
    std::string error;
    if (bench.AddCableFromDescription("vx7395", &error) < 0) std::fprintf(stderr, "bench: %s\n", error.c_str());
  }
  CountingDriver counting(bench.Driver());
  FtSetDriver(&counting);
  EndSink sink;
  SetPortReportSink(&sink);
  Round round;
  {
    CVX734xCtrl ctrl;
    ctrl.EnumerateDevices();
    std::vector<Clock::time_point> start(static_cast<size_t>(boards));
    const double cpu0 = CpuSeconds();
    const auto t0 = Clock::now();
    for (int p = 0; p < boards; ++p) {
      start[static_cast<size_t>(p)] = Clock::now();
      ctrl.StartIspJob(p, 0, 1, image.c_str());
    }
    sink.WaitEnded(static_cast<size_t>(boards));
    for (int p = 0; p < boards; ++p)
      while (ctrl.slots[p].worker.IsBusy()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    round.wall = std::chrono::duration<double>(Clock::now() - t0).count();
    round.cpu = CpuSeconds() - cpu0;
    std::printf("%d board(s):\n", boards);
    for (int p = 0; p < boards; ++p) {
      const double measured = std::chrono::duration<double>(sink.End(p) - start[static_cast<size_t>(p)]).count();
      const double limit = counting.WireSeconds(ctrl.slots[p].iDeviceIndex);
      const bool ok = ctrl.slots[p].worker.LastJobResult() == 0;
      round.ok = round.ok && ok;
      std::printf("  port %d: %6.3f s measured, %6.3f s wire-time limit (%ld replies), ratio %.3f%s\n", p + 1, measured,
                  limit, counting.Replies(ctrl.slots[p].iDeviceIndex), measured / limit,
                  ok ? "" : ("  FAILED: " + sink.Last(p)).c_str());
      double replyWait = 0, hostGap = 0, lineWaits = 0;
      counting.Breakdown(ctrl.slots[p].iDeviceIndex, &replyWait, &hostGap, &lineWaits);
      std::printf(
          "          waiting for replies %.3f s (model %.3f s), host between reply and request %.3f s "
          "(incl. the 0.1 s settle after the speed change), reset-line waits %.3f s\n",
          replyWait, limit, hostGap, lineWaits);
      // What no host can avoid beyond the wire: the chip's modelled processing time and the
      // waits the protocol prescribes (reset sequences into and out of the loader, the
      // settling pause after the speed change).
      const double chip = vxsim::Bench::Instance().ModelledChipMs(ctrl.slots[p].iDeviceIndex) / 1000.0;
      const double fullLimit = limit + chip + kPrescribedWaitSeconds;
      std::printf(
          "          with the chip's processing %.3f s and the prescribed waits %.3f s: limit %.3f s, ratio %.3f\n",
          chip, kPrescribedWaitSeconds, fullLimit, measured / fullLimit);
    }
    std::printf("  wall %.3f s, CPU %.3f s, CPU per board / wall %.2f %%\n", round.wall, round.cpu,
                100.0 * round.cpu / boards / round.wall);
    ctrl.StopAll();
  }
  SetPortReportSink(nullptr);
  FtSetDriver(nullptr);
  bench.Clear();
  return round;
}

}  // namespace

int main() {
  vx::DiagSetSink([](vx::DiagStream, std::string_view) {});
  const std::string image = (std::filesystem::temp_directory_path() / "vx-program-bench-512k.bin").string();
  {
    std::vector<char> bytes(512 * 1024);
    uint32_t x = 12345;
    for (char& b : bytes) {
      x = x * 1103515245u + 12345u;
      b = static_cast<char>(x >> 16);
    }
    std::ofstream(image, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  std::printf("Programming a 512 KiB image with verify, wire time modelled (turnaround %u ms per reply)\n",
              kTurnaroundMs);
  const Round one = Program(1, image);
  const Round eight = Program(8, image);
  std::printf("(b) 8-port wall / 1-port wall: %.3f (target <= 1.10)\n", eight.wall / one.wall);
  std::printf("(c) CPU per board / wall: 1 port %.2f %%, 8 ports %.2f %% (target <= 5 %%)\n",
              100.0 * one.cpu / one.wall, 100.0 * eight.cpu / 8 / eight.wall);
  std::filesystem::remove(image);
  return one.ok && eight.ok ? 0 : 1;
}
