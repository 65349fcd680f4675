// Programming benchmarks on simulated boards, wire time modelled at the real speeds,
// through the controller, the workers and the real jobs. Usage:
// program_bench [ports|padding|noise] (default all three).
//
// ports: programs 1, then 8, then 32 VX7395 boards with a 512 KiB image and prints
//   (a) per port, the measured job time over the wire-time limit of the same run: the
//       modelled byte times (bytes x 10 / baud, each direction) plus one turnaround per
//       reply, counted on the cable by a driver wrapper around the simulated bench; and
//       the same over a limit that also counts the chip's modelled processing time and
//       the waits the protocol prescribes;
//   (b) the 8-port and the 32-port wall time over the 1-port wall time;
//   (c) process CPU time per board over the wall time.
//   Targets: (a) <= 1.05, (b) <= 1.10 for 8 ports and <= 1.15 for 32, (c) <= 5 %.
//
// padding: for both families, 512 KiB images of which 0 %, 50 % and 90 % of the 512-byte
//   chunks are 0xFF (scattered, so that every gap is its own range), programmed and
//   verified once with the erased chunks left out and once sending every chunk:
//   (d) job time with the chunks left out over job time with every chunk sent;
//   (e) per port, job time over the limit of what was really sent, as in (a).
//   Targets: (d) <= 0.60 at 50 % for the VX7395, <= 0.75 for the older family; (e) <= 1.05.
//
// noise: for both families, four boards programmed and verified with a 512 KiB image: one
//   attempt per request on a clean line, three attempts on a clean line, and three attempts
//   with one reply in 37 damaged by line noise (a flipped bit, so a bad CRC or checksum):
//   (f) per port, clean time with three attempts over clean time with one (each the
//       shorter of two runs taken in turns);
//   (g) per port, time on the noisy line over the clean time with three attempts.
//   Targets: (f) within noise (<= 1.02), (g) <= 1.10, every board passing on the noisy line.
#include <time.h>

#include <algorithm>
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

#include "device/DeviceContext.h"
#include "device/PortReport.h"
#include "diag/Diag.h"
#include "link/FtDriver.h"
#include "ports/PortController.h"
#include "sim/SimBench.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr unsigned kTurnaroundMs = 1;
// Entering program mode waits 10 + 20 + 200 ms, leaving it 10 ms, and the programming
// speed change settles for 100 ms.
constexpr double kPrescribedWaitSeconds = (10 + 20 + 200 + 10 + 100) / 1000.0;
// The older family's job has the same reset sequences and no settling pause.
constexpr double kOlderPrescribedWaitSeconds = (10 + 20 + 200 + 10) / 1000.0;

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
    PortController ctrl(MAX_STATION_PORTS);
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
    // A station of 32 shows its ports in one line each beyond the eighth.
    const bool brief = boards > 8;
    for (int p = 0; p < boards; ++p) {
      if (brief && p >= 8) {
        const double measured = std::chrono::duration<double>(sink.End(p) - start[static_cast<size_t>(p)]).count();
        const double limit = counting.WireSeconds(ctrl.slots[p].iDeviceIndex);
        const bool ok = ctrl.slots[p].worker.LastJobResult() == 0;
        round.ok = round.ok && ok;
        std::printf("  port %d: %6.3f s, wire-time ratio %.3f%s\n", p + 1, measured, measured / limit,
                    ok ? "" : ("  FAILED: " + sink.Last(p)).c_str());
        continue;
      }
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

// One port of a padding round: its board, its image and what the run measured.
struct PaddedPort {
  int percent = 0;
  std::string image;
  double seconds = 0;
  double wireLimit = 0;
  double fullLimit = 0;
  long replies = 0;
  bool ok = false;
};

// Programs one board per image at once, all of the family, with verification; fills the
// ports' figures.
void RunPadded(bool vx7395, const char* board, std::vector<PaddedPort>& ports, int attempts = 1,
               std::vector<int>* retries = nullptr) {
  vxsim::Bench& bench = vxsim::Bench::Instance();
  bench.Clear();
  bench.SetWireTime(true, kTurnaroundMs);
  for (size_t i = 0; i < ports.size(); ++i) {
    std::string error;
    if (bench.AddCableFromDescription(board, &error) < 0) std::fprintf(stderr, "bench: %s\n", error.c_str());
  }
  CountingDriver counting(bench.Driver());
  FtSetDriver(&counting);
  EndSink sink;
  SetPortReportSink(&sink);
  {
    PortController ctrl;
    ctrl.EnumerateDevices();
    const int n = static_cast<int>(ports.size());
    std::vector<Clock::time_point> start(ports.size());
    for (int p = 0; p < n; ++p) {
      start[static_cast<size_t>(p)] = Clock::now();
      const char* image = ports[static_cast<size_t>(p)].image.c_str();
      RunInputs run;
      run.attempts = attempts;
      if (vx7395)
        ctrl.StartIspJob(p, 0, 1, image, run);
      else
        ctrl.StartBootloaderJob(p, 0, 1, image, run);
    }
    sink.WaitEnded(ports.size());
    for (int p = 0; p < n; ++p)
      while (ctrl.slots[p].worker.IsBusy()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (int p = 0; p < n; ++p) {
      PaddedPort& port = ports[static_cast<size_t>(p)];
      const int device = ctrl.slots[p].iDeviceIndex;
      port.seconds = std::chrono::duration<double>(sink.End(p) - start[static_cast<size_t>(p)]).count();
      port.wireLimit = counting.WireSeconds(device);
      port.replies = counting.Replies(device);
      port.fullLimit = port.wireLimit + bench.ModelledChipMs(device) / 1000.0 +
                       (vx7395 ? kPrescribedWaitSeconds : kOlderPrescribedWaitSeconds);
      port.ok = ctrl.slots[p].worker.LastJobResult() == 0 && ctrl.slots[p].worker.Context().bVerified;
      if (retries) retries->push_back(ctrl.slots[p].worker.Context().iRetries);
      if (!port.ok) std::printf("  port %d FAILED: %s\n", p + 1, sink.Last(p).c_str());
    }
    ctrl.StopAll();
  }
  SetPortReportSink(nullptr);
  FtSetDriver(nullptr);
  bench.Clear();
}

// A 512 KiB image whose 512-byte chunks are 0xFF at `percent` of the places, chosen by a
// fixed shuffle. The first chunk always holds data (an older image's header lies there).
// `headerFor` non-zero writes an older image header built for that device ID; the flash
// data then start 4 bytes into the file, and the chunks are counted from there.
std::string PaddedImage(const std::string& dir, const char* name, int percent, uint32_t headerFor) {
  constexpr size_t kSize = 512 * 1024;
  constexpr size_t kChunk = 512;
  std::vector<uint8_t> bytes(kSize);
  uint32_t x = 12345;
  for (uint8_t& b : bytes) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  const size_t dataStart = headerFor ? 4 : 0;
  if (headerFor) {
    const uint32_t words[] = {headerFor, 0x12345678, 0x11223344, 0x55667788};
    for (int w = 0; w < 4; ++w)
      for (int i = 0; i < 4; ++i)
        bytes[static_cast<size_t>(w * 4 + i)] = static_cast<uint8_t>(words[w] >> (24 - 8 * i));
    std::fill(bytes.begin() + 16, bytes.begin() + 64, 0);
  }
  const size_t chunks = (kSize - dataStart + kChunk - 1) / kChunk;
  std::vector<size_t> order;
  for (size_t c = 1; c < chunks; ++c) order.push_back(c);
  for (size_t i = order.size() - 1; i > 0; --i) {
    x = x * 1103515245u + 12345u;
    std::swap(order[i], order[(x >> 8) % (i + 1)]);
  }
  const size_t padded = (chunks * static_cast<size_t>(percent) + 50) / 100;
  for (size_t i = 0; i < padded && i < order.size(); ++i) {
    const size_t from = dataStart + order[i] * kChunk;
    std::fill(bytes.begin() + static_cast<long>(from),
              bytes.begin() + static_cast<long>(std::min(kSize, from + kChunk)), 0xFF);
  }
  const std::string path = dir + "/vx-padding-bench-" + name + "-" + std::to_string(percent) + ".bin";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), kSize);
  return path;
}

bool PaddingBench(const std::string& dir) {
  struct Family {
    const char* name;
    bool vx7395;
    const char* board;
    uint32_t headerFor;
    double target;
  };
  // The VX7345 has 512 KiB of flash; its images carry a header built for its device ID.
  const Family families[] = {{"VX7395", true, "vx7395", 0, 0.60}, {"older", false, "vx7345", 0x0F03000B, 0.75}};
  const int percents[] = {0, 50, 90};
  bool ok = true;
  std::printf("\nPadding: 512 KiB images with verify, erased chunks left out vs every chunk sent\n");
  std::printf("%-7s %5s  %9s %9s  %6s  %-22s %-22s\n", "family", "0xFF", "left out", "exact", "(d)",
              "(e) left out: wire/full", "(e) exact: wire/full");
  for (const Family& f : families) {
    std::vector<PaddedPort> skip, exact;
    for (int percent : percents) {
      PaddedPort port;
      port.percent = percent;
      port.image = PaddedImage(dir, f.name, percent, f.headerFor);
      skip.push_back(port);
      exact.push_back(port);
    }
    FP_SetExactSequence(false);
    RunPadded(f.vx7395, f.board, skip);
    FP_SetExactSequence(true);
    RunPadded(f.vx7395, f.board, exact);
    FP_SetExactSequence(false);
    for (size_t i = 0; i < skip.size(); ++i) {
      const PaddedPort& s = skip[i];
      const PaddedPort& e = exact[i];
      ok = ok && s.ok && e.ok;
      std::printf("%-7s %4d%%  %8.3fs %8.3fs  %6.3f  %6.3f / %6.3f        %6.3f / %6.3f\n", f.name, s.percent,
                  s.seconds, e.seconds, s.seconds / e.seconds, s.seconds / s.wireLimit, s.seconds / s.fullLimit,
                  e.seconds / e.wireLimit, e.seconds / e.fullLimit);
      if (s.percent == 50)
        std::printf("        (d) at 50 %%: %.3f, target <= %.2f: %s\n", s.seconds / e.seconds, f.target,
                    s.seconds / e.seconds <= f.target ? "met" : "NOT met");
      std::filesystem::remove(s.image);
    }
  }
  std::printf(
      "(e) wire: over the modelled byte times and turnarounds of what was sent; full: also the chip's\n"
      "    modelled processing (erase, blank checks) and the prescribed waits (reset lines, settling)\n");
  return ok;
}

bool NoiseBench(const std::string& dir) {
  struct Family {
    const char* name;
    bool vx7395;
    const char* board;
    uint32_t headerFor;
  };
  const Family families[] = {{"VX7395", true, "vx7395", 0}, {"older", false, "vx7345", 0x0F03000B}};
  constexpr int kPorts = 4;
  bool ok = true;
  std::printf(
      "\nNoise: 4 boards, 512 KiB images with verify; 1 attempt clean, 3 attempts clean, 3 attempts with\n"
      "one reply in 37 damaged\n");
  std::printf("%-7s %4s  %9s %9s %9s  %7s  %6s %6s\n", "family", "port", "1 clean", "3 clean", "3 noisy", "retries",
              "(f)", "(g)");
  for (const Family& f : families) {
    const std::string image = PaddedImage(dir, f.name, 0, f.headerFor);
    std::vector<PaddedPort> once(kPorts), clean(kPorts), noisy(kPorts);
    for (auto* ports : {&once, &clean, &noisy})
      for (PaddedPort& port : *ports) port.image = image;
    std::vector<int> cleanRetries, noisyRetries;
    // The two clean runs twice each, in turns, keeping each port's shorter time: a machine
    // that is busy now and then slows one run, not the comparison.
    for (int round = 0; round < 2; ++round) {
      std::vector<PaddedPort> once2 = once, clean2 = clean;
      RunPadded(f.vx7395, f.board, once2, 1);
      RunPadded(f.vx7395, f.board, clean2, 3, &cleanRetries);
      for (size_t i = 0; i < once.size(); ++i) {
        if (round == 0 || once2[i].seconds < once[i].seconds) once[i] = once2[i];
        if (round == 0 || clean2[i].seconds < clean[i].seconds) clean[i] = clean2[i];
      }
    }
    // The noisy boards: the same model with every 37th reply damaged.
    const std::string noisyBoard = std::string(f.board) + ":fault=damage-every-37";
    RunPadded(f.vx7395, noisyBoard.c_str(), noisy, 3, &noisyRetries);
    double worstF = 0, worstG = 0;
    for (int p = 0; p < kPorts; ++p) {
      const size_t i = static_cast<size_t>(p);
      const double fRatio = clean[i].seconds / once[i].seconds;
      const double gRatio = noisy[i].seconds / clean[i].seconds;
      worstF = std::max(worstF, fRatio);
      worstG = std::max(worstG, gRatio);
      ok = ok && once[i].ok && clean[i].ok && noisy[i].ok && cleanRetries[i] == 0 && cleanRetries[i + kPorts] == 0;
      std::printf("%-7s %4d  %8.3fs %8.3fs %8.3fs  %7d  %6.3f %6.3f%s\n", f.name, p + 1, once[i].seconds,
                  clean[i].seconds, noisy[i].seconds, noisyRetries[i], fRatio, gRatio,
                  noisy[i].ok ? "" : "  FAILED on the noisy line");
    }
    std::printf("        worst (f) %.3f (target <= 1.02): %s; worst (g) %.3f (target <= 1.10): %s\n", worstF,
                worstF <= 1.02 ? "met" : "NOT met", worstG, worstG <= 1.10 ? "met" : "NOT met");
    std::filesystem::remove(image);
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (argc > 2 || (!mode.empty() && mode != "ports" && mode != "padding" && mode != "noise")) {
    std::fprintf(stderr, "usage: %s [ports|padding|noise]\n", argv[0]);
    return 2;
  }
  vx::DiagSetSink([](vx::DiagStream, std::string_view) {});
  const std::string dir = std::filesystem::temp_directory_path().string();
  bool ok = true;
  if (mode.empty() || mode == "ports") {
    const std::string image = dir + "/vx-program-bench-512k.bin";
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
    const Round many = Program(32, image);
    std::printf(
        "(b) 8-port wall / 1-port wall: %.3f (target <= 1.10); 32-port wall / 1-port wall: %.3f "
        "(target <= 1.15)\n",
        eight.wall / one.wall, many.wall / one.wall);
    std::printf("(c) CPU per board / wall: 1 port %.2f %%, 8 ports %.2f %%, 32 ports %.2f %% (target <= 5 %%)\n",
                100.0 * one.cpu / one.wall, 100.0 * eight.cpu / 8 / eight.wall, 100.0 * many.cpu / 32 / many.wall);
    std::filesystem::remove(image);
    ok = one.ok && eight.ok && many.ok;
  }
  if (mode.empty() || mode == "padding") ok = PaddingBench(dir) && ok;
  if (mode.empty() || mode == "noise") ok = NoiseBench(dir) && ok;
  return ok ? 0 : 1;
}
