#pragma once
#include <string>
#include <vector>

#include "util/CsvField.h"

namespace vxcli {

// One row of the production report: one started port of one run.
struct ReportRow {
  std::string dateTime;  // local time the run began, "YYYY-MM-DD HH:MM:SS"
  int port = 0;          // from 1, as the rows are numbered
  std::string cable;
  std::string family;  // "vx7395" or "older"
  std::string chip;
  std::string mac;
  std::string image;  // absolute path of the firmware file
  std::string imageSha256;
  int resultCode = 0;
  std::string resultText;
  double seconds = 0;
  bool verified = false;  // the flash was read back and matched the image
  int retries = 0;        // requests sent again after a bad reply
  std::string recordId;   // the job's production record (the JSON lines carry it, the CSV does not)
};

using vx::CsvField;

// The header line and one row's line, each ending in "\n".
std::string CsvHeader();
std::string CsvLine(const ReportRow& row);

// Appends the rows to the file under an exclusive lock, creating it with the header row
// when it is missing or empty (on Windows behind a UTF-8 byte-order mark and with CR LF
// line ends, as spreadsheets there expect; rows added later take the line end of the
// file's header, a byte-order mark before it is accepted). Earlier rows are never touched; a last line without a line
// break gets one first. The rows are written whole or not at all: on a short write (a
// full disk) the file is cut back to its earlier size. A file whose first line is not
// CsvHeader() (a report of an older layout) is refused and left as it is. Returns false
// with a message in *error.
bool AppendReport(const std::string& path, const std::vector<ReportRow>& rows, std::string* error);

// The file that a run's rows go to: the path itself when it is missing, empty or has the
// current header. A report with another header is never mixed with new rows nor
// rewritten: the rows go to a file beside it ("r.csv" -> "r.v2.csv", then "r.v2-2.csv"
// and so on, the first that is missing or has the current header), and *note says so.
// False with a message when no such file can be found.
bool ChooseReportFile(const std::string& path, std::string* target, std::string* note, std::string* error);

// Checks before a run that the report can be appended to (creates nothing).
bool CheckReportWritable(const std::string& path, std::string* error);

}  // namespace vxcli
