#pragma once
// Text inside the program is UTF-8, file names too. Where a name leaves the program it is
// converted for the call that takes it, and only there:
// - std::filesystem paths: a path built from a plain std::string is read in the system's
//   narrow encoding, which on Windows is the ANSI code page and cannot spell every name;
//   through char8_t both platforms take UTF-8.
// - Windows calls: the wide (UTF-16) ones take every file name.
#include <filesystem>
#include <string>

namespace vxplatform {

inline std::filesystem::path PathOf(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string TextOf(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

#ifdef _WIN32
std::wstring WideFromUtf8(const std::string& text);
std::string Utf8FromWide(const std::wstring& text);
#endif

}  // namespace vxplatform
