/*
 * Opens, inspects, writes and replaces files through POSIX calls, reporting failures as errno
 * values. Both stream openers go through OpenChecked, which judges the file by its open descriptor
 * and hands out a stream only for an accepted kind. A durable replacement takes three calls in
 * order: WriteFileSynced on a temporary name, RenameOver onto the real one, then SyncFolderOf. The
 * remaining functions answer or adjust permissions.
 */
#include "platform/File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace vxplatform {
namespace {

// Compares device numbers rather than names, so a symbolic link or another node for the null
// device counts too.
bool IsDevNull(const struct stat& st) {
  struct stat null {};
  return S_ISCHR(st.st_mode) && ::stat("/dev/null", &null) == 0 && st.st_rdev == null.st_rdev;
}

FileInfo InfoOf(const struct stat& st, bool writable) {
  FileInfo info;
  if (S_ISREG(st.st_mode)) {
    info.type = FileType::Regular;
  } else if (S_ISDIR(st.st_mode)) {
    info.type = FileType::Directory;
  } else if (S_ISFIFO(st.st_mode)) {
    info.type = FileType::Fifo;
  } else if (IsDevNull(st)) {
    // Tested before the general device case, because the null device is a character device as
    // well.
    info.type = FileType::NullDevice;
  } else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
    info.type = FileType::Device;
  } else if (S_ISSOCK(st.st_mode)) {
    info.type = FileType::Socket;
  }
  info.size = static_cast<uint64_t>(st.st_size);
  // Drops the file type bits: 0100640 becomes 0640.
  info.mode = static_cast<unsigned>(st.st_mode & 07777);
  info.writable = writable;
  return info;
}

// Opens without blocking, checks the kind of file, and returns a blocking stream.
std::FILE* OpenChecked(const std::string& path, int flags, const char* streamMode, bool acceptNull, FileInfo* info,
                       int* error) {
  // Without O_NONBLOCK, opening a FIFO could wait for its other end; O_NOCTTY keeps a terminal
  // from becoming the controlling one.
  const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) {
    *error = errno;
    // A FIFO without a reader refuses a nonblocking open for writing, so the path is looked at
    // again to tell the caller its kind. The open's own errno stays in *error.
    FileInfo seen;
    int ignored = 0;
    if (info && StatFile(path, &seen, &ignored)) *info = seen;
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    *error = errno;
    ::close(fd);
    return nullptr;
  }
  const FileInfo seen = InfoOf(st, (flags & O_ACCMODE) != O_RDONLY);
  if (info) *info = seen;
  // A null result with *error 0 means the file opened but is of a refused kind; info tells which.
  if (!(seen.type == FileType::Regular || (acceptNull && seen.type == FileType::NullDevice))) {
    *error = 0;
    ::close(fd);
    return nullptr;
  }
  // Nonblocking mode was wanted only for the open; the stream's reads and writes are to wait as
  // usual.
  const int status = ::fcntl(fd, F_GETFL);
  if (status >= 0) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  // On success the stream owns the descriptor, and fclose closes both.
  std::FILE* file = ::fdopen(fd, streamMode);
  if (!file) {
    *error = errno;
    ::close(fd);
  }
  return file;
}

FileVersion VersionOf(const struct stat& st) {
  FileVersion v;
  v.device = static_cast<uint64_t>(st.st_dev);
  v.file = static_cast<uint64_t>(st.st_ino);
  v.size = static_cast<uint64_t>(st.st_size);
  // Whole nanoseconds: 2 s and 5 ns give 2000000005.
  v.modifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  v.changedNs = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return v;
}

}  // namespace

// Describes the file actually open, even after its path was renamed or replaced; comparing with
// VersionOfPath shows that. Text still in the stream's buffer is not counted in the size.
bool VersionOfOpenFile(std::FILE* file, FileVersion* version, int* error) {
  struct stat st {};
  if (::fstat(::fileno(file), &st) != 0) {
    *error = errno;
    return false;
  }
  *version = VersionOf(st);
  return true;
}

bool VersionOfPath(const std::string& path, FileVersion* version, int* error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    *error = errno;
    return false;
  }
  *version = VersionOf(st);
  return true;
}

bool StatFile(const std::string& path, FileInfo* info, int* error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    *error = errno;
    return false;
  }
  // Read-only by its permission bits counts even for a user whom access() would let write.
  *info = InfoOf(st, (st.st_mode & 0222) != 0 && ::access(path.c_str(), W_OK) == 0);
  return true;
}

std::FILE* OpenForReading(const std::string& path, FileInfo* info, int* error) {
  return OpenChecked(path, O_RDONLY, "rb", false, info, error);
}

std::FILE* OpenForAppending(const std::string& path, FileInfo* info, int* error) {
  return OpenChecked(path, O_WRONLY | O_APPEND | O_CREAT, "a", true, info, error);
}

// Truncates an existing file at once, and removes the file on any later failure, so old content
// does not survive an error. createMode applies only to a new file and is cut by the umask; a
// nonzero exactMode is then set whatever the umask.
bool WriteFileSynced(const std::string& path, const void* data, size_t size, unsigned createMode, unsigned exactMode,
                     int* error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(createMode));
  if (fd < 0) {
    *error = errno;
    return false;
  }
  const char* bytes = static_cast<const char*>(data);
  bool ok = true;
  // A write may take only part: if 6 of 10 bytes go, the next starts at byte 6. With size 0 the
  // file is just left empty.
  for (size_t done = 0; ok && done < size;) {
    const ssize_t n = ::write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  if (ok && exactMode != 0) ok = ::fchmod(fd, static_cast<mode_t>(exactMode)) == 0;
  // Comes after fchmod so that the new mode is flushed along with the data.
  if (ok) ok = ::fsync(fd) == 0;
  // Kept before close, which may change errno.
  int failure = ok ? 0 : (errno != 0 ? errno : EIO);
  // Some file systems report a failed write only at close.
  if (::close(fd) != 0 && ok) {
    ok = false;
    failure = errno != 0 ? errno : EIO;
  }
  if (!ok) {
    *error = failure;
    ::unlink(path.c_str());
  }
  return ok;
}

bool RenameOver(const std::string& from, const std::string& to, int* error) {
  if (std::rename(from.c_str(), to.c_str()) == 0) return true;
  *error = errno;
  return false;
}

void RemoveFile(const std::string& path) { ::unlink(path.c_str()); }

// A rename is durable only once the folder holding the name is flushed. Failures go unreported.
void SyncFolderOf(const std::string& path) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  const std::string folder = parent.empty() ? "." : parent.string();
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

bool CanWriteFile(const std::string& path) {
  return ::access(path.c_str(), F_OK) == 0 && ::access(path.c_str(), W_OK) == 0;
}

bool CanWriteFolder(const std::string& folder) { return ::access(folder.c_str(), W_OK) == 0; }

// Does nothing unless the folder is group-writable; then a file of mode 0600 becomes 0660.
void ShareWithFolderGroup(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || (st.st_mode & S_IWGRP) == 0) return;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  const mode_t shared = st.st_mode | S_IRGRP | S_IWGRP;
  if (shared != st.st_mode) ::chmod(path.c_str(), shared & 07777);
}

// Readable by others, and each folder on its way lets others through: a file in a private
// folder is safe whatever its own mode says.
bool ReadableByEveryone(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IROTH) == 0) return false;
  std::string folder = path.find('/') == std::string::npos ? std::string(".") : path;
  // For /etc/vx/key this checks /etc/vx, then /etc, and stops before the root. A folder that
  // cannot be examined does not count as a barrier.
  for (size_t slash; (slash = folder.find_last_of('/')) != std::string::npos && slash > 0;) {
    folder.resize(slash);
    if (::stat(folder.c_str(), &st) == 0 && (st.st_mode & S_IXOTH) == 0) return false;
  }
  return true;
}

std::string MakePrivateAdvice(const std::string& path) {
  return "chmod o-r " + path + " (a station-wide key: root-owned, readable by one group, mode 0640)";
}

}  // namespace vxplatform
