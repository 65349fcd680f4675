#pragma once
#include <string>
#include <vector>

namespace vxcli {

// One row of the production report: one started port of one run.
struct ReportRow {
  std::string dateTime;  // local time the run began, "YYYY-MM-DD HH:MM:SS"
  int port = 0;          // 1 to 8, as the rows are numbered
  std::string cable;
  std::string family;  // "vx7395" or "older"
  std::string chip;
  std::string mac;
  std::string image;  // absolute path of the firmware file
  std::string imageSha256;
  int resultCode = 0;
  std::string resultText;
  double seconds = 0;
};

// A field as CSV writes it: quoted (with doubled quotes) when it holds a comma, a quote,
// a line break or leading/trailing blanks.
std::string CsvField(const std::string& text);

// The header line and one row's line, each ending in "\n".
std::string CsvHeader();
std::string CsvLine(const ReportRow& row);

// Appends the rows to the file under an exclusive lock, creating it with the header row
// when it is missing or empty. Earlier rows are never touched; a last line without a line
// break gets one first. Returns false with a message in *error.
bool AppendReport(const std::string& path, const std::vector<ReportRow>& rows, std::string* error);

// Checks before a run that the report can be appended to (creates nothing).
bool CheckReportWritable(const std::string& path, std::string* error);

}  // namespace vxcli
