#pragma once
#include <cstdint>
#include <string>

namespace vx {

// A plain INI file read and written in place. "[Section]" lines open sections, "key=value"
// lines follow them. Section and key names are compared without regard to case and to the
// blanks around them. Every call reads the file afresh (nothing is cached), so two objects
// on the same path, or another process, always see each other's writes.
//
// - A missing file, section or key gives the caller's default.
// - A write creates the file, the section or the key as needed and keeps every other line
//   of the file as it was (comments, blank lines, unknown sections, line endings).
class IniFile {
 public:
  // A settings file is small. A longer file, or a path that is not a regular file (a
  // FIFO, a device, a directory), is never read: reads give the defaults and writes fail.
  static constexpr uint64_t MAX_FILE_BYTES = 1024 * 1024;

  explicit IniFile(std::string path) : path_(std::move(path)) {}

  const std::string& Path() const { return path_; }

  // The value as a decimal integer (an optional sign and digits, blanks around them
  // allowed); the default when the entry is missing or does not start with a number.
  int ReadInt(const std::string& section, const std::string& key, int defaultValue) const;

  // Whether the section holds the key (with any value, an empty one too).
  bool Has(const std::string& section, const std::string& key) const;

  // The value with the blanks around it removed, and one pair of matching quotes around
  // the whole value removed; the default when the entry is missing.
  std::string ReadString(const std::string& section, const std::string& key, const std::string& defaultValue) const;

  // Why nothing in the file can be read as settings, for a warning or an error: it holds
  // binary data (a NUL byte: an image, a UTF-16 text), or it has lines of content but
  // none of them opens a section, so no entry belongs to one. Empty for a file that has a
  // section, a missing or refused file, and one of blank lines and comments only.
  std::string ContentProblem() const;

  // Sets key=value in the section. Returns false, with the reason in *error when given,
  // when the file cannot be written (the file on disk is then unchanged). The new contents
  // are written to a temporary file beside the file and renamed over it, so a crash never
  // leaves a half-written settings file. A symbolic link is written through (the file it
  // points to is replaced, the link stays); a read-only file is refused, never replaced;
  // a replaced file keeps its permissions. A UTF-8 byte-order mark at the start of the
  // file is ignored when reading and kept when writing.
  bool WriteString(const std::string& section, const std::string& key, const std::string& value,
                   std::string* error = nullptr) const;
  bool WriteInt(const std::string& section, const std::string& key, int value, std::string* error = nullptr) const;

 private:
  bool Write(const std::string& section, const std::string& key, const std::string& value, std::string* error) const;

  std::string path_;
};

}  // namespace vx
