// The station run on simulated boards, with a listener that keeps what it is told: the
// facts of each finished port, one end per run, the result text by one rule, the check
// before any port is touched, the sleep hold and the record's notices as typed values.
#include "station/StationRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "TempDir.h"
#include "jobs/JobSteps.h"
#include "link/FtDriver.h"
#include "records/Recorder.h"
#include "sim/SimBench.h"
#include "sim/SimBoard.h"
#include "util/Sha256.h"

namespace {

using vxstation::RunOperation;
using vxstation::RunProblem;
using vxstation::RunRequest;
using vxstation::StationRun;

std::string Demo(const char* name) { return std::string(VX_DEMO_DIR) + "/" + name; }

// Programming port 1 with the VX7395 demo image, every option at its default.
// A result command that fails with status 4, in the system's own shell.
#ifdef _WIN32
constexpr const char* kFailingResultCommand = "cmd /c exit 4";
#else
constexpr const char* kFailingResultCommand = "sh -c 'exit 4'";
#endif

RunRequest DemoRequestForPort0() {
  RunRequest request;
  request.family = ChipFamily::Vx7395;
  request.firmware = Demo("vx7395-demo.bin");
  request.ports = {0};
  return request;
}

// What a front end would be told, in the order it was told. Every call but WakeOwner
// must come on the thread that owns the run (the test's), and each port's reports
// before its end.
class FakeListener : public vxstation::RunListener {
 public:
  struct Event {
    char type;  // 'L' line, 'P' progress, 'F' finished
    int port;
    int value;  // a line's kind, a progress's percentage
    std::string text;
  };

  void OnPortLine(const vxstation::PortLine& line) override {
    Told(line.port);
    events.push_back({'L', line.port, line.kind, line.text});
    if (!line.chip.empty()) chips[line.port] = line.chip;
  }
  void OnPortProgress(const vxstation::PortProgress& progress) override {
    Told(progress.port);
    events.push_back({'P', progress.port, progress.percent, {}});
  }
  void OnPortFinished(const vxstation::PortOutcome& outcome) override {
    EXPECT_EQ(std::this_thread::get_id(), owner_);
    EXPECT_EQ(ends, 0) << "a port finished after its run ended";
    finished_.insert(outcome.port);
    events.push_back({'F', outcome.port, outcome.resultCode, outcome.line});
    outcomes[outcome.port] = outcome;
  }
  void OnRunEnded(const vxstation::RunTotals& t) override {
    EXPECT_EQ(std::this_thread::get_id(), owner_);
    ++ends;
    totals = t;
    finished_.clear();  // the next run's reports may follow
  }
  void OnRecordNotice(const vxrecords::RecordNotice& notice) override {
    EXPECT_EQ(std::this_thread::get_id(), owner_);
    notices.push_back(notice);
    endsAtNotice.push_back(ends);
  }
  void WakeOwner() override { ++wakes; }

  // The last line of the port that reported a failure.
  std::string LastFailureLine(int port) const {
    std::string last;
    for (const Event& e : events)
      if (e.type == 'L' && e.port == port && (e.value == PORT_STATUS_ERROR || e.value == PORT_STATUS_FAILED))
        last = e.text;
    return last;
  }
  bool NoLines() const {
    for (const Event& e : events)
      if (e.type == 'L') return false;
    return true;
  }
  bool ChipTold(int port) const { return chips.count(port) > 0; }
  // The port's events in the order told, as "L<kind>:<text>", "P<percent>", "F".
  std::vector<std::string> Of(int port) const {
    std::vector<std::string> out;
    for (const Event& e : events)
      if (e.port == port)
        out.push_back(e.type == 'L'   ? "L" + std::to_string(e.value) + ":" + e.text
                      : e.type == 'P' ? "P" + std::to_string(e.value)
                                      : std::string("F"));
    return out;
  }

  std::vector<Event> events;
  std::map<int, std::string> chips;
  std::map<int, vxstation::PortOutcome> outcomes;
  int ends = 0;
  std::atomic<int> wakes{0};
  vxstation::RunTotals totals;
  std::vector<vxrecords::RecordNotice> notices;
  std::vector<int> endsAtNotice;  // the run ends told before each notice

 private:
  void Told(int port) {
    EXPECT_EQ(std::this_thread::get_id(), owner_) << "a report told on a job's thread";
    EXPECT_EQ(finished_.count(port), 0u) << "port " << port << " reported after its end";
  }
  std::thread::id owner_ = std::this_thread::get_id();
  std::set<int> finished_;
};

class CountingHold : public vxstation::SleepHold {
 public:
  void Take() override {
    ++takes;
    held = true;
  }
  void Release() override { held = false; }
  bool IsHeld() const override { return held; }
  int takes = 0;
  bool held = false;
};

class StationRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vxsim::Bench::Instance().Clear();
    FtSetDriver(&vxsim::Bench::Instance().Driver());
  }
  void TearDown() override {
    vxsim::Bench::Instance().SetWireTime(false);
    SetPortReportSink(nullptr);
    ctrl_.reset();
    FtSetDriver(nullptr);
    vxsim::Bench::Instance().Clear();
  }

  // The cables of the bench as the controller's ports, the record in the test's folder.
  void Bench(const std::vector<std::string>& boards, const std::string& onResult = {}) {
    for (const std::string& board : boards) {
      std::string error;
      ASSERT_GE(vxsim::Bench::Instance().AddCableFromDescription(board, &error), 0) << error;
    }
    ctrl_ = std::make_unique<PortController>();
    ASSERT_EQ(ctrl_->EnumerateDevices(), 1);
    vxrecords::RecorderConfig config;
    config.database = dir_.File("records.sqlite");
    config.station = "bench";
    config.onResult = onResult;
    std::string error;
    ASSERT_TRUE(recorder_.Open(config, &error)) << error;
  }

  std::unique_ptr<StationRun> NewRun() {
    auto run = std::make_unique<StationRun>(*ctrl_, listener_, &hold_);
    run->SetRecorder(&recorder_);
    SetPortReportSink(run.get());
    return run;
  }

  // Polls as a front end's owner thread does until the run has ended.
  void PollToEnd(StationRun& run) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (run.Running() && std::chrono::steady_clock::now() < deadline) {
      run.Poll();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_FALSE(run.Running()) << "the run never ended";
  }

  std::vector<vxrecords::JobRecord> Stored() {
    EXPECT_TRUE(recorder_.Flush(std::chrono::seconds(30)));
    std::vector<vxrecords::JobRecord> records;
    std::string note;
    std::string error;
    EXPECT_TRUE(recorder_.Query({}, &records, &note, &error)) << error;
    return records;
  }

  TempDir dir_;
  std::unique_ptr<PortController> ctrl_;
  vxrecords::Recorder recorder_;
  FakeListener listener_;
  CountingHold hold_;
};

struct FamilyCase {
  const char* name;
  ChipFamily family;
  const char* board;
  const char* image;
  const char* chip;
};

class StationRunFamilyTest : public StationRunTest, public ::testing::WithParamInterface<FamilyCase> {};

// A good board and a board that never answers: each port's facts come as values, equal to
// its stored record; the failed one is told by its last failure line; the run ends once,
// after both are counted, and holds the machine's sleep only while it runs.
TEST_P(StationRunFamilyTest, ProgramsAndHandsOverEachPortsFacts) {
  const FamilyCase& c = GetParam();
  Bench({std::string(c.board) + ":mac=0011223344556677", std::string(c.board) + ":fault=no-answer"});
  auto run = NewRun();
  RunRequest request;
  request.family = c.family;
  request.firmware = Demo(c.image);
  request.ports = {1, 0};
  ASSERT_FALSE(run->Check(request).has_value());
  run->Start();
  EXPECT_TRUE(hold_.held);
  PollToEnd(*run);
  EXPECT_FALSE(hold_.held);
  EXPECT_EQ(hold_.takes, 1);

  ASSERT_EQ(listener_.ends, 1);
  EXPECT_EQ(listener_.totals.ports, 2);
  EXPECT_EQ(listener_.totals.passed, 1);
  EXPECT_EQ(listener_.totals.failed, 1);
  EXPECT_EQ(run->Counter().Passed(0), 1);
  EXPECT_EQ(run->Counter().Failed(1), 1);
  ASSERT_EQ(listener_.outcomes.size(), 2u);

  const vxstation::PortOutcome& good = listener_.outcomes[0];
  EXPECT_TRUE(good.passed) << good.resultText;
  EXPECT_EQ(good.chip, c.chip);
  EXPECT_EQ(listener_.chips[0], c.chip) << "the chip is told with the job's lines";
  EXPECT_EQ(listener_.chips.count(1), 0u);
  // Each port's reports in its job's order, the job's end among them, then its one end.
  for (int port : {0, 1}) {
    const std::vector<std::string> told = listener_.Of(port);
    ASSERT_GE(told.size(), 3u);
    EXPECT_EQ(told.back(), "F");
    EXPECT_EQ(std::count(told.begin(), told.end(), "F"), 1);
    EXPECT_EQ(std::count(told.begin(), told.end(), "P101"), 1);
    std::string lastLine;
    for (const std::string& e : told)
      if (e[0] == 'L') lastLine = e.substr(e.find(':') + 1);
    EXPECT_EQ(listener_.outcomes[port].passed ? lastLine : listener_.LastFailureLine(port),
              listener_.outcomes[port].line);
  }
  EXPECT_GT(listener_.wakes.load(), 0);
  EXPECT_EQ(good.mac, "00:11:22:33:44:55:66:77");
  EXPECT_EQ(good.imageSha256, vx::Sha256::HexOfFile(Demo(c.image)));
  EXPECT_TRUE(good.verified);

  const vxstation::PortOutcome& bad = listener_.outcomes[1];
  EXPECT_FALSE(bad.passed);
  EXPECT_TRUE(bad.started);
  EXPECT_TRUE(bad.chip.empty());
  EXPECT_TRUE(bad.mac.empty());
  ASSERT_FALSE(listener_.LastFailureLine(1).empty());
  EXPECT_EQ(bad.line, listener_.LastFailureLine(1));
  EXPECT_EQ(bad.resultText.rfind(bad.line, 0), 0u) << bad.resultText;

  // The facts a front end shows (a report row) are the stored record's, times included.
  const std::vector<vxrecords::JobRecord> stored = Stored();
  ASSERT_EQ(stored.size(), 2u);
  for (const vxrecords::JobRecord& r : stored) {
    const vxstation::PortOutcome& o = listener_.outcomes[r.port - 1];
    EXPECT_EQ(r.recordId, o.record.recordId);
    EXPECT_EQ(r.startedAt, o.record.startedAt);
    EXPECT_EQ(r.endedAt, o.record.endedAt);
    EXPECT_EQ(r.resultText, o.resultText);
    EXPECT_EQ(r.resultCode, o.resultCode);
    EXPECT_EQ(r.chip, o.chip);
    EXPECT_EQ(r.mac, o.mac);
    EXPECT_EQ(r.family, FamilyKey(c.family));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Families, StationRunFamilyTest,
    ::testing::Values(FamilyCase{"Vx7395", ChipFamily::Vx7395, "vx7395", "vx7395-demo.bin", "VX7395"},
                      FamilyCase{"Older", ChipFamily::Older, "vx7342", "older-demo.bin", "VX7342"}),
    [](const ::testing::TestParamInfo<FamilyCase>& param) { return param.param.name; });

// Every refusal comes before any port is touched: no line, no record, no hold. A path
// too long for a job is refused as it is, never cut to another file's name.
TEST_F(StationRunTest, CheckRefusesBeforeAnyPortIsTouched) {
  Bench({"vx7395", "vx7395"});
  const std::string image = Demo("vx7395-demo.bin");
  std::string longPath = image;
  while (longPath.size() < vxstation::kMaxJobPath + 1) longPath.insert(0, "/.");
  struct Case {
    const char* what;
    RunRequest request;
    bool withRecord;
    RunProblem::Kind kind;
    std::string detail;
  };
  auto request = [&](std::string firmware, std::vector<int> ports, RunOperation op = RunOperation::Program) {
    RunRequest r;
    r.operation = op;
    r.family = ChipFamily::Vx7395;
    r.firmware = std::move(firmware);
    r.outputFile = dir_.File("no-such-folder/dump.bin");
    r.ports = std::move(ports);
    return r;
  };
  const Case cases[] = {
      {"a path of 256 bytes", request(longPath, {0}), true, RunProblem::Kind::PathTooLong, longPath},
      {"a missing file", request(dir_.File("none.bin"), {0}), true, RunProblem::Kind::Firmware, ""},
      {"no record", request(image, {0}), false, RunProblem::Kind::Record, "disk full"},
      {"a port without a cable", request(image, {0, 4}), true, RunProblem::Kind::NoCable, "5"},
      {"no port", request(image, {}), true, RunProblem::Kind::NoPort, ""},
      {"a read into a missing folder", request("", {0}, RunOperation::Read), true, RunProblem::Kind::Output,
       "read: cannot write into the folder of " + dir_.File("no-such-folder/dump.bin")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto run = NewRun();
    if (!c.withRecord) run->SetRecorder(nullptr, "disk full");
    const std::optional<RunProblem> problem = run->Check(c.request);
    ASSERT_TRUE(problem.has_value());
    EXPECT_EQ(problem->kind, c.kind);
    if (!c.detail.empty()) {
      EXPECT_EQ(problem->detail, c.detail);
    }
    EXPECT_FALSE(problem->Text().empty());
    if (c.kind == RunProblem::Kind::PathTooLong) {
      EXPECT_EQ(problem->Text(), "the firmware path is longer than 255 bytes; move or rename the file");
    }
    run->Start();  // starts nothing: the check refused
    EXPECT_FALSE(run->Running());
  }
  EXPECT_TRUE(listener_.NoLines());
  EXPECT_TRUE(listener_.outcomes.empty());
  EXPECT_EQ(listener_.ends, 0);
  EXPECT_EQ(hold_.takes, 0);
  EXPECT_TRUE(Stored().empty());
}

// A cable pulled after the listing: the start is refused, the port is finished, recorded
// and counted failed at once with the line that said why, and the run ends within Start
// without taking the sleep hold.
TEST_F(StationRunTest, RefusedStartIsFinishedAtOnce) {
  Bench({"vx7395"});
  vxsim::Bench::Instance().Unplug(0);
  auto run = NewRun();
  const RunRequest request = DemoRequestForPort0();
  ASSERT_FALSE(run->Check(request).has_value());
  run->Start();
  EXPECT_FALSE(run->Running());
  ASSERT_EQ(listener_.ends, 1);
  EXPECT_EQ(hold_.takes, 0);
  const vxstation::PortOutcome& o = listener_.outcomes[0];
  EXPECT_FALSE(o.started);
  EXPECT_FALSE(o.passed);
  EXPECT_EQ(o.resultCode, -2);
  EXPECT_EQ(o.line, listener_.LastFailureLine(0));
  // Its line and its end are told within Start, before the port's end.
  const std::vector<std::string> told = listener_.Of(0);
  ASSERT_EQ(told.size(), 3u);
  EXPECT_EQ(told[0].substr(2), ":" + o.line);
  EXPECT_EQ(told[1], "P101");
  EXPECT_EQ(told[2], "F");
  EXPECT_EQ(run->Counter().Failed(0), 1);
  const std::vector<vxrecords::JobRecord> stored = Stored();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].resultText, o.line);
}

// A failed result command reaches the listener as a typed notice with its port, shown
// short by its kind, the whole text kept.
TEST_F(StationRunTest, RecordNoticesComeTyped) {
  Bench({"vx7395"}, kFailingResultCommand);
  auto run = NewRun();
  const RunRequest request = DemoRequestForPort0();
  ASSERT_FALSE(run->Check(request).has_value());
  run->Start();
  PollToEnd(*run);
  ASSERT_TRUE(recorder_.Flush(std::chrono::seconds(30)));
  run->Poll();
  ASSERT_EQ(listener_.notices.size(), 1u);
  const vxrecords::RecordNotice& notice = listener_.notices[0];
  EXPECT_EQ(notice.kind, vxrecords::NoticeKind::ResultCommandFailed);
  EXPECT_EQ(notice.port, 1);
  EXPECT_EQ(vxrecords::ShortNoticeText(notice), "Port 1: result command failed");
  EXPECT_NE(notice.text.find("exited with status 4"), std::string::npos) << notice.text;
}

// A stop mid-run, with the boards at the line's speed: every job ends at a frame, its port
// is finished as failed and recorded stopped with the chip it had identified, the sleep
// hold is given back and the run ends once.
TEST_P(StationRunFamilyTest, StopEndsTheRunAndRecordsTheBoardsStopped) {
  const FamilyCase& c = GetParam();
  vxsim::Bench::Instance().SetWireTime(true);
  Bench({c.board, c.board});
  auto run = NewRun();
  RunRequest request;
  request.family = c.family;
  request.firmware = Demo(c.image);
  request.ports = {0, 1};
  ASSERT_FALSE(run->Check(request).has_value());
  run->Start();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!(listener_.ChipTold(0) && listener_.ChipTold(1)) && std::chrono::steady_clock::now() < deadline) {
    run->Poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(run->Running());
  EXPECT_TRUE(hold_.held);
  run->RequestStop();
  PollToEnd(*run);
  EXPECT_FALSE(hold_.held);
  ASSERT_EQ(listener_.ends, 1);
  EXPECT_EQ(listener_.totals.failed, 2);
  EXPECT_EQ(run->Counter().TotalFailed(), 2);
  for (int port : {0, 1}) {
    const vxstation::PortOutcome& o = listener_.outcomes[port];
    EXPECT_FALSE(o.passed);
    EXPECT_EQ(o.resultCode, PORT_JOB_STOPPED);
    EXPECT_EQ(o.line, JOB_STOPPED_LINE);
    EXPECT_EQ(o.chip, c.chip);
  }
  const std::vector<vxrecords::JobRecord> stored = Stored();
  ASSERT_EQ(stored.size(), 2u);
  for (const vxrecords::JobRecord& r : stored) {
    EXPECT_EQ(r.Result(), "stopped");
    EXPECT_EQ(r.state, vxrecords::STATE_COMPLETED);
    EXPECT_EQ(r.chip, c.chip);
    EXPECT_EQ(r.imageSha256, vx::Sha256::HexOfFile(Demo(c.image)));
  }
}

// Jobs reporting as fast as they can on several ports: everything reaches the listener on
// the owner's thread, each port's reports in the order its job made them, none lost, and
// each port's end after its last report (also a line sent after the job's end).
TEST_F(StationRunTest, ReportsComeOnTheOwnersThreadInEachJobsOrder) {
  Bench({"vx7395", "vx7395", "vx7395", "vx7395"});
  constexpr int kSteps = 300;
  auto chatty = [](DeviceContext* context, const JobSpec&) {
    for (int k = 0; k < kSteps; ++k) {
      char text[32];
      std::snprintf(text, sizeof text, "step %d", k);  // lives on the job's stack only
      ReportPortMessage(context->iPort, PORT_STATUS_OK, "%s", text);
      ReportPortProgress(context->iPort, k % 100);
    }
    ReportPortProgress(context->iPort, PROGRESS_JOB_ENDED);
    ReportPortMessage(context->iPort, PORT_STATUS_OK, "%s", "after the end");
    return 0;
  };
  for (PortSlot& slot : ctrl_->slots) slot.worker.SetJobFunction(chatty);
  auto run = NewRun();
  RunRequest request = DemoRequestForPort0();
  request.ports = {0, 1, 2, 3};
  ASSERT_FALSE(run->Check(request).has_value());
  run->Start();
  PollToEnd(*run);
  for (int port = 0; port < 4; ++port) {
    const std::vector<std::string> told = listener_.Of(port);
    ASSERT_EQ(told.size(), size_t{2 * kSteps + 3}) << "port " << port;
    for (int k = 0; k < kSteps; ++k) {
      EXPECT_EQ(told[2 * k], "L1:step " + std::to_string(k));
      EXPECT_EQ(told[2 * k + 1], "P" + std::to_string(k % 100));
    }
    EXPECT_EQ(told[2 * kSteps], "P101");
    EXPECT_EQ(told[2 * kSteps + 1], "L1:after the end");
    EXPECT_EQ(told[2 * kSteps + 2], "F");
    EXPECT_EQ(listener_.outcomes[port].line, "after the end");
  }
  EXPECT_EQ(listener_.ends, 1);
}

// A board whose speed change is refused: the one result text of every front end is the
// job's last failure line with its cause, the same in the outcome and the record.
TEST_P(StationRunFamilyTest, RefusedSpeedChangeIsToldByTheFailureLineAndItsCause) {
  const FamilyCase& c = GetParam();
  Bench({std::string(c.board) + ":fault=refuse-baud"});
  auto run = NewRun();
  RunRequest request;
  request.family = c.family;
  request.firmware = Demo(c.image);
  request.ports = {0};
  ASSERT_FALSE(run->Check(request).has_value());
  run->Start();
  PollToEnd(*run);
  const vxstation::PortOutcome& o = listener_.outcomes[0];
  EXPECT_FALSE(o.passed);
  ASSERT_FALSE(o.line.empty());
  EXPECT_EQ(o.line, listener_.LastFailureLine(0));
  EXPECT_EQ(o.resultText.rfind(o.line, 0), 0u) << o.resultText;
  EXPECT_NE(o.resultText.find("refused the programming speed"), std::string::npos) << o.resultText;
  const std::vector<vxrecords::JobRecord> stored = Stored();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].resultText, o.resultText);
}

// A notice of the record reaches the listener while the run still goes: a board's failed
// result command is told before the run's other board has ended.
TEST_F(StationRunTest, RecordNoticesArriveWhileTheRunGoes) {
  Bench({"vx7395", "vx7395"}, kFailingResultCommand);
  std::atomic<bool> release{false};
  ctrl_->slots[1].worker.SetJobFunction([&release](DeviceContext* context, const JobSpec&) {
    for (int i = 0; i < 60000 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ReportPortMessage(context->iPort, PORT_STATUS_OK, "%s", "held board done");
    return 0;
  });
  auto run = NewRun();
  RunRequest request = DemoRequestForPort0();
  request.ports = {0, 1};
  ASSERT_FALSE(run->Check(request).has_value());
  run->Start();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (listener_.notices.empty() && std::chrono::steady_clock::now() < deadline) {
    run->Poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  release = true;
  PollToEnd(*run);
  ASSERT_FALSE(listener_.notices.empty());
  EXPECT_EQ(listener_.notices[0].kind, vxrecords::NoticeKind::ResultCommandFailed);
  EXPECT_EQ(listener_.notices[0].port, 1);
  EXPECT_EQ(listener_.endsAtNotice[0], 0) << "the notice waited for the run's end";
  EXPECT_EQ(listener_.ends, 1);
}

// A program run after a service run on the same ports programs the flash: the service
// job the earlier run handed to the worker does not stay in place of the programming job.
TEST_F(StationRunTest, ProgramRunAfterAServiceRunProgramsTheFlash) {
  Bench({"vx7395"});
  auto run = NewRun();
  RunRequest erase = DemoRequestForPort0();
  erase.operation = RunOperation::Erase;
  erase.firmware.clear();
  ASSERT_FALSE(run->Check(erase).has_value());
  run->Start();
  PollToEnd(*run);
  ASSERT_TRUE(listener_.outcomes[0].passed) << listener_.outcomes[0].resultText;

  listener_.ends = 0;
  ASSERT_FALSE(run->Check(DemoRequestForPort0()).has_value());
  run->Start();
  PollToEnd(*run);
  const vxstation::PortOutcome& o = listener_.outcomes[0];
  EXPECT_TRUE(o.passed) << o.resultText;
  EXPECT_TRUE(o.verified);
  EXPECT_EQ(o.record.operation, "program");
  const std::string image = ReadAll(Demo("vx7395-demo.bin"));
  const std::vector<uint8_t> flash = vxsim::Bench::Instance().Board(0)->Flash();
  ASSERT_GE(flash.size(), image.size());
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin(), [](char a, uint8_t b) {
    return static_cast<uint8_t>(a) == b;
  })) << "the flash does not hold the image";
}

// The image file rewritten as the run starts, or after the first port was recorded: the
// boards get the bytes read, and every record of the run, the ports' outcomes from then
// on and the run's end say that the file on disk is no longer that image, naming its hash.
class StationRunImageTest : public StationRunTest, public ::testing::WithParamInterface<bool> {};

TEST_P(StationRunImageTest, ImageFileRewrittenDuringTheRunIsToldInEveryRecordAndAtTheEnd) {
  const bool afterFirstPort = GetParam();
  {
    // The second board takes its time (wire time), the first fails at once.
    Bench({"vx7395:fault=refuse-baud", "vx7395"});
    vxsim::Bench::Instance().SetWireTime(afterFirstPort);
    const std::string path = dir_.File(afterFirstPort ? "fw2.bin" : "fw1.bin");
    const std::string image = ReadAll(Demo("vx7395-demo.bin"));
    WriteAll(path, image);
    auto run = NewRun();
    RunRequest request = DemoRequestForPort0();
    request.firmware = path;
    request.ports = {0, 1};
    ASSERT_FALSE(run->Check(request).has_value());
    const std::string sha = run->Firmware().sha256;
    const std::string note = "(the image file changed after it was read: this job used SHA-256 " + sha + ")";
    std::string rewritten = image;
    rewritten[100] = static_cast<char>(rewritten[100] ^ 0x5A);
    if (!afterFirstPort) WriteAll(path, rewritten);
    run->Start();
    if (afterFirstPort) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (listener_.outcomes.count(0) == 0 && std::chrono::steady_clock::now() < deadline) {
        run->Poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      ASSERT_EQ(listener_.outcomes.count(0), 1u);
      ASSERT_EQ(listener_.outcomes.count(1), 0u) << "the second board was meant to take longer";
      EXPECT_EQ(listener_.outcomes[0].resultText.find(note), std::string::npos);
      WriteAll(path, rewritten);
    }
    PollToEnd(*run);

    ASSERT_EQ(listener_.ends, 1);
    const std::string& end = listener_.totals.imageChanged;
    EXPECT_NE(end.find("rewritten after it was read"), std::string::npos) << end;
    EXPECT_NE(end.find(sha), std::string::npos) << end;
    const vxstation::PortOutcome& good = listener_.outcomes[1];
    EXPECT_TRUE(good.passed) << good.resultText;
    EXPECT_NE(good.resultText.find(note), std::string::npos) << good.resultText;
    EXPECT_NE(good.allProofNotes.find("image file changed"), std::string::npos) << good.allProofNotes;
    EXPECT_EQ(good.imageSha256, sha);
    const std::vector<uint8_t> flash = vxsim::Bench::Instance().Board(1)->Flash();
    ASSERT_GE(flash.size(), image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin(), [](char a, uint8_t b) {
      return static_cast<uint8_t>(a) == b;
    })) << "the board holds the image that was read";
    const std::vector<vxrecords::JobRecord> stored = Stored();
    ASSERT_EQ(stored.size(), 2u);
    for (const vxrecords::JobRecord& r : stored) EXPECT_NE(r.resultText.find(note), std::string::npos) << r.resultText;
  }
}

INSTANTIATE_TEST_SUITE_P(Rewrites, StationRunImageTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? "AfterTheFirstPortsRecord" : "AsTheRunStarts";
                         });

}  // namespace
