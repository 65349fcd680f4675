#pragma once
// Files a record must not lose: writes that are on the disk when the call returns, and a
// file that one process holds locked while it runs. Paths are UTF-8.
#include <memory>
#include <string>

namespace vxplatform {

// Whether this user may write the file or folder.
bool CanWrite(const std::string& path);

// A file that only grows. Each Append is one write at the end of the file (so that lines
// of two processes never interleave) and is on the disk before Append returns.
class AppendFile {
 public:
  // Opens the file, creating it when it does not exist. Null with the reason.
  static std::unique_ptr<AppendFile> Open(const std::string& path, std::string& error);
  ~AppendFile();
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  bool Append(const std::string& text, std::string& error);

 private:
  explicit AppendFile(long long handle) : handle_(handle) {}
  long long handle_;
};

// A file of one process, rewritten whole from its start, which other processes may open
// and take over when no process holds its lock any more.
class LockedFile {
 public:
  // Opens the file for reading and writing; truncate: created empty (else it must exist).
  static std::unique_ptr<LockedFile> Open(const std::string& path, bool truncate, std::string& error);
  ~LockedFile();
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;

  // Takes the lock without waiting; false when another process holds it.
  bool TryLock();
  // Reserves room on the disk (the file reads as NUL bytes there), so that writing up to
  // that size later cannot fail on a full disk.
  bool Reserve(long long bytes, std::string& error);
  // Writes text at the start of the file and waits until it is on the disk.
  bool Rewrite(const std::string& text, std::string& error);
  // The file's text up to its first NUL byte.
  std::string ReadText();
  // Deletes the file and closes it.
  void RemoveAndClose(const std::string& path);

 private:
  explicit LockedFile(long long handle) : handle_(handle) {}
  long long handle_;
};

}  // namespace vxplatform
