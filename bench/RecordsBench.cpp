// Benchmarks of the production record (run by hand, print their figures).
//
//   records_bench cost [JOBS]
//     (a) the recording cost per job over the job's time: 8 simulated VX7395 boards at the
//         modelled wire speed programmed with a 128 KiB image through the controller and
//         the real jobs, each job recorded as the front ends record it (Begin, End). The
//         cost is the writer's time per job (both writes of a job, each its own SQLite
//         transaction, synchronous=FULL), measured on JOBS (default 1000) recorded jobs
//         in a row; the front end's own time per call is shown too. Target: <= 1 %.
//   records_bench line URI [STATIONS] [RECORDS]
//     (b) STATIONS (default 8) station processes each recording RECORDS (default 2000)
//         jobs into the line's server URI (each through its own local file, as a station
//         does): records per second from the first start to the last record on the
//         server, and a count on the server proving that none is lost or doubled.
// bench/records-line.sh starts a throw-away server and runs both.
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "device/PortReport.h"
#include "diag/Diag.h"
#include "link/FtDriver.h"
#include "ports/PortController.h"
#include "records/JobOfPort.h"
#include "records/PgStore.h"
#include "records/Recorder.h"
#include "sim/SimBench.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double ProcessCpu() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

class QuietSink : public PortReportSink {
 public:
  void OnPortMessage(uint32_t, const char*) override {}
  void OnPortProgress(uint32_t, intptr_t) override {}
};

vxrecords::JobRecord SampleJob(int port) {
  vxrecords::JobRecord r = vxrecords::RecordOfStart(port % 8, "VXU0000" + std::to_string(port % 8 + 1),
                                                    ChipFamily::Vx7395, "/srv/firmware/app-2.4.1.bin", true, false);
  return r;
}

void Complete(vxrecords::JobRecord* r, int n) {
  r->resultCode = 0;
  r->resultText = "VX7395 MAC : 02:00:00:00:73:95:00:01 Flash Program OK!";
  r->verified = true;
  r->chip = "VX7395";
  char mac[32];
  std::snprintf(mac, sizeof mac, "02:00:00:00:%02X:%02X:%02X:%02X", (n >> 24) & 255, (n >> 16) & 255, (n >> 8) & 255,
                n & 255);
  r->mac = mac;
  r->imageSize = 131072;
  r->imageSha256 = std::string(64, 'c');
  r->phases = {{"identify", 0.05}, {"erase", 0.2}, {"program", 3.1}, {"verify", 2.9}, {"reset", 0.001}};
}

int Cost(int jobs) {
  const fs::path dir = fs::temp_directory_path() / ("records-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  vx::DiagSetSink([](vx::DiagStream, std::string_view) {});

  // The job's time, with the recording the front ends do around it.
  const std::string image = (dir / "image.bin").string();
  {
    std::ofstream f(image, std::ios::binary);
    for (int i = 0; i < 128 * 1024; ++i) f.put(static_cast<char>((i * 2654435761u) >> 13));
  }
  vxsim::Bench& bench = vxsim::Bench::Instance();
  bench.Clear();
  bench.SetWireTime(true);
  std::string error;
  for (int i = 0; i < 8; ++i) bench.AddCableFromDescription("vx7395", &error);
  FtSetDriver(&bench.Driver());
  QuietSink sink;
  SetPortReportSink(&sink);
  double jobSeconds = 0;
  double callMax = 0;
  {
    vxrecords::Recorder recorder;
    vxrecords::RecorderConfig config;
    config.database = (dir / "run.sqlite").string();
    if (!recorder.Open(config, &error)) {
      std::fprintf(stderr, "records_bench: %s\n", error.c_str());
      return 1;
    }
    PortController ctrl;
    if (ctrl.EnumerateDevices() == 0) return 1;
    vxrecords::JobRecord records[MAX_PORTS];
    Clock::time_point start[MAX_PORTS];
    for (int p = 0; p < 8; ++p) {
      records[p] = vxrecords::RecordOfStart(p, ctrl.CableName(p), ChipFamily::Vx7395, image, true, false);
      const auto t0 = Clock::now();
      recorder.Begin(&records[p]);
      callMax = std::max(callMax, Seconds(Clock::now() - t0));
      start[p] = Clock::now();
      ctrl.StartIspJob(p, 0, 1, image.c_str());
    }
    bool ended[MAX_PORTS] = {};
    for (int done = 0; done < 8;) {
      for (int p = 0; p < 8; ++p) {
        if (ended[p] || ctrl.slots[p].worker.IsBusy()) continue;
        ended[p] = true;
        ++done;
        jobSeconds += Seconds(Clock::now() - start[p]);
        vxrecords::CompleteFromPort(&records[p], ctrl.slots[p].worker.Context(), ctrl.slots[p].worker.LastJobResult(),
                                    "Flash Program OK!");
        const auto t0 = Clock::now();
        recorder.End(records[p]);
        callMax = std::max(callMax, Seconds(Clock::now() - t0));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    recorder.Flush(std::chrono::seconds(30));
    ctrl.StopAll();
  }
  SetPortReportSink(nullptr);
  FtSetDriver(nullptr);
  bench.Clear();
  jobSeconds /= 8;

  // The writer's time per job, on many jobs in a row.
  double writerSeconds = 0;
  double cpuSeconds = 0;
  double callMean = 0;
  {
    vxrecords::Recorder recorder;
    vxrecords::RecorderConfig config;
    config.database = (dir / "many.sqlite").string();
    if (!recorder.Open(config, &error)) return 1;
    const double cpu0 = ProcessCpu();
    const auto t0 = Clock::now();
    double calls = 0;
    for (int n = 0; n < jobs; ++n) {
      vxrecords::JobRecord r = SampleJob(n);
      const auto c0 = Clock::now();
      recorder.Begin(&r);
      Complete(&r, n);
      recorder.End(r);
      const double call = Seconds(Clock::now() - c0);
      calls += call;
      callMax = std::max(callMax, call / 2);
    }
    recorder.Flush(std::chrono::minutes(10));
    writerSeconds = Seconds(Clock::now() - t0) / jobs;
    cpuSeconds = (ProcessCpu() - cpu0) / jobs;
    callMean = calls / jobs / 2;
  }
  fs::remove_all(dir);

  std::printf("Recording cost per job (SQLite, WAL, synchronous=FULL, 2 transactions per job)\n");
  std::printf("  job time, 8 simulated VX7395 boards, 128 KiB image, wire speed: %.2f s\n", jobSeconds);
  std::printf("  writer time per job (wall, incl. fsync), %d jobs in a row:      %.2f ms\n", jobs, writerSeconds * 1e3);
  std::printf("  CPU time per job (all threads):                                 %.3f ms\n", cpuSeconds * 1e3);
  std::printf("  front end's call (Begin or End): mean %.1f us, max %.1f us\n", callMean * 1e6, callMax * 1e6);
  std::printf("  (a) recording cost over job time: %.3f %% (wall), %.4f %% (CPU)   target <= 1 %%\n",
              100.0 * writerSeconds / jobSeconds, 100.0 * cpuSeconds / jobSeconds);
  return 0;
}

int Line(const std::string& uri, int stations, int records) {
  const fs::path dir = fs::temp_directory_path() / ("records-line-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    // A fresh table: the figures count this run's records only.
    vxrecords::PgStore store(uri);
    std::string error, value;
    if (!store.Connect(&error) ||
        !store.Scalar("WITH d AS (DELETE FROM jobs RETURNING 1) SELECT count(*) FROM d", &value, &error)) {
      std::fprintf(stderr, "records_bench: %s\n", error.c_str());
      return 1;
    }
  }
  const auto t0 = Clock::now();
  std::vector<pid_t> children;
  for (int s = 0; s < stations; ++s) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      const std::string home = (dir / ("station" + std::to_string(s + 1))).string();
      ::setenv("XDG_DATA_HOME", home.c_str(), 1);
      int status = 1;
      {
        vxrecords::Recorder recorder;
        vxrecords::RecorderConfig config;
        config.database = uri;
        config.station = "bench-station-" + std::to_string(s + 1);
        std::string error;
        if (recorder.Open(config, &error)) {
          for (int n = 0; n < records; ++n) {
            vxrecords::JobRecord r = SampleJob(n);
            recorder.Begin(&r);
            Complete(&r, s * records + n);
            recorder.End(r);
          }
          recorder.Flush(std::chrono::minutes(10));
          status = recorder.HeldLocally() == 0 ? 0 : 2;
        } else {
          std::fprintf(stderr, "station %d: %s\n", s + 1, error.c_str());
        }
      }
      std::fflush(nullptr);
      ::_exit(status);
    }
    children.push_back(pid);
  }
  int failed = 0;
  for (pid_t pid : children) {
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    if (!WIFEXITED(raw) || WEXITSTATUS(raw) != 0) ++failed;
  }
  const double wall = Seconds(Clock::now() - t0);
  vxrecords::PgStore store(uri);
  std::string error, rows, distinct, completed;
  if (!store.Connect(&error) || !store.Scalar("SELECT count(*) FROM jobs", &rows, &error) ||
      !store.Scalar("SELECT count(DISTINCT record_id) FROM jobs", &distinct, &error) ||
      !store.Scalar("SELECT count(*) FROM jobs WHERE state = 'completed'", &completed, &error)) {
    std::fprintf(stderr, "records_bench: %s\n", error.c_str());
    return 1;
  }
  fs::remove_all(dir);
  const long expected = static_cast<long>(stations) * records;
  std::printf("Line server: %d station processes x %d records into %s\n", stations, records, store.Describe().c_str());
  std::printf("  wall time to the last record on the server: %.2f s\n", wall);
  std::printf("  (b) records per second: %.0f\n", expected / wall);
  std::printf("  count on the server: %s rows, %s distinct record ids, %s completed; expected %ld -> %s\n",
              rows.c_str(), distinct.c_str(), completed.c_str(), expected,
              std::atol(rows.c_str()) == expected && std::atol(distinct.c_str()) == expected &&
                      std::atol(completed.c_str()) == expected && failed == 0
                  ? "none lost, none doubled"
                  : "MISMATCH");
  return failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "cost") return Cost(argc > 2 ? std::atoi(argv[2]) : 1000);
  if (mode == "line" && argc > 2)
    return Line(argv[2], argc > 3 ? std::atoi(argv[3]) : 8, argc > 4 ? std::atoi(argv[4]) : 2000);
  std::fprintf(stderr, "usage: records_bench cost [JOBS] | records_bench line URI [STATIONS] [RECORDS]\n");
  return 2;
}
