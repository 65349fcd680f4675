#pragma once
// std::filesystem paths from and to the program's UTF-8 text. A path built from a plain
// std::string is read in the system's narrow encoding, which on Windows is the ANSI code
// page and cannot spell every name; through char8_t both platforms take UTF-8.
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

}  // namespace vxplatform
