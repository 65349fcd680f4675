#pragma once
// Text inside the program is UTF-8. On Windows the wide (UTF-16) calls take every file name,
// so the conversion happens where a Windows call is made, and only there.
#include <string>

namespace vxplatform {

#ifdef _WIN32
std::wstring WideFromUtf8(const std::string& text);
std::string Utf8FromWide(const std::wstring& text);
// The text of GetLastError() (or of the code given), in UTF-8, without the trailing newline.
std::string LastErrorText();
std::string ErrorText(unsigned long code);
#endif

}  // namespace vxplatform
