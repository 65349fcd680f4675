/*
 * Drives a PortController against FakeDriver, so that enumeration, starts, refusals and closing
 * run without hardware. The usual order is to set the number of cables, enumerate, and then start
 * jobs, since enumeration fills the slots and starts their workers. Results are read from three
 * sides: return codes, the reports caught by the recorder, and the handles the driver still has
 * open. Jobs run on worker threads, so a test waits for a port's end report before it looks at
 * what the job left behind.
 */
#include "ports/PortController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "tests/ports/FakeDriver.h"
#include "tests/ports/ReportRecorder.h"

namespace {

using namespace std::chrono_literals;

// Reports its end and succeeds without touching the link, so whether the link is open afterwards
// depends on the worker and the controller alone.
int EndingJob(DeviceContext* ctx, const JobSpec&) {
  ReportPortProgress(ctx->iPort, PROGRESS_JOB_ENDED);
  return 0;
}

class ControllerTest : public ::testing::Test {
 protected:
  void SetUp() override { FtSetDriver(&driver_); }
  void TearDown() override {
    // The controller goes first, while the driver is still installed: its workers may hold links
    // that have to be closed through that driver.
    ctrl_.reset();
    FtSetDriver(nullptr);
  }
  // Reaches the slots of the present controller only; one created later needs the call again.
  void UseEndingJobs() {
    for (PortSlot& slot : ctrl_->slots) slot.worker.SetJobFunction(EndingJob);
  }

  FakeDriver driver_;
  ReportRecorder recorder_;
  std::unique_ptr<PortController> ctrl_ = std::make_unique<PortController>();
};

TEST_F(ControllerTest, NoCableStartsNothing) {
  EXPECT_EQ(ctrl_->EnumerateDevices(), 0);
  EXPECT_EQ(ctrl_->iDeviceCount, 0);
  EXPECT_NE(recorder_.DiagOutText().find("Number of devices is 0\n\n\n"
                                         "No devices found. Please connect a device and try again.\n"),
            std::string::npos);
  for (const PortSlot& slot : ctrl_->slots) EXPECT_FALSE(slot.worker.IsStarted());
}

// A position in expectedIndexes is a slot number and the value there is the cable's device index;
// the two differ as soon as an earlier cable is refused.
struct EnumerationCase {
  int cables;
  std::vector<int> unopenable;
  std::vector<int> expectedIndexes;
};

// With ten cables of which 0 and 4 refuse, eight are left: slot 0 holds cable 1, and slot 3 holds
// cable 5 with COM port 10 + 5 = 15.
TEST_F(ControllerTest, RecordsUpToEightOpenableCablesInOrder) {
  const EnumerationCase cases[] = {
      {3, {1}, {0, 2}},
      {10, {}, {0, 1, 2, 3, 4, 5, 6, 7}},
      {10, {0, 4}, {1, 2, 3, 5, 6, 7, 8, 9}},
      {2, {0, 1}, {}},
  };
  for (const EnumerationCase& c : cases) {
    SCOPED_TRACE(c.cables);
    ctrl_ = std::make_unique<PortController>();
    driver_.SetCables(c.cables);
    // The driver outlives the cases, so the refusals of the previous case are lifted before this
    // one's are set.
    for (int i = 0; i < 10; ++i) driver_.SetUnopenable(i, false);
    for (int i : c.unopenable) driver_.SetUnopenable(i);
    EXPECT_EQ(ctrl_->EnumerateDevices(), c.expectedIndexes.empty() ? 0 : 1);
    ASSERT_EQ(ctrl_->iDeviceCount, static_cast<int>(c.expectedIndexes.size()));
    for (size_t i = 0; i < c.expectedIndexes.size(); ++i) {
      EXPECT_EQ(ctrl_->slots[i].iDeviceIndex, c.expectedIndexes[i]);
      EXPECT_EQ(ctrl_->slots[i].iComPort, 10 + c.expectedIndexes[i]);
    }
    // Every worker runs once a cable was found, whether or not its slot holds one.
    for (const PortSlot& slot : ctrl_->slots) EXPECT_EQ(slot.worker.IsStarted(), !c.expectedIndexes.empty());
    EXPECT_EQ(driver_.OpenHandles(), 0);
  }
}

TEST_F(ControllerTest, PortOutsideTheRowsIsRefusedSilently) {
  driver_.SetCables(2);
  ASSERT_EQ(ctrl_->EnumerateDevices(), 1);
  // 8 is the first number past the eight rows, 0 to 7.
  for (int port : {8, -1, 100}) {
    EXPECT_EQ(ctrl_->StartIspJob(port, 0, 1, "a.bin"), -1);
    EXPECT_EQ(ctrl_->StartBootloaderJob(port, 0, 1, "a.bin"), -1);
    EXPECT_EQ(ctrl_->ClosePort(port), -1);
  }
  EXPECT_TRUE(recorder_.Reports().empty());
  EXPECT_EQ(driver_.OpenHandles(), 0);
}

TEST_F(ControllerTest, UnpluggedCableReportsFailureAndEndOnlyForItsPort) {
  driver_.SetCables(3);
  ASSERT_EQ(ctrl_->EnumerateDevices(), 1);
  UseEndingJobs();
  driver_.SetUnopenable(1);  // pulled out after the enumeration
  EXPECT_EQ(ctrl_->StartIspJob(0, 0, 1, "a.bin"), 0);
  // The row from the enumeration is still there, so the start gets as far as opening the link: -2,
  // not the -1 of a port outside the rows.
  EXPECT_EQ(ctrl_->StartIspJob(1, 0, 1, "a.bin"), -2);
  // Both reports were handled before the call returned.
  const auto atReturn = recorder_.Reports();
  EXPECT_EQ(std::count_if(atReturn.begin(), atReturn.end(), [](const auto& r) { return r.port == 1; }), 2);
  EXPECT_EQ(ctrl_->StartBootloaderJob(2, 0, 1, "a.bin"), 0);
  ASSERT_TRUE(recorder_.WaitForEnd(0));
  ASSERT_TRUE(recorder_.WaitForEnd(2));
  // Counted again after the other ports have ended, to catch a report for port 1 that came after
  // its call returned.
  int port1Reports = 0;
  for (const auto& r : recorder_.Reports()) {
    if (r.port != 1) continue;
    ++port1Reports;
    if (r.message) {
      EXPECT_EQ(r.kind, PORT_STATUS_FAILED);
      EXPECT_EQ(r.text, "Fail to open uart port");
    } else {
      EXPECT_EQ(r.kind, PROGRESS_JOB_ENDED);
    }
  }
  EXPECT_EQ(port1Reports, 2);
  ctrl_->StopAll();
  EXPECT_EQ(driver_.OpenHandles(), 0);
}

// A port whose last job still runs refuses the start; the refusal ends the port's part of
// the run (a red line and progress 101), so that a front end never waits for it.
TEST_F(ControllerTest, BusyPortRefusalReportsFailureAndEnd) {
  driver_.SetCables(1);
  ASSERT_EQ(ctrl_->EnumerateDevices(), 1);
  std::atomic<bool> release{false};
  auto holdingJob = [&release](DeviceContext*, const JobSpec&) {
    while (!release) std::this_thread::sleep_for(1ms);
    return 0;
  };
  ctrl_->slots[0].worker.SetJobFunction(holdingJob);
  ASSERT_EQ(ctrl_->StartIspJob(0, 0, 1, "a.bin"), 0);
  for (const bool isp : {true, false}) {
    const size_t before = recorder_.Reports().size();
    EXPECT_EQ(isp ? ctrl_->StartIspJob(0, 0, 1, "a.bin") : ctrl_->StartBootloaderJob(0, 0, 1, "a.bin"),
              PortWorker::BEGIN_BUSY);
    auto reports = recorder_.Reports();
    // The holding job reports nothing itself, so what remains after dropping the earlier reports
    // comes from this refusal.
    reports.erase(reports.begin(), reports.begin() + static_cast<std::ptrdiff_t>(before));
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_TRUE(reports[0].message);
    EXPECT_EQ(reports[0].kind, PORT_STATUS_FAILED);
    EXPECT_EQ(reports[0].text, "Port is still busy with its last job");
    EXPECT_FALSE(reports[1].message);
    EXPECT_EQ(reports[1].kind, PROGRESS_JOB_ENDED);
  }
  // Has to come before StopAll: the job loops until the flag is set, and the stop waits for the
  // job.
  release = true;
  ctrl_->StopAll();
}

TEST_F(ControllerTest, ClosePortClosesOnlyAnOpenLink) {
  driver_.SetCables(2);
  ASSERT_EQ(ctrl_->EnumerateDevices(), 1);
  UseEndingJobs();
  EXPECT_EQ(ctrl_->ClosePort(1), 0);  // never opened: nothing to do
  ASSERT_EQ(ctrl_->StartIspJob(1, 0, 1, "a.bin"), 0);
  ASSERT_TRUE(recorder_.WaitForEnd(1));
  // The end report is sent from inside the job, so the worker may still be busy when it arrives. A
  // close would then be deferred until the job returns, and the handle count below could still be
  // 1.
  for (int i = 0; i < 30000 && ctrl_->slots[1].worker.IsBusy(); ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(driver_.OpenHandlesOf(1), 1);
  EXPECT_EQ(ctrl_->ClosePort(1), 0);
  EXPECT_EQ(driver_.OpenHandlesOf(1), 0);
  EXPECT_EQ(ctrl_->ClosePort(1), 0);
}

TEST_F(ControllerTest, StopAllThenEnumerateAgainRebuildsTheTable) {
  driver_.SetCables(3);
  ASSERT_EQ(ctrl_->EnumerateDevices(), 1);
  UseEndingJobs();
  ASSERT_EQ(ctrl_->StartIspJob(2, 0, 1, "a.bin"), 0);
  ASSERT_TRUE(recorder_.WaitForEnd(2));
  ctrl_->StopAll();
  EXPECT_EQ(driver_.OpenHandles(), 0);
  for (const PortSlot& slot : ctrl_->slots) EXPECT_FALSE(slot.worker.IsStarted());
  driver_.SetCables(1);
  ASSERT_EQ(ctrl_->EnumerateDevices(), 1);
  // One cable now fills one slot where three were filled before, yet the workers of all slots run
  // again.
  EXPECT_EQ(ctrl_->iDeviceCount, 1);
  for (const PortSlot& slot : ctrl_->slots) EXPECT_TRUE(slot.worker.IsStarted());
}

}  // namespace
