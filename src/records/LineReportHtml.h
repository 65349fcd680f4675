#pragma once
#include <string>
#include <vector>

#include "records/LineReport.h"

// The line report as one self-contained HTML page: each group of numbers as an inline SVG
// chart with its table beside it, no script, no font or picture from elsewhere, with a
// print stylesheet. Every text that comes from the records is escaped.
namespace vxrecords {

struct LineReportPage {
  std::string scope;               // which records, in words (DescribeFilter)
  std::string source;              // where they were read
  std::string generated;           // when the page was made (ISO 8601, UTC)
  std::vector<std::string> notes;  // what the reading noted (records kept aside, ...)
};

std::string LineReportHtml(const LineReport& report, const LineReportPage& page);

// Text for HTML content and attribute values: & < > " ' as references, control characters
// other than tab and line feed and bytes that are not UTF-8 as U+FFFD.
std::string HtmlText(const std::string& text);

}  // namespace vxrecords
