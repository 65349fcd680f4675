#pragma once
// How the text files that people open with this platform's own tools are written. On
// Windows a spreadsheet opened by a double-click reads a CSV file as UTF-8 only when it
// starts with a byte-order mark, and Notepad and the older tools expect CR LF line ends;
// on Linux both would be noise. The readers of these files accept either form.
namespace vxplatform {

// The line end of new lines in the settings file, the diagnostics log and the reports.
const char* TextLineEnd();

// Whether a new CSV report starts with the UTF-8 byte-order mark.
bool CsvStartsWithByteOrderMark();

}  // namespace vxplatform
