// The start-up every front end shares: what it refuses (and whether the operator's options
// or the station are at fault), what it only warns about, and what it hands over.
#include "station/StationSetup.h"

#include <gtest/gtest.h>

#include "TempDir.h"
#include "isp/IspUnlockKey.h"
#include "link/FtDriver.h"
#include "programmer/ExtensionImages.h"
#include "settings/Settings.h"
#include "sim/SimBench.h"

namespace {

using vxstation::SetupOptions;
using vxstation::SetupProblem;
using vxstation::StationSetup;

class StationSetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vxsim::Bench::Instance().Clear();
    VX7395_ClearUnlockKey();
    FP_ClearExtensionOverrides();
    WriteAll(settings, "[Config]\nVX-7395=0\n");
  }
  void TearDown() override {
    Cfg_SetPath(nullptr);
    VX7395_ClearUnlockKey();
    FP_ClearExtensionOverrides();
    vxsim::Bench::Instance().Clear();
  }
  // Two simulated boards, the settings and log in the test's folder.
  SetupOptions Options() {
    SetupOptions o;
    o.settingsFile = settings;
    o.logFile = dir.File("station.log");
    o.logName = "station.log";
    o.cables.simCables.resize(2);
    o.record.database = dir.File("records.sqlite");
    return o;
  }
  TempDir dir;
  std::string settings = dir.File("station.ini");
};

// Each refusal says which side is at fault: the operator's options and the files they name
// (a usage error), or the station (a log that cannot be written). No cable is opened then.
TEST_F(StationSetupTest, RefusesWithTheKindOfProblem) {
  struct Case {
    const char* what;
    void (*change)(SetupOptions*, const TempDir&);
    SetupProblem::Kind kind;
    const char* says;
  };
  const Case cases[] = {
      {"a missing settings file", [](SetupOptions* o, const TempDir& d) { o->settingsFile = d.File("none.ini"); },
       SetupProblem::Kind::Usage, "none.ini"},
      {"a folder as settings file", [](SetupOptions* o, const TempDir& d) { o->settingsFile = d.File(""); },
       SetupProblem::Kind::Usage, ""},
      {"a missing key file", [](SetupOptions* o, const TempDir& d) { o->unlockKeyFile = d.File("key.txt"); },
       SetupProblem::Kind::Usage, "key.txt"},
      {"an extension without a file", [](SetupOptions* o, const TempDir&) { o->extensions = {"VX734x="}; },
       SetupProblem::Kind::Usage, ""},
      {"a board that does not exist",
       [](SetupOptions* o, const TempDir&) {
         o->cables.simCables = {{vxstation::SimCableRequest::Kind::Description, "vx9999"}};
       },
       SetupProblem::Kind::Usage, "vx9999"},
      {"a folder as log", [](SetupOptions* o, const TempDir& d) { o->logFile = d.File(""); },
       SetupProblem::Kind::Failure, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetupOptions options = Options();
    c.change(&options, dir);
    StationSetup setup;
    const std::optional<SetupProblem> problem = setup.Open(options);
    ASSERT_TRUE(problem.has_value());
    EXPECT_EQ(problem->kind, c.kind);
    EXPECT_NE(problem->text.find(c.says), std::string::npos) << problem->text;
    EXPECT_FALSE(problem->text.empty());
  }
}

// A good start-up: the family from the settings (the simulated boards are of it), a notice
// for what was not saved, the log and the record open, the record marked simulated.
TEST_F(StationSetupTest, HandsOverFamilyCablesLogAndRecord) {
  StationSetup setup;
  ASSERT_FALSE(setup.Open(Options()).has_value());
  EXPECT_EQ(setup.Family(), ChipFamily::Older);
  EXPECT_TRUE(setup.TakeNotices().empty());
  EXPECT_EQ(setup.Log().Path(), dir.File("station.log"));
  EXPECT_TRUE(FtGetDriver().RunsSimulatedTargets());
  ASSERT_EQ(setup.Recorder(), nullptr) << "the record opens when the front end asks";
  ASSERT_TRUE(setup.OpenRecorder()) << setup.RecordError();
  EXPECT_TRUE(setup.Options().record.simulated);
  setup.CloseRecorder();
  EXPECT_EQ(setup.Recorder(), nullptr);
}

// A family given for simulated boards is kept in the settings when the front end asks for
// it (a window starts with it), and only then.
TEST_F(StationSetupTest, RemembersAGivenFamilyWhenAsked) {
  for (const bool remember : {false, true}) {
    SCOPED_TRACE(remember ? "remembered" : "not remembered");
    WriteAll(settings, "[Config]\nVX-7395=0\n");
    SetupOptions options = Options();
    options.family = ChipFamily::Vx7395;
    options.rememberFamily = remember;
    StationSetup setup;
    ASSERT_FALSE(setup.Open(options).has_value());
    EXPECT_EQ(setup.Family(), ChipFamily::Vx7395);
    EXPECT_TRUE(setup.TakeNotices().empty());
    EXPECT_NE(ReadAll(settings).find(remember ? "VX-7395=1" : "VX-7395=0"), std::string::npos) << ReadAll(settings);
  }
}

}  // namespace
