#pragma once
// Text inside the program is UTF-8. On Windows the wide (UTF-16) calls take every file name,
// so the conversion happens where a Windows call is made, and only there.
#include <filesystem>
#include <string>

namespace vxplatform {

// A UTF-8 path for the standard library's file calls (which on Windows would read a narrow
// text in the system's code page), and back.
inline std::filesystem::path PathFromUtf8(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}
inline std::string Utf8FromPath(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

#ifdef _WIN32
std::wstring WideFromUtf8(const std::string& text);
std::string Utf8FromWide(const std::wstring& text);
// The text of GetLastError() (or of the code given), in UTF-8, without the trailing newline.
std::string LastErrorText();
std::string ErrorText(unsigned long code);
#endif

}  // namespace vxplatform
