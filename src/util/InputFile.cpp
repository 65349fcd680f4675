/*
 * Opens, checks and reads files under a size limit, and reports a failure as a problem code plus a
 * short reason. OpenInputFile does the checks on the stream it returns; CheckInputFile only closes
 * that stream again, while ReadInputFile goes on to read it. The limit is tested twice when
 * reading, since the file may grow after its size was taken.
 */
#include "util/InputFile.h"

#include <algorithm>
#include <cerrno>

#include "platform/ErrorText.h"

namespace vx {
namespace {

// Either pointer may be null when the caller does not want that part.
void Set(InputFileProblem* problem, std::string* reason, InputFileProblem p, std::string text) {
  if (problem) *problem = p;
  if (reason) *reason = std::move(text);
}

}  // namespace

const char* NotRegularReason(vxplatform::FileType type) {
  using vxplatform::FileType;
  switch (type) {
    case FileType::Directory:
      return "is a directory";
    case FileType::Fifo:
      return "is a FIFO, not a regular file";
    case FileType::Device:
    case FileType::NullDevice:
      return "is a device, not a regular file";
    case FileType::Socket:
      return "is a socket, not a regular file";
    default:
      return "is not a regular file";
  }
}

std::FILE* OpenInputFile(const std::string& path, uint64_t maxBytes, uint64_t* size, InputFileProblem* problem,
                         std::string* reason) {
  if (path.empty()) {
    Set(problem, reason, InputFileProblem::Missing, "no file given");
    return nullptr;
  }
  // A FIFO without a writer, or a device, is refused at once instead of waited for.
  vxplatform::FileInfo info;
  int e = 0;
  std::FILE* file = vxplatform::OpenForReading(path, &info, &e);
  // A null stream has two meanings: with an error code the open failed, with e still 0 the path is
  // not a regular file and info.type says what it is.
  if (!file && e != 0) {
    Set(problem, reason, e == ENOENT || e == ENOTDIR ? InputFileProblem::Missing : InputFileProblem::Unreadable,
        e == ENOENT ? std::string("not found") : vxplatform::ErrnoText(e));
    return nullptr;
  }
  if (!file) {
    Set(problem, reason, InputFileProblem::NotRegular, NotRegularReason(info.type));
    return nullptr;
  }
  if (info.size > maxBytes) {
    Set(problem, reason, InputFileProblem::TooBig,
        std::to_string(static_cast<long long>(info.size)) + " bytes, more than " + std::to_string(maxBytes));
    std::fclose(file);
    return nullptr;
  }
  if (size) *size = info.size;
  Set(problem, reason, InputFileProblem::None, "");
  return file;
}

InputFileProblem CheckInputFile(const std::string& path, uint64_t maxBytes, uint64_t* size, std::string* reason) {
  InputFileProblem problem = InputFileProblem::None;
  std::FILE* file = OpenInputFile(path, maxBytes, size, &problem, reason);
  if (file) std::fclose(file);
  return problem;
}

bool ReadInputFile(const std::string& path, uint64_t maxBytes, std::string* contents, InputFileProblem* problem,
                   std::string* reason) {
  uint64_t size = 0;
  std::FILE* file = OpenInputFile(path, maxBytes, &size, problem, reason);
  if (!file) return false;
  std::string data;
  data.resize(static_cast<size_t>(size) + 1);  // one byte more tells a file that grew
  size_t done = 0;
  bool ok = true;
  for (;;) {
    // A full buffer means the file outgrew its checked size. With size 100 and maxBytes 1000 the
    // buffer goes from 101 to 1001 bytes, not 4298; if that fills too, the loop stops and the test
    // after it reports TooBig.
    if (done == data.size()) {
      if (data.size() > maxBytes) break;
      data.resize(std::min<uint64_t>(maxBytes + 1, data.size() * 2 + 4096));
    }
    // Cleared so that an old EINTR cannot cause a retry; an error that sets no errno is reported
    // as EIO.
    errno = 0;
    const size_t n = std::fread(data.data() + done, 1, data.size() - done, file);
    done += n;
    if (n > 0) continue;
    if (std::ferror(file) && errno == EINTR) {
      std::clearerr(file);
      continue;
    }
    if (std::ferror(file)) {
      Set(problem, reason, InputFileProblem::Unreadable, vxplatform::ErrnoText(errno != 0 ? errno : EIO));
      ok = false;
    }
    break;
  }
  std::fclose(file);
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
