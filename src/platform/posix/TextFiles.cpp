/*
 * Text files here use a bare newline, and CSV files carry no byte order mark.
 */
#include "platform/TextFiles.h"

namespace vxplatform {

const char* TextLineEnd() { return "\n"; }

bool CsvStartsWithByteOrderMark() { return false; }

}  // namespace vxplatform
