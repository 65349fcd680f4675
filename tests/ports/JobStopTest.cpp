// The operator's stop while real jobs of both families run on simulated boards with wire
// time: the job ends at the next frame boundary with PORT_JOB_STOPPED, its one red line
// says so, the chip is restarted into its own program, and the record keeps what the job
// had learned, so that a supervisor finds the half-programmed board.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "jobs/JobSteps.h"
#include "ports/PortWorker.h"
#include "records/JobOfPort.h"
#include "sim/SimBench.h"
#include "sim/SimBoard.h"
#include "tests/ports/ReportRecorder.h"

namespace {

namespace fs = std::filesystem;

// Request types as the two protocols number them.
constexpr int kIspErase = 0x42, kIspRead = 0x46, kIspProgram = 0x48;
constexpr int kBlErase = 0x07, kBlWrite = 0x09, kBlRead = 0x0B;

// The bench's driver, with a hook after every write of the host: the moment a request
// frame has reached the chip, as the operator's stop may come while the chip works on it.
class WatchedDriver : public FtDriver {
 public:
  WatchedDriver(FtDriver& inner, std::function<void()> afterWrite) : in_(inner), afterWrite_(std::move(afterWrite)) {}
  FtStatus Open(int i, FtHandle* h) override { return in_.Open(i, h); }
  FtStatus Close(FtHandle h) override { return in_.Close(h); }
  FtStatus ResetDevice(FtHandle h) override { return in_.ResetDevice(h); }
  FtStatus Purge(FtHandle h, unsigned m) override { return in_.Purge(h, m); }
  FtStatus SetBitMode(FtHandle h, uint8_t v, uint8_t m) override { return in_.SetBitMode(h, v, m); }
  FtStatus SetTimeouts(FtHandle h, unsigned r, unsigned w) override { return in_.SetTimeouts(h, r, w); }
  FtStatus GetLatencyTimer(FtHandle h, uint8_t* t) override { return in_.GetLatencyTimer(h, t); }
  FtStatus SetLatencyTimer(FtHandle h, uint8_t t) override { return in_.SetLatencyTimer(h, t); }
  FtStatus SetUSBParameters(FtHandle h, unsigned i, unsigned o) override { return in_.SetUSBParameters(h, i, o); }
  FtStatus SetBaudRate(FtHandle h, unsigned b) override { return in_.SetBaudRate(h, b); }
  FtStatus Read(FtHandle h, void* b, unsigned c, unsigned* r) override { return in_.Read(h, b, c, r); }
  FtStatus Write(FtHandle h, const void* b, unsigned c, unsigned* w) override {
    const FtStatus status = in_.Write(h, b, c, w);
    afterWrite_();
    return status;
  }
  FtStatus GetComPortNumber(FtHandle h, long* n) override { return in_.GetComPortNumber(h, n); }
  FtStatus GetLibraryVersion(unsigned* v) override { return in_.GetLibraryVersion(v); }
  FtStatus CreateDeviceInfoList(unsigned* n) override { return in_.CreateDeviceInfoList(n); }
  std::string DescribeCable(int i) override { return in_.DescribeCable(i); }
  const char* BackendName() const override { return in_.BackendName(); }
  bool RunsSimulatedTargets() const override { return true; }

 private:
  FtDriver& in_;
  std::function<void()> afterWrite_;
};

// An older chip's image begins with the device ID it was built for (a VX7342, big-endian),
// then a header the flash does not hold.
void BuildForVx7342(std::string* bytes) {
  const uint8_t header[16] = {0x07, 0x03, 0x00, 0x08, 0x12, 0x34, 0x56, 0x78,
                              0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  std::copy(header, header + sizeof header, bytes->begin());
  std::fill(bytes->begin() + sizeof header, bytes->begin() + 64, '\0');
}

struct StopCase {
  const char* name;
  const char* board;
  bool vx7395;
  const char* step;  // the job's step the stop falls into
  int type;          // stop once the chip has received `count` requests of this type ...
  int count;
  int after;  // ... counted from its first request of this type (-1: from the start)
};

class JobStop : public testing::TestWithParam<StopCase> {};

TEST_P(JobStop, EndsAtTheNextFrameBoundaryAndRecordsTheBoardAsStopped) {
  const StopCase& c = GetParam();
  const fs::path image = fs::temp_directory_path() / ("vx-job-stop-" + std::to_string(::getpid()) + ".bin");
  std::string bytes(32 * 1024, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + 1);
  // An older chip's image begins with the device ID it was built for (a VX7342, big-endian);
  // the flash holds what follows it.
  size_t flashFrom = 0;
  if (!c.vx7395) {
    BuildForVx7342(&bytes);
    flashFrom = 4;
  }
  std::ofstream(image, std::ios::binary) << bytes;

  vxsim::Bench& bench = vxsim::Bench::Instance();
  bench.Clear();
  bench.SetWireTime(true);
  const int cable = bench.AddCableFromDescription(c.board, nullptr);
  ASSERT_GE(cable, 0);
  vxsim::SimBoard* board = bench.Board(cable);

  PortWorker worker;
  std::atomic<bool> asked{false};
  WatchedDriver driver(bench.Driver(), [&] {
    if (asked) return;
    const std::vector<int> types = board->RequestTypesSeen();
    auto from = c.after < 0 ? types.begin() : std::find(types.begin(), types.end(), c.after);
    if (std::count(from, types.end(), c.type) >= c.count) {
      asked = true;
      worker.RequestJobStop();
    }
  });
  FtSetDriver(&driver);
  ReportRecorder recorder;
  ASSERT_EQ(worker.Start(), 0);
  const int begun = c.vx7395 ? worker.BeginIspJob(0, cable, 0, 1, image.string().c_str())
                             : worker.BeginBootloaderJob(0, cable, 0, 1, image.string().c_str());
  ASSERT_EQ(begun, PortWorker::BEGIN_OK);
  ASSERT_TRUE(recorder.WaitForEnd(0));  // a hang guard, not a time bound
  for (int i = 0; i < 30000 && worker.IsBusy(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_FALSE(worker.IsBusy());
  ASSERT_TRUE(asked);

  EXPECT_EQ(worker.LastJobResult(), PORT_JOB_STOPPED);
  const DeviceContext& ctx = worker.Context();
  EXPECT_TRUE(ctx.bJobStopped);
  EXPECT_FALSE(ctx.bVerified);
  // The one failure line is the stop's, before the end report; no step's error line.
  std::vector<std::string> red;
  for (const auto& r : recorder.Reports())
    if (r.message && r.kind == PORT_STATUS_FAILED) red.push_back(r.text);
  EXPECT_EQ(red, std::vector<std::string>{JOB_STOPPED_LINE});
  EXPECT_NE(std::string(ctx.szFailureCause).find(c.step), std::string::npos) << ctx.szFailureCause;
  // Not one frame was cut in half, and the chip runs its own program again.
  EXPECT_EQ(board->FramesCutShort(), 0);
  EXPECT_EQ(board->State(), vxsim::ChipState::Application);
  const std::vector<uint8_t> flash = board->Flash();
  ASSERT_GE(flash.size(), bytes.size());
  const bool holdsImage = std::equal(bytes.begin() + static_cast<long>(flashFrom), bytes.end(), flash.begin(),
                                     [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; });
  EXPECT_EQ(holdsImage, std::string(c.step) == "verify");  // a stop in program leaves part of it

  vxrecords::JobRecord record = vxrecords::RecordOfStart(0, "sim", c.vx7395 ? ChipFamily::Vx7395 : ChipFamily::Older,
                                                         image.string(), true, false);
  vxrecords::CompleteFromPort(&record, ctx, worker.LastJobResult(), red.empty() ? "" : red.back());
  record.hasResult = true;  // as the recorder completes it
  EXPECT_EQ(record.Result(), "stopped");
  EXPECT_FALSE(record.chip.empty());
  EXPECT_FALSE(record.mac.empty());
  EXPECT_EQ(record.imageSha256.size(), 64u);
  EXPECT_NE(record.resultText.find(JOB_STOPPED_LINE), std::string::npos) << record.resultText;

  worker.Stop();
  FtSetDriver(nullptr);
  bench.SetWireTime(false);
  bench.Clear();
  fs::remove(image);
}

INSTANTIATE_TEST_SUITE_P(BothFamilies, JobStop,
                         testing::Values(StopCase{"Vx7395Erase", "vx7395", true, "erase", kIspErase, 1, -1},
                                         StopCase{"Vx7395Program", "vx7395", true, "program", kIspProgram, 5, -1},
                                         StopCase{"Vx7395Verify", "vx7395", true, "verify", kIspRead, 3, kIspProgram},
                                         StopCase{"OlderErase", "vx7342", false, "program", kBlErase, 1, -1},
                                         StopCase{"OlderProgram", "vx7342", false, "program", kBlWrite, 5, -1},
                                         StopCase{"OlderVerify", "vx7342", false, "verify", kBlRead, 3, kBlWrite}),
                         [](const testing::TestParamInfo<StopCase>& p) { return std::string(p.param.name); });

// A stop while the chip works long on one request: an older chip's flash erase of 8 s, or
// an erase whose reply comes only after the host's timeout. The wait for the reply ends
// within a fraction of a second, no frame follows the stop, the chip is restarted, and
// the board is recorded stopped on both families.
struct WaitCase {
  const char* name;
  const char* board;
  bool vx7395;
  int eraseType;
};

class JobStopInWait : public testing::TestWithParam<WaitCase> {};

TEST_P(JobStopInWait, EndsTheWaitAtOnceAndRecordsTheBoardAsStopped) {
  using Clock = std::chrono::steady_clock;
  const WaitCase& c = GetParam();
  const fs::path image = fs::temp_directory_path() / ("vx-job-stop-wait-" + std::to_string(::getpid()) + ".bin");
  std::string bytes(8 * 1024, '\x5A');
  if (!c.vx7395) {  // an image built for a VX7342, as above
    BuildForVx7342(&bytes);
  }
  std::ofstream(image, std::ios::binary) << bytes;

  vxsim::Bench& bench = vxsim::Bench::Instance();
  bench.Clear();
  bench.SetWireTime(true);
  const int cable = bench.AddCableFromDescription(c.board, nullptr);
  ASSERT_GE(cable, 0);
  vxsim::SimBoard* board = bench.Board(cable);

  std::atomic<bool> eraseSent{false};
  WatchedDriver driver(bench.Driver(), [&] {
    const std::vector<int> types = board->RequestTypesSeen();
    if (std::find(types.begin(), types.end(), c.eraseType) != types.end()) eraseSent = true;
  });
  FtSetDriver(&driver);
  ReportRecorder recorder;
  PortWorker worker;
  ASSERT_EQ(worker.Start(), 0);
  const int begun = c.vx7395 ? worker.BeginIspJob(0, cable, 0, 1, image.string().c_str())
                             : worker.BeginBootloaderJob(0, cable, 0, 1, image.string().c_str());
  ASSERT_EQ(begun, PortWorker::BEGIN_OK);
  for (int i = 0; i < 30000 && !eraseSent; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(eraseSent);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the chip erases, the host waits
  ASSERT_TRUE(worker.IsBusy());
  const size_t requestsAtStop = board->RequestTypesSeen().size();
  const Clock::time_point stopAt = Clock::now();
  worker.RequestJobStop();
  for (int i = 0; i < 30000 && worker.IsBusy(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - stopAt);
  ASSERT_FALSE(worker.IsBusy());
  ASSERT_TRUE(recorder.WaitForEnd(0));

  EXPECT_LT(took.count(), 1000) << "the job ended " << took.count() << " ms after the stop";
  EXPECT_EQ(worker.LastJobResult(), PORT_JOB_STOPPED);
  const DeviceContext& ctx = worker.Context();
  std::vector<std::string> red;
  for (const auto& r : recorder.Reports())
    if (r.message && r.kind == PORT_STATUS_FAILED) red.push_back(r.text);
  EXPECT_EQ(red, std::vector<std::string>{JOB_STOPPED_LINE});
  EXPECT_NE(std::string(ctx.szFailureCause).find("while waiting for the chip's reply"), std::string::npos)
      << ctx.szFailureCause;
  EXPECT_EQ(board->RequestTypesSeen().size(), requestsAtStop);  // not one frame after the stop
  EXPECT_EQ(board->FramesCutShort(), 0);
  EXPECT_EQ(board->State(), vxsim::ChipState::Application);

  vxrecords::JobRecord record = vxrecords::RecordOfStart(0, "sim", c.vx7395 ? ChipFamily::Vx7395 : ChipFamily::Older,
                                                         image.string(), true, false);
  vxrecords::CompleteFromPort(&record, ctx, worker.LastJobResult(), red.empty() ? "" : red.back());
  record.hasResult = true;
  EXPECT_EQ(record.Result(), "stopped");
  EXPECT_FALSE(record.mac.empty());

  worker.Stop();
  FtSetDriver(nullptr);
  bench.SetWireTime(false);
  bench.Clear();
  fs::remove(image);
}

INSTANTIATE_TEST_SUITE_P(BothFamilies, JobStopInWait,
                         testing::Values(WaitCase{"OlderLongErase", "vx7342:erase-ms=8000", false, kBlErase},
                                         WaitCase{"OlderEraseTimesOut", "vx7342:fault=slow-erase", false, kBlErase},
                                         WaitCase{"Vx7395EraseTimesOut", "vx7395:fault=slow-erase", true, kIspErase}),
                         [](const testing::TestParamInfo<WaitCase>& p) { return std::string(p.param.name); });

// A stop asked of a job that has ended is not carried into the port's next job.
TEST(JobStopNext, TheNextJobRunsToItsEnd) {
  vxsim::Bench& bench = vxsim::Bench::Instance();
  bench.Clear();
  const int cable = bench.AddCableFromDescription("vx7395", nullptr);
  FtSetDriver(&bench.Driver());
  ReportRecorder recorder;
  PortWorker worker;
  ASSERT_EQ(worker.Start(), 0);
  worker.RequestJobStop();  // while idle
  ASSERT_EQ(worker.BeginIspJob(0, cable, 0, 0, ""), PortWorker::BEGIN_OK);
  ASSERT_TRUE(recorder.WaitForEnd(0));
  worker.Stop();
  // The image path is empty: the job fails at its image, never as stopped.
  EXPECT_EQ(worker.LastJobResult(), ISP_JOB_IMAGE_FAILED);
  FtSetDriver(nullptr);
  bench.Clear();
}

}  // namespace
