/*
 * Turns typed filters into the text forms the records use, and job records into printable output.
 * Filters are brought to one fixed layout so that they can be compared as plain text. Summarise
 * counts finished programming jobs by day, station and port, and FormatSummary prints those rows,
 * while FormatHistory prints the records one by one. Both formatters build the whole JSON, CSV or
 * table text in memory, and no state is kept between calls.
 */
#include "records/History.h"

#include <cctype>
#include <map>
#include <tuple>

#include "util/CsvField.h"
#include "util/Format.h"

namespace vxrecords {

// Collects the hex digits in upper case and drops ':' and '-' wherever they stand; exactly 16
// digits must remain. "0011-22334455:6677" gives "00:11:22:33:44:55:66:77". When the text is
// refused, *mac keeps its old value.
bool NormaliseMac(const std::string& text, std::string* mac) {
  std::string hex;
  for (char c : text) {
    if (std::isxdigit(static_cast<unsigned char>(c)))
      hex += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    else if (c != ':' && c != '-')
      return false;
  }
  if (hex.size() != 16) return false;
  mac->clear();
  for (size_t i = 0; i < 16; i += 2) *mac += (i ? ":" : "") + hex.substr(i, 2);
  return true;
}

// The length left after dropping a Z picks the form: 10, 16 or 19 characters. Parts that were not
// typed are filled with the edge of the span: "2024-03-05T10:20" becomes 10:20:00.000Z as a lower
// bound and 10:20:59.999Z with until set. Only success writes *iso and only failure writes *error.
bool ParseDateBound(const std::string& text, bool until, std::string* iso, std::string* error) {
  std::string t = text;
  if (!t.empty() && (t.back() == 'Z' || t.back() == 'z')) t.pop_back();
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  char sep = 0;
  int consumed = 0;
  bool ok = false;
  bool withTime = false;
  bool withSeconds = false;
  if (t.size() == 10) {
    // %n gives the number of characters read, which must be the whole text. Without that test
    // "2024-3-5xy" would pass, because %2d also matches one digit and sscanf ignores what follows.
    ok = std::sscanf(t.c_str(), "%4d-%2d-%2d%n", &y, &mo, &d, &consumed) == 3 && consumed == 10;
  } else if (t.size() == 16) {
    ok = std::sscanf(t.c_str(), "%4d-%2d-%2d%c%2d:%2d%n", &y, &mo, &d, &sep, &h, &mi, &consumed) == 6 && consumed == 16;
    withTime = true;
  } else if (t.size() == 19) {
    ok = std::sscanf(t.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d%n", &y, &mo, &d, &sep, &h, &mi, &s, &consumed) == 7 &&
         consumed == 19;
    withTime = withSeconds = true;
  }
  if (ok && withTime) ok = sep == 'T' || sep == 't' || sep == ' ';
  // %2d accepts a sign, so "2024-+3-05" scans in full as month 3; this check of the characters
  // turns it away.
  for (char c : t)
    if (ok &&
        !(std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == ':' || c == 'T' || c == 't' || c == ' '))
      ok = false;
  if (!ok || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59 || y < 1970) {
    *error = vx::Format("'%s' is not a date (YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS], UTC)", text.c_str());
    return false;
  }
  // The three forms end in the same 24-character layout with milliseconds, so that text order is
  // also time order.
  if (!withTime) {
    *iso = vx::Format("%04d-%02d-%02dT%s", y, mo, d, until ? "23:59:59.999Z" : "00:00:00.000Z");
  } else if (!withSeconds) {
    *iso = vx::Format("%04d-%02d-%02dT%02d:%02d:%s", y, mo, d, h, mi, until ? "59.999Z" : "00.000Z");
  } else {
    *iso = vx::Format("%04d-%02d-%02dT%02d:%02d:%02d.%s", y, mo, d, h, mi, s, until ? "999Z" : "000Z");
  }
  return true;
}

// Records keep the order they are given in. An empty list still yields complete output: "[]" as
// JSON, the header line as CSV, and the header with "0 record(s)." as a table.
std::string FormatHistory(const std::vector<JobRecord>& records, HistoryFormat format) {
  std::string out;
  switch (format) {
    case HistoryFormat::Json:
      out = "[";
      for (size_t i = 0; i < records.size(); ++i) out += (i ? ",\n " : "") + ToJson(records[i]);
      return out + "]\n";
    case HistoryFormat::Csv: {
      // These 25 names and the field list below must stay in the same order; nothing else ties a
      // value to its column.
      out =
          "record_id,started_at,ended_at,station,operator,program_version,port,cable,family,chip,mac,image_name,"
          "image_size,image_sha256,verify,erase_eeprom,result,result_code,result_text,verified,phases,hook_result,"
          "operation,simulated,retries\n";
      for (const JobRecord& r : records) {
        const std::vector<std::string> fields = {r.recordId,
                                                 r.startedAt,
                                                 r.endedAt,
                                                 r.station,
                                                 r.operatorName,
                                                 r.programVersion,
                                                 std::to_string(r.port),
                                                 r.cable,
                                                 r.family,
                                                 r.chip,
                                                 r.mac,
                                                 r.imageName,
                                                 r.imageSize >= 0 ? std::to_string(r.imageSize) : std::string(),
                                                 r.imageSha256,
                                                 r.optVerify ? "yes" : "no",
                                                 r.optEraseEeprom ? "yes" : "no",
                                                 r.Result(),
                                                 r.hasResult ? std::to_string(r.resultCode) : std::string(),
                                                 r.resultText,
                                                 r.verified ? "yes" : "no",
                                                 r.phases.empty() ? std::string() : PhasesJson(r.phases),
                                                 r.hookResult,
                                                 r.operation,
                                                 r.simulated ? "yes" : "no",
                                                 std::to_string(r.retries)};
        for (size_t i = 0; i < fields.size(); ++i) out += (i ? "," : "") + vx::CsvField(fields[i]);
        out += "\n";
      }
      return out;
    }
    case HistoryFormat::Table:
      out = vx::Format("%-24s %-12s %-4s %-10s %-23s %-11s %-3s %s\n", "Started (UTC)", "Station", "Port", "Chip",
                       "MAC", "Result", "Ver", "Image / result text");
      for (const JobRecord& r : records) {
        const std::string result = r.Result().empty() ? "running" : r.Result();
        std::string image = r.imageName;
        // The table shows the file name alone: "/srv/img/fw.bin" becomes "fw.bin", and a name
        // without a slash stays whole.
        const size_t slash = image.find_last_of('/');
        if (slash != std::string::npos) image.erase(0, slash + 1);
        // A service job names what it did where a programming job names its image.
        if (r.operation != OPERATION_PROGRAM) image = r.operation + (image.empty() ? "" : " " + image);
        out += vx::Format("%-24s %-12s %-4d %-10s %-23s %-11s %-3s %s%s%s%s\n", r.startedAt.c_str(), r.station.c_str(),
                          r.port, r.chip.empty() ? "-" : r.chip.c_str(), r.mac.empty() ? "-" : r.mac.c_str(),
                          result.c_str(), r.verified ? "yes" : "no", r.simulated ? "[simulated] " : "", image.c_str(),
                          r.resultText.empty() ? "" : ": ", r.resultText.c_str());
      }
      out += vx::Format("%zu record(s).\n", records.size());
      return out;
  }
  // Reached only with a value outside the enum, since each case returns.
  return out;
}

// The map key sorts the rows by day, station and port, whatever the order of the input. Eight "ok"
// jobs, one "failed" and one "interrupted" on the same port and day give jobs 10, passed 8, failed
// 2, interrupted 1.
std::vector<SummaryRow> Summarise(const std::vector<JobRecord>& records) {
  std::map<std::tuple<std::string, std::string, int>, SummaryRow> rows;
  for (const JobRecord& r : records) {
    const std::string day = r.startedAt.substr(0, 10);
    // The lookup creates the row before the job is known to count, so running and service jobs can
    // leave rows with zero jobs behind.
    SummaryRow& row = rows[{day, r.station, r.port}];
    row.day = day;
    row.station = r.station;
    row.port = r.port;
    const std::string result = r.Result();
    if (result.empty()) continue;                    // still running: neither passed nor failed yet
    if (r.operation != OPERATION_PROGRAM) continue;  // the yield is of programmed boards
    ++row.jobs;
    if (result == "ok") ++row.passed;
    if (result == "failed" || result == "interrupted" || result == "stopped") ++row.failed;
    if (result == "interrupted") ++row.interrupted;
  }
  std::vector<SummaryRow> out;
  // Dropping rows without a counted job also protects the division by jobs in FormatSummary.
  for (auto& [key, row] : rows)
    if (row.jobs > 0) out.push_back(row);
  return out;
}

std::string FormatSummary(const std::vector<SummaryRow>& rows, HistoryFormat format) {
  std::string out;
  switch (format) {
    case HistoryFormat::Json:
      out = "[";
      for (size_t i = 0; i < rows.size(); ++i) {
        const SummaryRow& r = rows[i];
        out += vx::Format(
            "%s{\"day\":%s,\"station\":%s,\"port\":%d,\"jobs\":%d,\"passed\":%d,\"failed\":%d,\"interrupted\":%d}",
            i ? ",\n " : "", JsonString(r.day).c_str(), JsonString(r.station).c_str(), r.port, r.jobs, r.passed,
            r.failed, r.interrupted);
      }
      return out + "]\n";
    case HistoryFormat::Csv:
      out = "day,station,port,jobs,passed,failed,interrupted\n";
      for (const SummaryRow& r : rows)
        out += vx::Format("%s,%s,%d,%d,%d,%d,%d\n", r.day.c_str(), vx::CsvField(r.station).c_str(), r.port, r.jobs,
                          r.passed, r.failed, r.interrupted);
      return out;
    case HistoryFormat::Table:
      out = vx::Format("%-10s %-16s %4s %6s %6s %6s %11s %7s\n", "Day (UTC)", "Station", "Port", "Jobs", "Passed",
                       "Failed", "Interrupted", "Failed%");
      // 100.0 makes the division a floating-point one: 2 failed of 16 prints 12.5%. Rows passed in
      // must have jobs above 0, as those from Summarise do.
      for (const SummaryRow& r : rows)
        out += vx::Format("%-10s %-16s %4d %6d %6d %6d %11d %6.1f%%\n", r.day.c_str(), r.station.c_str(), r.port,
                          r.jobs, r.passed, r.failed, r.interrupted, 100.0 * r.failed / r.jobs);
      return out;
  }
  return out;
}

}  // namespace vxrecords
