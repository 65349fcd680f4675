#include "settings/IniFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/ErrorText.h"
#include "platform/File.h"
#include "platform/Process.h"
#include "platform/TextFiles.h"
#include "platform/Utf8.h"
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

// A UTF-8 byte-order mark, as editors on other systems put at the start of a text file.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// *bom tells whether the file starts with a byte-order mark; it is not part of the first
// line, so that the first section header is found, and a rewrite puts it back.
std::vector<std::string> ReadLines(const std::string& path, FileState* state, bool* bom = nullptr) {
  std::vector<std::string> lines;
  std::string all;
  InputFileProblem problem = InputFileProblem::None;
  if (bom) *bom = false;
  if (!ReadInputFile(path, IniFile::MAX_FILE_BYTES, &all, &problem, nullptr)) {
    *state = problem == InputFileProblem::Missing ? FileState::Missing : FileState::Refused;
    return lines;
  }
  *state = FileState::Usable;
  size_t start = 0;
  if (all.compare(0, kBom.size(), kBom) == 0) {
    start = kBom.size();
    if (bom) *bom = true;
  }
  while (start < all.size()) {
    const size_t nl = all.find('\n', start);
    const size_t end = nl == std::string::npos ? all.size() : nl + 1;
    lines.emplace_back(all.substr(start, end - start));
    start = end;
  }
  return lines;
}

// The file that a write replaces: the path itself, or the file its symbolic link (or chain
// of links) points to, so that a linked settings file is written through the link and the
// link stays. Relative link targets are taken from the link's folder.
std::string WriteTarget(const std::string& path, std::string* error) {
  std::filesystem::path target = vxplatform::PathOf(path);
  for (int hops = 0;; ++hops) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(target, ec))) return vxplatform::TextOf(target);
    if (hops == 40) {
      *error = "too many levels of symbolic links";
      return {};
    }
    const std::filesystem::path next = std::filesystem::read_symlink(target, ec);
    if (ec) {
      *error = ec.message();
      return {};
    }
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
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

// Writes text into a new file and syncs it to disk before it may replace the old one: a
// power cut right after the rename must find either the old settings or the new ones,
// never an empty file. mode 0: the permissions a new file gets (umask applies). On a
// failure the temporary file is gone and *error says why.
bool WriteSynced(const std::string& temp, const std::string& text, unsigned mode, std::string* error) {
  int failure = 0;
  if (vxplatform::WriteFileSynced(temp, text.data(), text.size(), 0666, mode, &failure)) return true;
  *error = vxplatform::ErrnoText(failure != 0 ? failure : EIO);
  return false;
}

}  // namespace

std::string IniFile::ContentProblem() const {
  FileState state = FileState::Missing;
  const auto lines = ReadLines(path_, &state);
  bool content = false;
  for (const auto& line : lines) {
    if (line.find('\0') != std::string::npos) return "it holds binary data, not the text of a settings file";
    if (SectionName(line)) return {};
    const std::string_view t = Trim(line);
    content = content || (!t.empty() && !IsComment(t));
  }
  if (!content) return {};
  return "nothing in it is a setting: no [section] line (settings go in sections such as [Config])";
}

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

bool IniFile::Has(const std::string& section, const std::string& key) const {
  return Lookup(path_, section, key).has_value();
}

std::string IniFile::ReadString(const std::string& section, const std::string& key,
                                const std::string& defaultValue) const {
  auto value = Lookup(path_, section, key);
  if (!value) return defaultValue;
  if (value->size() >= 2 && (value->front() == '"' || value->front() == '\'') && value->back() == value->front())
    return value->substr(1, value->size() - 2);
  return *value;
}

bool IniFile::WriteInt(const std::string& section, const std::string& key, int value, std::string* error) const {
  return WriteString(section, key, std::to_string(value), error);
}

bool IniFile::WriteString(const std::string& section, const std::string& key, const std::string& value,
                          std::string* error) const {
  std::string why;
  const bool ok = Write(section, key, value, &why);
  if (!ok && error) *error = why;
  return ok;
}

bool IniFile::Write(const std::string& section, const std::string& key, const std::string& value,
                    std::string* error) const {
  // A value or name with a line break would add lines of its own to the file.
  if (Trim(section).empty() || Trim(key).empty() || section.find_first_of("\r\n]") != std::string::npos ||
      key.find_first_of("\r\n=") != std::string::npos || value.find_first_of("\r\n") != std::string::npos) {
    *error = "a name or value that cannot be written on one line";
    return false;
  }

  const std::string target = WriteTarget(path_, error);
  if (target.empty()) return false;
  // An existing file keeps its permissions; a read-only one is left alone (a rename over
  // it would succeed in a writable folder and silently drop the protection).
  vxplatform::FileInfo info;
  int statError = 0;
  const bool exists = vxplatform::StatFile(target, &info, &statError);
  if (exists && info.type == vxplatform::FileType::Regular && !info.writable) {
    *error = "the file is read-only";
    return false;
  }

  FileState state = FileState::Missing;
  bool bom = false;
  auto lines = ReadLines(target, &state, &bom);
  if (state == FileState::Refused) {
    *error = "not a regular settings file";
    return false;
  }
  // New lines take the line end the file already has; a new file the platform's own (CR LF
  // for Notepad on Windows).
  const char* eol = vxplatform::TextLineEnd();
  for (const auto& line : lines) {
    if (line.empty() || line.back() != '\n') continue;
    eol = line.size() >= 2 && line[line.size() - 2] == '\r' ? "\r\n" : "\n";
    break;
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

  std::string text = bom ? std::string(kBom) : std::string();
  for (const auto& line : lines) text += line;
  const std::string temp = target + ".tmp" + std::to_string(vxplatform::CurrentProcessId());
  if (!WriteSynced(temp, text, exists ? info.mode : 0, error)) return false;
  int renameError = 0;
  if (!vxplatform::RenameOver(temp, target, &renameError)) {
    *error = vxplatform::ErrnoText(renameError);
    vxplatform::RemoveFile(temp);
    return false;
  }
  // The rename itself reaches the disk only with its folder.
  vxplatform::SyncFolderOf(target);
  return true;
}

}  // namespace vx
