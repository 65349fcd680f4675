#pragma once
// The system's texts for its error codes, safe to call from any thread. The program speaks
// errno values; on Windows the system's own codes (GetLastError) are said as they are, or
// taken to the errno value that says the same to the user.
#include <string>

namespace vxplatform {

std::string ErrnoText(int error);

#ifdef _WIN32
// The text of GetLastError() (or of the code given), in UTF-8, without the trailing newline.
std::string LastErrorText();
std::string SystemErrorText(unsigned long code);
// The errno value for a Windows error code (EIO for one without a near match). A file that
// another program holds open or locked is EBUSY, which ErrnoText says as "in use by another
// program".
int ErrnoOfSystemError(unsigned long code);
#endif

}  // namespace vxplatform
