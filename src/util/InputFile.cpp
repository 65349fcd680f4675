#include "util/InputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vx {
namespace {

void Set(InputFileProblem* problem, std::string* reason, InputFileProblem p, std::string text) {
  if (problem) *problem = p;
  if (reason) *reason = std::move(text);
}

}  // namespace

const char* NotRegularReason(unsigned mode) {
  if (S_ISDIR(mode)) return "is a directory";
  if (S_ISFIFO(mode)) return "is a FIFO, not a regular file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device, not a regular file";
  if (S_ISSOCK(mode)) return "is a socket, not a regular file";
  return "is not a regular file";
}

int OpenInputFile(const std::string& path, uint64_t maxBytes, uint64_t* size, InputFileProblem* problem,
                  std::string* reason) {
  if (path.empty()) {
    Set(problem, reason, InputFileProblem::Missing, "no file given");
    return -1;
  }
  // O_NONBLOCK: opening a FIFO without a writer, or a device, returns at once instead of
  // waiting; such files are refused below anyway.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    const int e = errno;
    Set(problem, reason, e == ENOENT || e == ENOTDIR ? InputFileProblem::Missing : InputFileProblem::Unreadable,
        e == ENOENT ? std::string("not found") : std::strerror(e));
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    Set(problem, reason, InputFileProblem::Unreadable, std::strerror(errno));
    ::close(fd);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    Set(problem, reason, InputFileProblem::NotRegular, NotRegularReason(st.st_mode));
    ::close(fd);
    return -1;
  }
  if (static_cast<uint64_t>(st.st_size) > maxBytes) {
    Set(problem, reason, InputFileProblem::TooBig,
        std::to_string(static_cast<long long>(st.st_size)) + " bytes, more than " + std::to_string(maxBytes));
    ::close(fd);
    return -1;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  if (size) *size = static_cast<uint64_t>(st.st_size);
  Set(problem, reason, InputFileProblem::None, "");
  return fd;
}

InputFileProblem CheckInputFile(const std::string& path, uint64_t maxBytes, uint64_t* size, std::string* reason) {
  InputFileProblem problem = InputFileProblem::None;
  const int fd = OpenInputFile(path, maxBytes, size, &problem, reason);
  if (fd >= 0) ::close(fd);
  return problem;
}

bool ReadInputFile(const std::string& path, uint64_t maxBytes, std::string* contents, InputFileProblem* problem,
                   std::string* reason) {
  uint64_t size = 0;
  const int fd = OpenInputFile(path, maxBytes, &size, problem, reason);
  if (fd < 0) return false;
  std::string data;
  data.resize(static_cast<size_t>(size) + 1);  // one byte more tells a file that grew
  size_t done = 0;
  bool ok = true;
  for (;;) {
    if (done == data.size()) {
      if (data.size() > maxBytes) break;
      data.resize(std::min<uint64_t>(maxBytes + 1, data.size() * 2 + 4096));
    }
    const ssize_t n = ::read(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Set(problem, reason, InputFileProblem::Unreadable, std::strerror(errno));
      ok = false;
      break;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  if (!ok) return false;
  if (done > maxBytes) {
    Set(problem, reason, InputFileProblem::TooBig, "more than " + std::to_string(maxBytes) + " bytes");
    return false;
  }
  data.resize(done);
  if (contents) *contents = std::move(data);
  return true;
}

}  // namespace vx
