#pragma once
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

// For tests that run the release programs through the shell: an argument quoted for sh,
// and a whole file read back.
namespace shellrun {

inline std::string Quote(const std::string& arg) {
  std::string out = "'";
  for (char c : arg) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace shellrun
