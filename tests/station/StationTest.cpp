// The station as a front end uses it, on simulated boards: opened from options, a run end
// to end with its records stored by the time the station is closed, a close in the middle
// of a run that still records every board, and the starts it refuses before a port is
// touched.
#include "station/Station.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TempDir.h"
#include "link/FtDriver.h"
#include "records/Recorder.h"
#include "settings/Settings.h"
#include "sim/SimBench.h"
#include "util/Sha256.h"

namespace {

using vxstation::RunProblem;
using vxstation::RunRequest;
using vxstation::SetupProblem;
using vxstation::SimCableRequest;
using vxstation::Station;

std::string Demo(const char* name) { return std::string(VX_DEMO_DIR) + "/" + name; }

// What a front end hears, on the thread that owns the station.
class Listener : public vxstation::RunListener {
 public:
  void OnPortLine(const vxstation::PortLine& line) override {
    ++lines_[line.port];
    if (!line.chip.empty()) chipTold_[line.port] = true;
  }
  void OnPortProgress(const vxstation::PortProgress&) override {}
  void OnPortFinished(const vxstation::PortOutcome& outcome) override { outcomes[outcome.port] = outcome; }
  void OnRunEnded(const vxstation::RunTotals& t) override {
    ++ends;
    totals = t;
  }
  void OnRecordNotice(const vxrecords::RecordNotice&) override {}

  bool ChipTold(int port) { return chipTold_[port]; }
  int Lines(int port) { return lines_[port]; }

  std::map<int, vxstation::PortOutcome> outcomes;
  int ends = 0;
  vxstation::RunTotals totals;

 private:
  std::map<int, int> lines_;
  std::map<int, bool> chipTold_;
};

class StationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vxsim::Bench::Instance().Clear();
    WriteAll(settings, "[Config]\nVX-7395=1\n");
  }
  void TearDown() override {
    SetPortReportSink(nullptr);
    Cfg_SetPath(nullptr);
    vxsim::Bench::Instance().Clear();
  }

  // Simulated boards (descriptions), the settings, log and record in the test's folder.
  vxstation::SetupOptions Options(const std::vector<std::string>& boards, bool wireTime = false) {
    vxstation::SetupOptions o;
    o.settingsFile = settings;
    o.logFile = dir.File("station.log");
    o.logName = "station.log";
    for (const std::string& board : boards) o.cables.simCables.push_back({SimCableRequest::Kind::Description, board});
    o.cables.wireTime = wireTime;
    o.record.database = dir.File("records.sqlite");
    o.record.station = "bench";
    return o;
  }

  // Opens the station as a front end does, up to the ports listed.
  void OpenStation(Station& station, const vxstation::SetupOptions& options,
                   const std::optional<std::string>& pin = std::nullopt) {
    ASSERT_FALSE(station.Open(options).has_value());
    ASSERT_FALSE(station.ChooseImage(pin, std::nullopt).has_value());
    ASSERT_TRUE(station.OpenRecord()) << station.RecordError();
    ASSERT_TRUE(station.ListCables());
  }

  RunRequest Programming(std::vector<int> ports) {
    RunRequest request;
    request.family = ChipFamily::Vx7395;
    request.firmware = Demo("vx7395-demo.bin");
    request.ports = std::move(ports);
    return request;
  }

  // The records as stored, read through a record of their own: what a closed station left.
  std::vector<vxrecords::JobRecord> StoredRecords() {
    vxrecords::Recorder reader;
    vxrecords::RecorderConfig config;
    config.database = dir.File("records.sqlite");
    config.station = "reader";
    std::string error;
    EXPECT_TRUE(reader.Open(config, &error)) << error;
    std::vector<vxrecords::JobRecord> records;
    std::string note;
    vxrecords::HistoryFilter all;
    all.simulated = true;  // the boards here are simulated
    EXPECT_TRUE(reader.Query(all, &records, &note, &error)) << error;
    return records;
  }

  TempDir dir;
  std::string settings = dir.File("station.ini");
  Listener listener;
};

// A run from options to records: a good board passes, a silent one fails, the run ends
// once, and once the station is closed both boards are in the record; the ports and the
// record are let go.
TEST_F(StationTest, RunsFromOptionsToStoredRecords) {
  {
    Station station;
    OpenStation(station, Options({"vx7395:mac=0011223344556677", "vx7395:fault=no-answer"}));
    vxstation::StationRun& run = station.Attach(listener);
    ASSERT_FALSE(run.Check(station.WithImageChoices(Programming({0, 1}))).has_value());
    run.Start();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (run.Running() && std::chrono::steady_clock::now() < deadline) {
      run.Poll();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_FALSE(run.Running());
    ASSERT_EQ(listener.ends, 1);
    EXPECT_EQ(listener.totals.passed, 1);
    EXPECT_EQ(listener.totals.failed, 1);
    EXPECT_TRUE(listener.outcomes[0].passed) << listener.outcomes[0].resultText;
    EXPECT_FALSE(listener.outcomes[1].passed);
    station.Close();
    EXPECT_EQ(station.Run(), nullptr);
    EXPECT_EQ(station.Recorder(), nullptr);
    EXPECT_EQ(GetPortReportSink(), nullptr) << "the closed run is no longer the report sink";
  }
  const std::vector<vxrecords::JobRecord> stored = StoredRecords();
  ASSERT_EQ(stored.size(), 2u);
  for (const vxrecords::JobRecord& r : stored) {
    EXPECT_EQ(r.state, vxrecords::STATE_COMPLETED);
    EXPECT_EQ(r.station, "bench");
    EXPECT_EQ(r.Result(), r.port == 1 ? "ok" : "failed") << r.port;
  }
}

// Closing while the boards are being programmed (a window closed, a program ending): the
// jobs stop at a frame, each board is recorded stopped, and only then is the record closed;
// a record closed first would leave the boards "started".
TEST_F(StationTest, CloseMidRunRecordsEveryBoardBeforeTheRecordCloses) {
  {
    Station station;
    OpenStation(station, Options({"vx7395", "vx7395"}, /*wireTime=*/true));
    vxstation::StationRun& run = station.Attach(listener);
    ASSERT_FALSE(run.Check(station.WithImageChoices(Programming({0, 1}))).has_value());
    run.Start();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!(listener.ChipTold(0) && listener.ChipTold(1)) && std::chrono::steady_clock::now() < deadline) {
      run.Poll();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(run.Running());
    const auto before = std::chrono::steady_clock::now();
    station.Close();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10)) << "the close hung";
    EXPECT_EQ(listener.outcomes.size(), 2u);
  }
  const std::vector<vxrecords::JobRecord> stored = StoredRecords();
  ASSERT_EQ(stored.size(), 2u);
  for (const vxrecords::JobRecord& r : stored) {
    EXPECT_EQ(r.state, vxrecords::STATE_COMPLETED) << r.port;
    EXPECT_EQ(r.Result(), "stopped") << r.port;
  }
}

// What the station refuses before any port is touched: a pin that is no SHA-256 is the
// operator's mistake; a pinned image that is not the file's, or a record that cannot be
// opened, refuses the run with no line told and nothing recorded.
TEST_F(StationTest, RefusesAStartBeforeAnyPortIsTouched) {
  {
    Station station;
    ASSERT_FALSE(station.Open(Options({"vx7395"})).has_value());
    const std::optional<SetupProblem> bad = station.ChooseImage(std::string("12ab"), std::nullopt);
    ASSERT_TRUE(bad.has_value());
    EXPECT_EQ(bad->kind, SetupProblem::Kind::Usage);
  }

  struct Case {
    const char* what;
    bool recordOpens;
    RunProblem::Kind kind;
  };
  const Case cases[] = {
      {"another image pinned", true, RunProblem::Kind::Firmware},
      {"no record", false, RunProblem::Kind::Record},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vxsim::Bench::Instance().Clear();
    Listener heard;
    Station station;
    vxstation::SetupOptions options = Options({"vx7395"});
    if (!c.recordOpens) options.record.database = dir.File("");  // a folder
    ASSERT_FALSE(station.Open(options).has_value());
    const std::string otherImage = vx::Sha256::HexOfFile(Demo("older-demo.bin"));
    ASSERT_FALSE(station.ChooseImage(c.recordOpens ? std::optional(otherImage) : std::nullopt, std::nullopt));
    EXPECT_EQ(station.OpenRecord(), c.recordOpens) << station.RecordError();
    ASSERT_TRUE(station.ListCables());
    vxstation::StationRun& run = station.Attach(heard);
    const std::optional<RunProblem> problem = run.Check(station.WithImageChoices(Programming({0})));
    ASSERT_TRUE(problem.has_value());
    EXPECT_EQ(problem->kind, c.kind) << problem->Text();
    if (c.kind == RunProblem::Kind::Firmware) {
      EXPECT_EQ(problem->firmware, vxstation::FirmwareCheck::NotExpected);
    }
    EXPECT_EQ(heard.Lines(0), 0);
    EXPECT_FALSE(run.Running());
    station.Close();
  }
  EXPECT_TRUE(StoredRecords().empty());
}

}  // namespace
