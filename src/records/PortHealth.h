#pragma once
#include <string>
#include <vector>

#include "records/JobRecord.h"

// How each port of a station has been doing lately, judged from the station's record
// alone, so that the windows and the command line say the same.
//
// A port's recent boards are its last kHealthBoards programming jobs that ended passed or
// failed. Service jobs program no board; a job the operator stopped, or one the program
// did not see end, says nothing about the port's cable or fixture: none of them counts.
//
// Two measures are judged the same way: the boards that failed, and the boards that
// needed a request sent again (retries). A measure stands out on a port when
//   - the port has at least kHealthMinBoards recent boards,
//   - at least kHealthMinCount of them count for the measure,
//   - the other ports together have at least kHealthMinBoards recent boards, and
//   - the port's rate is at least kHealthMarginPercent points above the other ports'
//     rate, and at least twice it.
// With 20 boards on a port and the other ports at 5 %, a port needs 5 failures to stand
// out; by chance alone that happens to one port in eight about once in fifty runs. A
// station whose ports all fail alike has nothing standing out (the image or the boards
// are the matter, not a port).
namespace vxrecords {

constexpr int kHealthBoards = 20;
constexpr int kHealthMinBoards = 10;
constexpr int kHealthMinCount = 4;
constexpr int kHealthMarginPercent = 20;

// Where a port's trouble likely sits.
enum class HealthCause {
  None,     // nothing stands out
  Cable,    // the trouble follows one cable across ports, or the port is fine with other cables
  Fixture,  // the trouble stays on the port with different cables (pogo pins, seat)
  Unclear,  // one cable, never (enough) on another port: swapping it tells
};

struct PortHealth {
  int port = 0;     // 1, 2, ... as the record numbers ports
  int boards = 0;   // its recent boards (at most kHealthBoards)
  int passed = 0;   // of them, the ones that passed
  int retried = 0;  // of them, the ones that needed retries
  // The other ports' recent boards together.
  int otherBoards = 0;
  int otherFailed = 0;
  int otherRetried = 0;
  bool failuresStandOut = false;
  bool retriesStandOut = false;
  HealthCause cause = HealthCause::None;
  std::string cable;      // the cable the trouble came with, when it was one
  std::string causeText;  // the likely cause in a sentence; empty when nothing stands out

  int Failed() const { return boards - passed; }
  bool StandsOut() const { return failuresStandOut || retriesStandOut; }
  // Too few recent boards to judge the port.
  bool TooFew() const { return boards < kHealthMinBoards; }
};

// The health of each of ports (1-based), in that order, from the records of one station
// (oldest first, as a history query returns them).
std::vector<PortHealth> AssessPorts(const std::vector<JobRecord>& records, const std::vector<int>& ports);

// The port's recent boards in a sentence ("Port 3: 19 of its last 20 boards passed, 1
// needed retries."); empty when it has none.
std::string HealthSummary(const PortHealth& health);
// Why it stands out, with the others' numbers ("6 of its last 20 boards failed, against 2
// of 140 on the other ports."); empty when it does not.
std::string HealthStandOutText(const PortHealth& health);

}  // namespace vxrecords
