#include "ports/PortWorker.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "device/PortReport.h"
#include "link/Uart.h"
#include "tests/ports/FakeDriver.h"
#include "tests/ports/ReportRecorder.h"

namespace {

using namespace std::chrono_literals;

// A door that a job waits at until the test opens it; tells the test when a job arrived.
class Gate {
 public:
  void Arrive() {
    std::unique_lock lock(mutex_);
    arrived_ = true;
    cv_.notify_all();
    cv_.wait(lock, [this] { return open_; });
  }
  bool WaitArrived() {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, 30s, [this] { return arrived_; });
  }
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool arrived_ = false;
  bool open_ = false;
};

// What a job saw of its inputs.
struct JobSeen {
  std::mutex mutex;
  int runs = 0;
  int port = -1;
  std::string path;
  bool verify = false;
  bool erase = false;
  bool linkOpen = false;
  std::thread::id thread;
  std::string family;
};

// A job that notes what it was handed and returns ispResult for a VX7395 job, olderResult
// for an older-family one.
PortWorker::JobFunction RecordingJob(JobSeen* seen, int ispResult, int olderResult) {
  return [seen, ispResult, olderResult](DeviceContext* ctx, const JobSpec& job) {
    const bool isp = job.family == ChipFamily::Vx7395;
    const char* family = isp ? "isp" : "older";
    {
      std::lock_guard lock(seen->mutex);
      ++seen->runs;
      seen->port = ctx->iPort;
      seen->path = job.imagePath;
      seen->verify = job.verify;
      seen->erase = job.eraseEeprom;
      seen->linkOpen = ctx->hLink != nullptr;
      seen->thread = std::this_thread::get_id();
      seen->family = family;
    }
    ReportPortMessage(ctx->iPort, PORT_STATUS_OK, "%s job", family);
    ReportPortProgress(ctx->iPort, PROGRESS_JOB_ENDED);
    return isp ? ispResult : olderResult;
  };
}

class PortWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override { FtSetDriver(&driver_); }
  void TearDown() override {
    FtSetDriver(nullptr);
    EXPECT_TRUE(PortWorker::WaitForDetachedThreads(30s));
  }

  // Waits until the worker has returned from its job (bounded).
  static bool WaitIdle(const PortWorker& w) {
    for (int i = 0; i < 30000 && w.IsBusy(); ++i) std::this_thread::sleep_for(1ms);
    return !w.IsBusy();
  }

  FakeDriver driver_{3};
  ReportRecorder recorder_;
};

TEST_F(PortWorkerTest, HandsJobsToItsThreadKeepsTheLinkAndRestarts) {
  PortWorker w;
  JobSeen seen;
  w.SetJobFunction(RecordingJob(&seen, 0, 6));
  ASSERT_EQ(w.Start(), 0);

  ASSERT_EQ(w.BeginIspJob(2, 1, 1, 0, "/tmp/a%s.bin"), PortWorker::BEGIN_OK);
  ASSERT_TRUE(recorder_.WaitForEnd(2));
  ASSERT_TRUE(WaitIdle(w));
  {
    std::lock_guard lock(seen.mutex);
    EXPECT_EQ(seen.family, "isp");
    EXPECT_EQ(seen.port, 2);
    EXPECT_EQ(seen.path, "/tmp/a%s.bin");
    EXPECT_FALSE(seen.verify);
    EXPECT_TRUE(seen.erase);
    EXPECT_TRUE(seen.linkOpen);
    EXPECT_NE(seen.thread, std::this_thread::get_id());
  }
  EXPECT_EQ(w.LastJobResult(), 0);
  EXPECT_EQ(driver_.OpenHandlesOf(1), 1);

  // The second job finds the link open and only sets the family's opening speed.
  ASSERT_EQ(w.BeginBootloaderJob(2, 1, 0, 1, "b.bin"), PortWorker::BEGIN_OK);
  ASSERT_TRUE(recorder_.WaitForEnd(2, 2));
  ASSERT_TRUE(WaitIdle(w));
  EXPECT_EQ(w.LastJobResult(), 6);
  EXPECT_EQ(driver_.OpenHandlesOf(1), 1);
  EXPECT_EQ(driver_.BaudRatesOf(1), (std::vector<unsigned>{115200, 38400}));
  {
    std::lock_guard lock(seen.mutex);
    EXPECT_EQ(seen.family, "older");
    EXPECT_TRUE(seen.verify);
    EXPECT_EQ(seen.runs, 2);
  }

  EXPECT_TRUE(w.Stop());
  EXPECT_FALSE(w.IsStarted());
  EXPECT_EQ(driver_.OpenHandles(), 0);

  // Started again: a fresh thread, and the next job opens the link afresh.
  ASSERT_EQ(w.Start(), 0);
  ASSERT_EQ(w.BeginIspJob(2, 1, 0, 1, "c.bin"), PortWorker::BEGIN_OK);
  ASSERT_TRUE(recorder_.WaitForEnd(2, 3));
  EXPECT_TRUE(w.Stop());
  EXPECT_EQ(driver_.OpenHandles(), 0);
  std::lock_guard lock(seen.mutex);
  EXPECT_EQ(seen.runs, 3);
}

TEST_F(PortWorkerTest, StopWithoutARunningJob) {
  JobSeen seen;
  {
    // Never started: a begun job only opens the link; Stop closes it and runs nothing.
    PortWorker w;
    w.SetJobFunction(RecordingJob(&seen, 0, 0));
    ASSERT_EQ(w.BeginIspJob(0, 0, 0, 1, "a.bin"), PortWorker::BEGIN_OK);
    EXPECT_FALSE(w.IsBusy());
    EXPECT_EQ(driver_.OpenHandles(), 1);
    EXPECT_TRUE(w.Stop());
    EXPECT_EQ(driver_.OpenHandles(), 0);
  }
  {
    // Stop at once after Start, and on an idle worker: the thread ends, no job runs.
    PortWorker w;
    w.SetJobFunction(RecordingJob(&seen, 0, 0));
    ASSERT_EQ(w.Start(), 0);
    EXPECT_TRUE(w.Stop());
    ASSERT_EQ(w.Start(), 0);
    std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(w.Stop());
    EXPECT_TRUE(w.Stop());  // a second stop is harmless
  }
  std::lock_guard lock(seen.mutex);
  EXPECT_EQ(seen.runs, 0);
  EXPECT_TRUE(recorder_.Reports().empty());
}

TEST_F(PortWorkerTest, CableThatCannotBeOpenedRunsNoJob) {
  PortWorker w;
  JobSeen seen;
  w.SetJobFunction(RecordingJob(&seen, 0, 0));
  ASSERT_EQ(w.Start(), 0);
  driver_.SetUnopenable(1);
  EXPECT_EQ(w.BeginIspJob(0, 1, 0, 1, "a.bin"), PortWorker::BEGIN_OPEN_FAILED);
  EXPECT_NE(recorder_.DiagErrText().find("Error opening serial port\n"), std::string::npos);
  EXPECT_FALSE(w.IsBusy());
  EXPECT_TRUE(w.Stop());
  std::lock_guard lock(seen.mutex);
  EXPECT_EQ(seen.runs, 0);
}

TEST_F(PortWorkerTest, RunningJobKeepsItsLinkAndRefusesASecondJob) {
  PortWorker w;
  Gate gate;
  auto blocking = [&gate](DeviceContext* ctx, const JobSpec&) {
    gate.Arrive();
    ReportPortProgress(ctx->iPort, PROGRESS_JOB_ENDED);
    return 0;
  };
  w.SetJobFunction(blocking);
  ASSERT_EQ(w.Start(), 0);
  ASSERT_EQ(w.BeginIspJob(4, 0, 0, 1, "a.bin"), PortWorker::BEGIN_OK);
  ASSERT_TRUE(gate.WaitArrived());
  EXPECT_TRUE(w.IsBusy());
  EXPECT_EQ(w.BeginBootloaderJob(4, 0, 0, 1, "b.bin"), PortWorker::BEGIN_BUSY);
  EXPECT_EQ(std::string(w.ImagePath()), "a.bin");
  w.CloseLink();  // deferred: the job still uses the link
  EXPECT_EQ(driver_.OpenHandlesOf(0), 1);
  gate.Open();
  ASSERT_TRUE(recorder_.WaitForEnd(4));
  ASSERT_TRUE(WaitIdle(w));
  EXPECT_EQ(driver_.OpenHandlesOf(0), 0);
  EXPECT_TRUE(w.Stop());
}

// A front end whose sink hands each report to its own thread and waits until that thread
// has handled it (a blocking queued call). Stopping with a pump delivers the reports
// meanwhile, so the job can end and the stop completes without running into its limit.
class BlockingFrontEnd : public PortReportSink {
 public:
  void OnPortMessage(uint32_t wParam, const char* text) override {
    Deliver(
        [this, port = PortOfMessage(wParam), t = std::string(text)] { handled_.push_back(std::to_string(port) + t); });
  }
  void OnPortProgress(uint32_t wParam, intptr_t lParam) override {
    Deliver([this, wParam, lParam] { handled_.push_back(std::to_string(wParam) + ":" + std::to_string(lParam)); });
  }
  // Runs on the front end's thread.
  void Pump() {
    std::unique_lock lock(mutex_);
    while (!queue_.empty()) {
      auto call = std::move(queue_.front());
      queue_.pop_front();
      call();
      ++done_;
      cv_.notify_all();
    }
  }
  bool WaitPending() {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, 30s, [this] { return !queue_.empty(); });
  }
  std::vector<std::string> handled_;

 private:
  void Deliver(std::function<void()> call) {
    std::unique_lock lock(mutex_);
    queue_.push_back(std::move(call));
    const long ticket = ++posted_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return done_ >= ticket; });
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  long posted_ = 0;
  long done_ = 0;
};

TEST_F(PortWorkerTest, StopDuringAJobPumpsTheFrontEndsReports) {
  BlockingFrontEnd frontEnd;
  SetPortReportSink(&frontEnd);
  PortWorker w;
  auto job = [](DeviceContext* ctx, const JobSpec&) {
    for (int i = 1; i <= 5; ++i) ReportPortProgress(ctx->iPort, i * 20);
    ReportPortProgress(ctx->iPort, PROGRESS_JOB_ENDED);
    ReportPortMessage(ctx->iPort, PORT_STATUS_OK, "%s", "done");
    return 0;
  };
  w.SetJobFunction(job);
  ASSERT_EQ(w.Start(), 0);
  ASSERT_EQ(w.BeginIspJob(3, 0, 0, 1, "a.bin"), PortWorker::BEGIN_OK);
  ASSERT_TRUE(frontEnd.WaitPending());  // the job now waits for the front end
  EXPECT_TRUE(w.Stop([&] { frontEnd.Pump(); }));
  SetPortReportSink(&recorder_);
  EXPECT_EQ(frontEnd.handled_, (std::vector<std::string>{"3:20", "3:40", "3:60", "3:80", "3:100", "3:101", "3done"}));
  EXPECT_EQ(driver_.OpenHandles(), 0);
  EXPECT_EQ(PortWorker::DetachedThreads(), 0);
}

TEST_F(PortWorkerTest, StopTimeoutLeavesTheJobItsRecordAndLink) {
  PortWorker w;
  w.SetStopTimeout(20ms);
  Gate gate;
  std::atomic<bool> wroteAfterStop{false};
  auto slowJob = [&](DeviceContext* ctx, const JobSpec&) {
    gate.Arrive();
    // After the stop gave up: the record, the link and the path must still be the job's.
    const uint8_t frame[4] = {1, 2, 3, 4};
    const bool linkWorks = ctx->hLink && UART_Write(ctx->hLink, frame, 4) == 0;
    for (uint8_t& b : ctx->abMacAddress) b = 0xAB;
    wroteAfterStop = linkWorks;
    ReportPortProgress(ctx->iPort, PROGRESS_JOB_ENDED);
    return 0;
  };
  JobSeen seen;
  w.SetJobFunction(slowJob);
  ASSERT_EQ(w.Start(), 0);
  ASSERT_EQ(w.BeginIspJob(5, 2, 0, 1, "slow.bin"), PortWorker::BEGIN_OK);
  ASSERT_TRUE(gate.WaitArrived());

  EXPECT_FALSE(w.Stop());
  EXPECT_EQ(PortWorker::DetachedThreads(), 1);
  EXPECT_NE(recorder_.DiagErrText().find("did not end"), std::string::npos);
  EXPECT_EQ(driver_.OpenHandlesOf(2), 1);  // still the job's
  EXPECT_FALSE(w.IsBusy());
  EXPECT_EQ(w.Context().hLink, nullptr);  // the worker goes on with a fresh record

  // The worker is usable at once, on another cable, with the job functions it had.
  w.SetJobFunction(RecordingJob(&seen, 0, 0));
  ASSERT_EQ(w.Start(), 0);
  ASSERT_EQ(w.BeginIspJob(5, 0, 0, 1, "next.bin"), PortWorker::BEGIN_OK);
  ASSERT_TRUE(recorder_.WaitForEnd(5));
  EXPECT_TRUE(w.Stop());

  gate.Open();
  ASSERT_TRUE(PortWorker::WaitForDetachedThreads(30s));
  EXPECT_TRUE(wroteAfterStop);
  EXPECT_EQ(driver_.OpenHandles(), 0);  // the detached thread closed its link itself
  EXPECT_EQ(recorder_.Reports().size(), 3u);
}

}  // namespace
