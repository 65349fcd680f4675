// Stopping the controller while real VX7395 jobs run on simulated boards: the stop waits
// for the jobs (their reports go to a sink that never waits for the stopping thread),
// every job still ends with its end report, and every link is closed afterwards.
#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>

#include <fstream>
#include <thread>

#include "ports/PortController.h"
#include "sim/SimBench.h"
#include "tests/ports/ReportRecorder.h"

namespace {

TEST(StopDuringRun, StopAllWaitsForRunningJobsAndClosesTheLinks) {
  const std::string image =
      (std::filesystem::temp_directory_path() / ("vx-stop-" + std::to_string(::getpid()) + ".bin")).string();
  std::ofstream(image, std::ios::binary) << std::string(16 * 1024, '\x3C');

  vxsim::Bench& bench = vxsim::Bench::Instance();
  bench.Clear();
  bench.SetWireTime(true);  // so that the jobs are still running when the stop comes
  for (int i = 0; i < 3; ++i) ASSERT_GE(bench.AddCableFromDescription("vx7395", nullptr), 0);
  FtSetDriver(&bench.Driver());
  ReportRecorder recorder;
  {
    PortController ctrl;
    ASSERT_EQ(ctrl.EnumerateDevices(), 1);
    for (int p = 0; p < 3; ++p) ASSERT_EQ(ctrl.StartIspJob(p, 0, 1, image.c_str()), 0);
    // Wait until programming has begun on port 0, then stop everything.
    for (int i = 0; i < 30000; ++i) {
      bool programming = false;
      for (const auto& r : recorder.Reports()) programming = programming || (!r.message && r.kind > 1 && r.kind < 101);
      if (programming) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(ctrl.slots[0].worker.IsBusy());
    ctrl.StopAll();
    EXPECT_EQ(PortWorker::DetachedThreads(), 0);
    for (const PortSlot& slot : ctrl.slots) {
      EXPECT_FALSE(slot.worker.IsStarted());
      EXPECT_EQ(slot.worker.Context().hLink, nullptr);
    }
    for (int p = 0; p < 3; ++p) {
      EXPECT_EQ(ctrl.slots[p].worker.LastJobResult(), 0) << p;
      int ends = 0;
      for (const auto& r : recorder.Reports()) ends += (r.port == p && !r.message && r.kind == 101) ? 1 : 0;
      EXPECT_EQ(ends, 1) << p;
    }
  }
  // Every cable can be opened again: nothing was left open.
  for (int i = 0; i < 3; ++i) {
    FtHandle h = nullptr;
    ASSERT_EQ(bench.Driver().Open(i, &h), FT_OK);
    bench.Driver().Close(h);
  }
  FtSetDriver(nullptr);
  bench.Clear();
  std::filesystem::remove(image);
}

}  // namespace
