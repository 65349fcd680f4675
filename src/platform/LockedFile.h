#pragma once
// A file that one process holds locked while it runs, rewritten whole with each change
// and on the disk when the call returns: the record a process keeps aside until it can be
// stored. Paths are UTF-8.
#include <memory>
#include <string>

namespace vxplatform {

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
