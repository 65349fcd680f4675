#pragma once
#include <string>

#include "records/JobRecord.h"

namespace vxrecords {

// One record as one line of text, for the files that hold records outside a database:
// the columns of the record table in their order, separated by tabs; "\N" for a missing
// value; a backslash escapes tab (\t), line feed (\n), carriage return (\r), NUL (\0) and
// itself (\\). The line has no line break of its own.
std::string RecordLine(const JobRecord& record);

// The record of such a line; false when the line does not have the record's columns.
bool RecordOfLine(const std::string& line, JobRecord* record);

}  // namespace vxrecords
