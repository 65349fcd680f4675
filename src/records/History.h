#pragma once
#include <string>
#include <vector>

#include "records/JobRecord.h"

// Reading the record back: the filters an operator types and the forms a history is
// printed in.
namespace vxrecords {

// A MAC address typed as 16 hexadecimal digits, with or without ':' or '-' between the
// bytes, most significant byte first; *mac gets the record's form ("00:11:...:77").
bool NormaliseMac(const std::string& text, std::string* mac);

// A date bound, UTC: "YYYY-MM-DD" or "YYYY-MM-DDTHH:MM[:SS]" (a space for the T, a
// trailing Z allowed). A date alone means the start of that day for since and its end for
// until. *iso gets a text that compares with the records' start times.
bool ParseDateBound(const std::string& text, bool until, std::string* iso, std::string* error);

enum class HistoryFormat { Table, Csv, Json };

std::string FormatHistory(const std::vector<JobRecord>& records, HistoryFormat format);

// Programming jobs per station, port and day (UTC) with how many passed, failed and were
// interrupted (service jobs program no board and are left out).
struct SummaryRow {
  std::string day;
  std::string station;
  int port = 0;
  int jobs = 0;
  int passed = 0;
  int failed = 0;       // failed jobs, interrupted ones included
  int interrupted = 0;  // of them, jobs the program did not see end
};
std::vector<SummaryRow> Summarise(const std::vector<JobRecord>& records);
std::string FormatSummary(const std::vector<SummaryRow>& rows, HistoryFormat format);

}  // namespace vxrecords
