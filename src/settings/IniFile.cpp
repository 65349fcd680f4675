#include "settings/IniFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "util/InputFile.h"

namespace vx {
namespace {

constexpr std::string_view kBlanks = " \t\r\n";

std::string_view Trim(std::string_view s) {
  const auto first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(kBlanks);
  return s.substr(first, last - first + 1);
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char ca = a[i], cb = b[i];
    if (ca >= 'A' && ca <= 'Z') ca = static_cast<char>(ca - 'A' + 'a');
    if (cb >= 'A' && cb <= 'Z') cb = static_cast<char>(cb - 'A' + 'a');
    if (ca != cb) return false;
  }
  return true;
}

// The whole file split into lines; each line keeps its own terminator ("\n", "\r\n" or
// none for a last line without one), so that rewriting the file reproduces it byte for byte.
// *state says whether the file is missing, usable, or not to be used (a FIFO, a device,
// a directory or a file beyond IniFile::MAX_FILE_BYTES, which is never read or replaced).
enum class FileState { Missing, Usable, Refused };

std::vector<std::string> ReadLines(const std::string& path, FileState* state) {
  std::vector<std::string> lines;
  std::string all;
  InputFileProblem problem = InputFileProblem::None;
  if (!ReadInputFile(path, IniFile::MAX_FILE_BYTES, &all, &problem, nullptr)) {
    *state = problem == InputFileProblem::Missing ? FileState::Missing : FileState::Refused;
    return lines;
  }
  *state = FileState::Usable;
  size_t start = 0;
  while (start < all.size()) {
    const size_t nl = all.find('\n', start);
    const size_t end = nl == std::string::npos ? all.size() : nl + 1;
    lines.emplace_back(all.substr(start, end - start));
    start = end;
  }
  return lines;
}

// A section header's name, or nothing when the line is not a header.
std::optional<std::string_view> SectionName(std::string_view line) {
  const std::string_view t = Trim(line);
  if (t.size() < 2 || t.front() != '[') return std::nullopt;
  const auto close = t.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  return Trim(t.substr(1, close - 1));
}

bool IsComment(std::string_view t) { return !t.empty() && (t.front() == ';' || t.front() == '#'); }

// Splits "key=value" (blanks around both removed); false for lines without an equals sign.
bool SplitEntry(std::string_view line, std::string_view* key, std::string_view* value) {
  const std::string_view t = Trim(line);
  if (t.empty() || IsComment(t)) return false;
  const auto eq = t.find('=');
  if (eq == std::string_view::npos) return false;
  *key = Trim(t.substr(0, eq));
  *value = Trim(t.substr(eq + 1));
  return true;
}

std::optional<std::string> Lookup(const std::string& path, const std::string& section, const std::string& key) {
  FileState state = FileState::Missing;
  const auto lines = ReadLines(path, &state);
  bool inSection = false;
  for (const auto& line : lines) {
    if (auto name = SectionName(line)) {
      inSection = EqualNoCase(*name, Trim(section));
      continue;
    }
    std::string_view k, v;
    if (inSection && SplitEntry(line, &k, &v) && EqualNoCase(k, Trim(key))) return std::string(v);
  }
  return std::nullopt;
}

}  // namespace

int IniFile::ReadInt(const std::string& section, const std::string& key, int defaultValue) const {
  const auto value = Lookup(path_, section, key);
  if (!value || value->empty()) return defaultValue;
  errno = 0;
  char* end = nullptr;
  const long n = std::strtol(value->c_str(), &end, 10);
  if (end == value->c_str()) return defaultValue;
  if (errno == ERANGE || n > INT32_MAX || n < INT32_MIN) return n < 0 ? INT32_MIN : INT32_MAX;
  return static_cast<int>(n);
}

std::string IniFile::ReadString(const std::string& section, const std::string& key,
                                const std::string& defaultValue) const {
  auto value = Lookup(path_, section, key);
  if (!value) return defaultValue;
  if (value->size() >= 2 && (value->front() == '"' || value->front() == '\'') && value->back() == value->front())
    return value->substr(1, value->size() - 2);
  return *value;
}

bool IniFile::WriteInt(const std::string& section, const std::string& key, int value) const {
  return WriteString(section, key, std::to_string(value));
}

bool IniFile::WriteString(const std::string& section, const std::string& key, const std::string& value) const {
  // A value or name with a line break would add lines of its own to the file.
  if (Trim(section).empty() || Trim(key).empty() || section.find_first_of("\r\n]") != std::string::npos ||
      key.find_first_of("\r\n=") != std::string::npos || value.find_first_of("\r\n") != std::string::npos)
    return false;

  FileState state = FileState::Missing;
  auto lines = ReadLines(path_, &state);
  if (state == FileState::Refused) return false;
  std::string eol = "\n";
  for (const auto& line : lines) {
    if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) {
      eol = "\r\n";
      break;
    }
  }
  const std::string entry = std::string(Trim(key)) + "=" + value + eol;

  bool inSection = false;
  bool done = false;
  std::optional<size_t> insertAt;  // after the last entry of the matching section
  for (size_t i = 0; i < lines.size() && !done; ++i) {
    if (auto name = SectionName(lines[i])) {
      inSection = EqualNoCase(*name, Trim(section));
      if (inSection) insertAt = i + 1;
      continue;
    }
    if (!inSection) continue;
    std::string_view k, v;
    if (SplitEntry(lines[i], &k, &v)) {
      if (EqualNoCase(k, Trim(key))) {
        lines[i] = entry;
        done = true;
      } else {
        insertAt = i + 1;
      }
    }
  }
  if (!done) {
    // A last line without a terminator gets one before anything follows it.
    if (!lines.empty() && lines.back().back() != '\n') lines.back() += eol;
    if (insertAt) {
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*insertAt), entry);
    } else {
      lines.push_back("[" + std::string(Trim(section)) + "]" + eol);
      lines.push_back(entry);
    }
  }

  const std::string temp = path_ + ".tmp" + std::to_string(::getpid());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    for (const auto& line : lines) out << line;
    out.flush();
    if (!out) {
      out.close();
      std::remove(temp.c_str());
      return false;
    }
  }
  if (std::rename(temp.c_str(), path_.c_str()) != 0) {
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace vx
