// One image per run: the controller hands every port the image read once before the
// run, so a firmware file rewritten in place or replaced while the ports start never
// gives one batch two images.
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "device/FpStatus.h"
#include "image/FirmwareImage.h"
#include "jobs/Families.h"
#include "jobs/PortJobs.h"
#include "ports/PortController.h"
#include "sim/SimBench.h"
#include "sim/SimBoard.h"
#include "tests/ports/ReportRecorder.h"

namespace {

namespace fs = std::filesystem;

std::string Bytes(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  uint32_t x = seed;
  for (char& b : bytes) {
    x = x * 1103515245u + 12345u;
    b = static_cast<char>(x >> 16);
  }
  return bytes;
}

TEST(RunImage, FileChangedWhilePortsStartNeverMixesImages) {
  constexpr int kPorts = 4;
  const fs::path dir = fs::temp_directory_path() / ("vx-run-image-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string path = (dir / "fw.bin").string();
  const std::string original = Bytes(6000, 1);
  std::ofstream(path, std::ios::binary) << original;

  vxsim::Bench& bench = vxsim::Bench::Instance();
  bench.Clear();
  for (int i = 0; i < kPorts; ++i) ASSERT_GE(bench.AddCableFromDescription("vx7395", nullptr), 0);
  FtSetDriver(&bench.Driver());
  ReportRecorder recorder;

  // The run's image, read before any port starts.
  DeviceContext scratch;
  FP_SharedRunImage image;
  ASSERT_EQ(FP_ReadRunImage(&scratch, path.c_str(), &image), FP_OK);

  // Port 0's job first rewrites the file in place (cut short, as a build writing it
  // does) and then renames another image over it; the other ports load only after that.
  std::mutex mutex;
  std::condition_variable changed;
  bool fileChanged = false;
  auto job = [&](DeviceContext* ctx, const JobSpec& spec) {
    const char* imagePath = spec.imagePath.c_str();
    if (ctx->iPort == 0) {
      std::ofstream(imagePath, std::ios::binary | std::ios::trunc) << original.substr(0, 100);
      std::ofstream(std::string(imagePath) + ".new", std::ios::binary) << Bytes(3000, 2);
      fs::rename(std::string(imagePath) + ".new", imagePath);
      std::lock_guard lock(mutex);
      fileChanged = true;
      changed.notify_all();
    } else {
      std::unique_lock lock(mutex);
      changed.wait_for(lock, std::chrono::seconds(30), [&] { return fileChanged; });
    }
    return RunPortJob(ctx, spec);
  };
  {
    PortController ctrl;
    ASSERT_EQ(ctrl.EnumerateDevices(), 1);
    RunInputs run;
    run.image = image;
    for (int p = 0; p < kPorts; ++p) {
      ctrl.slots[p].worker.SetJobFunction(job);
      ASSERT_EQ(ctrl.StartIspJob(p, 0, 1, path.c_str(), run), 0);
    }
    for (int p = 0; p < kPorts; ++p) ASSERT_TRUE(recorder.WaitForEnd(p)) << p;
    ctrl.StopAll();
    for (int p = 0; p < kPorts; ++p) {
      SCOPED_TRACE(p);
      EXPECT_EQ(ctrl.slots[p].worker.LastJobResult(), 0);
      const DeviceContext& ctx = ctrl.slots[p].worker.Context();
      EXPECT_EQ(ctx.iImageSize, original.size());
      EXPECT_EQ(std::memcmp(ctx.abImageSha256, image->abSha256, sizeof ctx.abImageSha256), 0);
      const std::vector<uint8_t> flash = bench.Board(p)->Flash();
      ASSERT_GE(flash.size(), original.size());
      EXPECT_EQ(std::memcmp(flash.data(), original.data(), original.size()), 0) << "the board got other bytes";
    }
  }
  FtSetDriver(nullptr);
  bench.Clear();
  fs::remove_all(dir);
}

}  // namespace
