/*
 * Gives the Windows conventions for text files: CRLF line ends, and CSV files that begin with a
 * byte order mark.
 */
#include "platform/TextFiles.h"

namespace vxplatform {

const char* TextLineEnd() { return "\r\n"; }

bool CsvStartsWithByteOrderMark() { return true; }

}  // namespace vxplatform
