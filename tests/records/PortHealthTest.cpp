// A station's port health from its record: the rule that marks a port, where it draws the
// line, and the likely cause it names.
#include "records/PortHealth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "device/DeviceContext.h"

namespace {

using namespace vxrecords;

// A station's record built board by board, oldest first.
class Record {
 public:
  // boards of port on cable: the first failed of them fail, the next retried pass after retries.
  Record& Add(int port, const std::string& cable, int boards, int failed = 0, int retried = 0) {
    for (int i = 0; i < boards; ++i) {
      JobRecord r = Next(port, cable);
      r.resultCode = i < failed ? 5 : 0;
      r.retries = i >= failed && i < failed + retried ? 2 : 0;
      records.push_back(r);
    }
    return *this;
  }
  Record& AddOther(int port, const std::string& cable, const std::string& operation, int resultCode,
                   const char* state = STATE_COMPLETED) {
    JobRecord r = Next(port, cable);
    r.operation = operation;
    r.resultCode = resultCode;
    r.state = state;
    r.hasResult = std::string(state) == STATE_COMPLETED;
    records.push_back(r);
    return *this;
  }
  std::vector<PortHealth> Assess(const std::vector<int>& ports) const { return AssessPorts(records, ports); }
  PortHealth Port(int port) const { return Assess({port}).at(0); }

  std::vector<JobRecord> records;

 private:
  JobRecord Next(int port, const std::string& cable) {
    JobRecord r;
    r.recordId = std::to_string(records.size());
    r.state = STATE_COMPLETED;
    r.hasResult = true;
    r.station = "st1";
    r.port = port;
    r.cable = cable;
    char at[32];
    std::snprintf(at, sizeof at, "2026-03-01T%02d:%02d:%02d.000Z", clock_ / 3600, clock_ / 60 % 60, clock_ % 60);
    ++clock_;
    r.startedAt = at;
    return r;
  }
  int clock_ = 0;
};

// Three other ports with a board of sixty failing: a station that works.
Record Others(int failed = 1) {
  Record r;
  r.Add(1, "C1", 20, failed).Add(2, "C2", 20).Add(3, "C3", 20);
  return r;
}

TEST(PortHealthTest, CleanStationMarksNothingAndGivesEachPortsRecentYield) {
  Record r = Others();
  r.Add(4, "C4", 30, 1);  // only its last 20 count: the failure is older
  const std::vector<PortHealth> health = r.Assess({1, 2, 3, 4, 5});
  ASSERT_EQ(health.size(), 5u);
  for (const PortHealth& h : health) {
    EXPECT_FALSE(h.StandsOut()) << h.port;
    EXPECT_EQ(h.cause, HealthCause::None);
    EXPECT_TRUE(h.causeText.empty());
  }
  EXPECT_EQ(health[0].passed, 19);
  EXPECT_EQ(health[0].boards, 20);
  EXPECT_EQ(health[3].passed, 20);
  EXPECT_EQ(health[3].boards, 20);
  EXPECT_EQ(health[4].boards, 0);  // a port without boards yet
  EXPECT_EQ(HealthSummary(health[0]), "Port 1: 19 of its last 20 boards passed.");
  EXPECT_EQ(HealthSummary(health[4]), "");
}

// Where the rule draws its line: the port's boards and count, the others' boards, the
// margin over the others' rate and the factor over it.
TEST(PortHealthTest, RuleEdges) {
  struct Case {
    const char* name;
    int boards, failed;            // the port judged (port 9)
    int otherBoards, otherFailed;  // the other ports together
    bool standsOut;
  };
  const Case cases[] = {
      {"four of twenty against none", 20, 4, 60, 0, true},
      {"three is too few a count", 20, 3, 60, 0, false},
      {"ten boards are enough", 10, 4, 60, 0, true},
      {"nine boards are too few", 9, 9, 60, 0, false},
      {"the others need ten boards", 20, 10, 9, 0, false},
      {"the others with ten boards", 20, 10, 10, 0, true},
      {"fifteen points above is not enough", 20, 4, 60, 3, false},
      {"twenty points above", 20, 5, 60, 3, true},
      {"twice the others' rate", 20, 20, 60, 30, true},
      {"less than twice", 20, 20, 60, 33, false},
      {"every port failing alike", 20, 12, 60, 36, false},
  };
  for (const Case& c : cases) {
    // The others' boards on as many ports as their last twenty take, failures first.
    Record r;
    for (int port = 1, left = c.otherBoards, failed = c.otherFailed; left > 0; ++port) {
      const int boards = std::min(left, kHealthBoards);
      r.Add(port, "C" + std::to_string(port), boards, std::min(failed, boards));
      left -= boards;
      failed -= std::min(failed, boards);
    }
    r.Add(9, "C9", c.boards, c.failed);
    const PortHealth h = r.Port(9);
    EXPECT_EQ(h.failuresStandOut, c.standsOut) << c.name;
    EXPECT_EQ(h.otherBoards, c.otherBoards) << c.name;
    EXPECT_EQ(h.otherFailed, c.otherFailed) << c.name;
    EXPECT_FALSE(h.retriesStandOut) << c.name;
  }
}

TEST(PortHealthTest, TooFewBoardsToSay) {
  Record r = Others(0);
  r.Add(4, "C4", 5, 4);
  const PortHealth h = r.Port(4);
  EXPECT_TRUE(h.TooFew());
  EXPECT_FALSE(h.StandsOut());
  EXPECT_EQ(HealthSummary(h), "Port 4: 1 of its last 5 boards passed (too few to judge the port).");
  // A port alone on its station has nothing to stand out from.
  Record alone;
  alone.Add(1, "C1", 20, 15);
  EXPECT_FALSE(alone.Port(1).StandsOut());
}

TEST(PortHealthTest, BadFixtureFailsWithDifferentCables) {
  Record r = Others();
  r.Add(4, "C4", 10, 3).Add(4, "C7", 10, 3);
  const PortHealth h = r.Port(4);
  EXPECT_TRUE(h.failuresStandOut);
  EXPECT_EQ(h.passed, 14);
  EXPECT_EQ(h.cause, HealthCause::Fixture);
  EXPECT_EQ(h.causeText,
            "Boards failed on port 4 with 2 different cables (C4, C7): likely its fixture (pogo pins, seat).");
  EXPECT_EQ(HealthStandOutText(h), "6 of its last 20 boards failed, against 1 of 60 on the other ports.");
}

TEST(PortHealthTest, CableThatDidWellElsewherePointsAtTheFixture) {
  Record r;
  r.Add(4, "C4", 10);  // cable C4 on port 4 first, all well
  r.Add(1, "C1", 20, 1).Add(2, "C2", 20).Add(3, "C3", 20);
  r.Add(5, "C4", 20, 7);  // then on port 5, failing
  const PortHealth h = r.Port(5);
  EXPECT_EQ(h.cause, HealthCause::Fixture);
  EXPECT_EQ(h.cable, "C4");
  EXPECT_EQ(
      h.causeText,
      "Cable C4 did well on other ports (0 of 10 boards failed): likely the fixture of port 5 (pogo pins, seat).");
}

TEST(PortHealthTest, BadCableMovingBetweenPortsIsTheCable) {
  Record r = Others();
  r.Add(4, "BAD", 20, 6);  // the bad cable on port 4
  r.Add(4, "C5", 20);      // swapped with port 5's cable: port 4 is well again
  r.Add(5, "BAD", 20, 6);  // and port 5 fails
  const std::vector<PortHealth> health = r.Assess({4, 5});
  EXPECT_FALSE(health[0].StandsOut());
  EXPECT_EQ(health[0].passed, 20);
  ASSERT_TRUE(health[1].failuresStandOut);
  EXPECT_EQ(health[1].cause, HealthCause::Cable);
  EXPECT_EQ(health[1].cable, "BAD");
  EXPECT_EQ(health[1].causeText,
            "The trouble follows cable BAD: on port 4 it failed 6 of 20 boards too: likely the cable.");
}

TEST(PortHealthTest, PortWellWithOtherCablesPointsAtTheCable) {
  Record r = Others();
  r.Add(4, "C4", 10).Add(4, "NEW", 20, 6);
  const PortHealth h = r.Port(4);
  EXPECT_EQ(h.cause, HealthCause::Cable);
  EXPECT_EQ(h.causeText,
            "Port 4 did well with other cables (0 of 10 boards failed); the trouble came with cable NEW: likely the "
            "cable.");
}

TEST(PortHealthTest, OneCableNeverMovedSaysHowToTell) {
  Record r = Others();
  r.Add(4, "C4", 20, 6);
  const PortHealth h = r.Port(4);
  EXPECT_EQ(h.cause, HealthCause::Unclear);
  EXPECT_EQ(h.causeText,
            "Swap its cable C4 with another port's: if the trouble follows the cable, it is the cable; if it stays on "
            "port 4, the fixture (pogo pins, seat).");
}

TEST(PortHealthTest, RetriesStandOutOnTheirOwn) {
  Record r = Others();
  r.Add(2, "C2", 20, 0, 1);  // the others' retries: 1 of 60
  r.Add(4, "C4", 20, 0, 8);
  const PortHealth h = r.Port(4);
  EXPECT_FALSE(h.failuresStandOut);
  EXPECT_TRUE(h.retriesStandOut);
  EXPECT_EQ(h.retried, 8);
  EXPECT_EQ(h.cause, HealthCause::Unclear);
  EXPECT_EQ(HealthSummary(h), "Port 4: 20 of its last 20 boards passed, 8 needed retries.");
  EXPECT_EQ(HealthStandOutText(h), "8 of its last 20 boards needed retries, against 1 of 60 on the other ports.");
}

// Service jobs, jobs the operator stopped, jobs still running and jobs the program did not
// see end say nothing about a port's cable or fixture.
TEST(PortHealthTest, OnlyEndedProgrammingJobsCount) {
  Record r = Others(0);
  r.Add(4, "C4", 12);
  for (int i = 0; i < 6; ++i) {
    r.AddOther(4, "C4", "verify", 5);
    r.AddOther(4, "C4", OPERATION_PROGRAM, PORT_JOB_STOPPED);
    r.AddOther(4, "C4", OPERATION_PROGRAM, 0, STATE_STARTED);
    r.AddOther(4, "C4", OPERATION_PROGRAM, 0, STATE_INTERRUPTED);
  }
  const PortHealth h = r.Port(4);
  EXPECT_EQ(h.boards, 12);
  EXPECT_EQ(h.passed, 12);
  EXPECT_FALSE(h.StandsOut());
}

}  // namespace
