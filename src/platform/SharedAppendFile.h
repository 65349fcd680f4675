#pragma once
// A file that several programs append whole rows to (a shared report, the record's
// journal): opened for reading and appending without blocking on a FIFO, regular files
// only, each Append one write at the end (rows of two programs never interleave), locked
// for one writer at a time where the rows depend on what is there. Errors are errno values.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/File.h"

namespace vxplatform {

class SharedAppendFile {
 public:
  // Opens the file, created when missing. Null with *error when it cannot be opened; null
  // with *error = 0 and info->type set when it is no regular file.
  static std::unique_ptr<SharedAppendFile> Open(const std::string& path, FileInfo* info, int* error);
  ~SharedAppendFile();
  SharedAppendFile(const SharedAppendFile&) = delete;
  SharedAppendFile& operator=(const SharedAppendFile&) = delete;

  // Waits until this process alone holds the file; released when it is closed.
  bool Lock(int* error);
  bool Size(uint64_t* size, int* error);
  // Reads up to size bytes at offset; the count read, or -1 with *error.
  long long ReadAt(void* buffer, size_t size, uint64_t offset, int* error);
  // Appends in one write; the count written (short on a full disk), or -1 with *error.
  long long Append(const void* data, size_t size, int* error);
  bool Truncate(uint64_t size, int* error);
  bool Sync(int* error);

 private:
  explicit SharedAppendFile(intptr_t handle) : handle_(handle) {}
  intptr_t handle_;
};

}  // namespace vxplatform
