/*
 * Holds a text file open under an exclusive flock and reads or replaces its text through the same
 * descriptor. Open does not lock, so TryLock must succeed before the caller counts on owning the
 * file. The lock goes when the descriptor is closed.
 */
#include "platform/LockedFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/ErrorText.h"

namespace vxplatform {

namespace {

// Resumes after a short write: if 100 of 250 bytes go out, the next call writes 150 at offset 100.
// The file is not shortened, so older bytes beyond the text stay.
bool WriteAtStart(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::unique_ptr<LockedFile> LockedFile::Open(const std::string& path, bool truncate, std::string& error) {
  // Without truncate a missing file is an error, not created.
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | (truncate ? O_CREAT | O_TRUNC : 0), 0644);
  if (fd < 0) {
    error = ErrnoText(errno);
    return nullptr;
  }
  return std::unique_ptr<LockedFile>(new LockedFile(fd));
}

LockedFile::~LockedFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

bool LockedFile::TryLock() { return ::flock(static_cast<int>(handle_), LOCK_EX | LOCK_NB) == 0; }

bool LockedFile::Reserve(long long bytes, std::string& error) {
  // posix_fallocate returns its error number and does not set errno.
  const int reserved = ::posix_fallocate(static_cast<int>(handle_), 0, static_cast<off_t>(bytes));
  if (reserved != 0) error = ErrnoText(reserved);
  return reserved == 0;
}

bool LockedFile::Rewrite(const std::string& text, std::string& error) {
  const int fd = static_cast<int>(handle_);
  if (!WriteAtStart(fd, text) || ::fdatasync(fd) != 0) {
    error = ErrnoText(errno);
    return false;
  }
  return true;
}

// Stops at the first zero byte, because space set aside by Reserve reads as zeros. A read error
// ends the text just as the end of the file does.
std::string LockedFile::ReadText() {
  std::string text;
  char buf[8192];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(static_cast<int>(handle_), buf, sizeof buf, at);
    if (n <= 0) break;
    const char* nul = static_cast<const char*>(std::memchr(buf, '\0', static_cast<size_t>(n)));
    text.append(buf, nul ? static_cast<size_t>(nul - buf) : static_cast<size_t>(n));
    if (nul) break;
    at += n;
  }
  return text;
}

void LockedFile::RemoveAndClose(const std::string& path) {
  // Removed while still locked: no other process can take over a file about to go.
  ::unlink(path.c_str());
  ::close(static_cast<int>(handle_));
  // Keeps the destructor from closing the descriptor a second time.
  handle_ = -1;
}

}  // namespace vxplatform
