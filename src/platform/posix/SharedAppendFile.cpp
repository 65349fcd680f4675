/*
 * Appends to a file that several processes may share. O_APPEND puts each write at the current end,
 * whoever wrote last, and Lock keeps cooperating processes apart while one checks the size,
 * appends or truncates. Closing the descriptor gives the lock up.
 */
#include "platform/SharedAppendFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vxplatform {

// Null with *error at 0 means the path did open but could not be taken as a regular file; info
// then tells its kind.
std::unique_ptr<SharedAppendFile> SharedAppendFile::Open(const std::string& path, FileInfo* info, int* error) {
  // O_NONBLOCK keeps the open from waiting on a special file, such as a terminal line without
  // carrier.
  const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd < 0) {
    *error = errno;
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    // The kind of file as StatFile tells it, for the caller's message.
    int ignored = 0;
    if (info && !StatFile(path, info, &ignored)) info->type = FileType::Other;
    *error = 0;
    ::close(fd);
    return nullptr;
  }
  if (info) {
    info->type = FileType::Regular;
    info->size = static_cast<uint64_t>(st.st_size);
  }
  return std::unique_ptr<SharedAppendFile>(new SharedAppendFile(fd));
}

SharedAppendFile::~SharedAppendFile() { ::close(static_cast<int>(handle_)); }

// Waits as long as another holder keeps the lock; a signal does not end the wait.
bool SharedAppendFile::Lock(int* error) {
  const int fd = static_cast<int>(handle_);
  for (;;) {
    if (::flock(fd, LOCK_EX) == 0) return true;
    if (errno != EINTR) {
      *error = errno;
      return false;
    }
  }
}

// Asks the file each time, since another process may have changed its length.
bool SharedAppendFile::Size(uint64_t* size, int* error) {
  struct stat st {};
  if (::fstat(static_cast<int>(handle_), &st) != 0) {
    *error = errno;
    return false;
  }
  *size = static_cast<uint64_t>(st.st_size);
  return true;
}

long long SharedAppendFile::ReadAt(void* buffer, size_t size, uint64_t offset, int* error) {
  ssize_t n;
  do {
    n = ::pread(static_cast<int>(handle_), buffer, size, static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR);
  if (n < 0) *error = errno;
  return n;
}

// A short write is not resumed: the caller must compare the result with size.
long long SharedAppendFile::Append(const void* data, size_t size, int* error) {
  ssize_t n;
  do {
    n = ::write(static_cast<int>(handle_), data, size);
  } while (n < 0 && errno == EINTR);
  if (n < 0) *error = errno;
  return n;
}

// Later appends land at the new end, thanks to O_APPEND.
bool SharedAppendFile::Truncate(uint64_t size, int* error) {
  if (::ftruncate(static_cast<int>(handle_), static_cast<off_t>(size)) == 0) return true;
  *error = errno;
  return false;
}

bool SharedAppendFile::Sync(int* error) {
  if (::fsync(static_cast<int>(handle_)) == 0) return true;
  *error = errno;
  return false;
}

}  // namespace vxplatform
