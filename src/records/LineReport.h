#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "records/JobRecord.h"
#include "records/RecordStore.h"

// The line report's numbers: how the programming jobs of a set of records ended, grouped by
// hour, port, cable, station and image, the failure causes ranked and the retries per port.
// Only programming jobs that ended count (service jobs program no board; a running job has
// no result yet); a stopped or interrupted job counts as failed, as the history's summary
// counts it.
namespace vxrecords {

// One group of jobs and how they ended.
struct YieldRow {
  std::string label;   // what the group is, as shown ("2026-03-02 08:00", "port 5", an image's file name)
  std::string detail;  // more about it (an image's whole path and SHA-256); may be empty
  int jobs = 0;
  int passed = 0;
  int failed = 0;  // failed, stopped and interrupted
  // The share of passed jobs in tenths of a percent, rounded (975 for 97.5 %); 0 without jobs.
  int YieldPermille() const { return jobs > 0 ? static_cast<int>((passed * 2000LL + jobs) / (jobs * 2LL)) : 0; }
};

// One cause of failure: the failures whose result texts differ only in their numbers (an
// address, a speed, a code) are one cause.
struct CauseRow {
  std::string cause;    // the result text with each number written as '#'
  std::string example;  // the text of the latest failure of this cause
  int count = 0;
};

// The repeated requests of a port's boards.
struct RetryRow {
  std::string label;      // the port, as in YieldRow
  int jobs = 0;           // the port's programming jobs that ended
  int boardsRetried = 0;  // of them, the jobs that repeated at least one request
  int64_t retries = 0;    // the requests repeated, all the port's jobs together
};

struct LineReport {
  YieldRow total;                       // every job counted
  std::string first;                    // the start time of the first job counted (ISO 8601, UTC); empty without jobs
  std::string last;                     // the start time of the last one
  int running = 0;                      // programming jobs without a result yet, not counted
  int serviceJobs = 0;                  // verify, read, erase and info jobs, not counted
  std::vector<YieldRow> byHour;         // each hour (UTC) with jobs, oldest first
  std::vector<YieldRow> byPort;         // by station and port number
  std::vector<YieldRow> byCable;        // by cable name
  std::vector<YieldRow> byStation;      // by station name
  std::vector<YieldRow> byImage;        // by image path and SHA-256, by file name
  std::vector<CauseRow> causes;         // most frequent first
  std::vector<RetryRow> retriesByPort;  // the ports of byPort, in its order
};

LineReport MakeLineReport(const std::vector<JobRecord>& records);

// The cause a failure's result text names: its numbers written as '#' ("writing flash at
// address 0x00003400" is "writing flash at address #"), trimmed.
std::string FailureCause(const std::string& resultText);

// A start time to the minute: "2026-03-02T08:15:00.123Z" -> "2026-03-02 08:15" (another
// text as it is).
std::string Minutes(const std::string& iso);

// The filter in words, for the report's heading ("since 2026-03-02 00:00 UTC, station
// line1-st3, ports 1, 3"); "all records" when it filters nothing.
std::string DescribeFilter(const HistoryFilter& filter);

}  // namespace vxrecords
