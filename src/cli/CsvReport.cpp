#include "cli/CsvReport.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "util/Format.h"

namespace vxcli {

std::string CsvHeader() {
  return "date_time,port,cable,family,chip,mac,image,image_sha256,result_code,result_text,seconds,verified\n";
}

std::string CsvLine(const ReportRow& r) {
  std::string line;
  for (const std::string& field : {r.dateTime, std::to_string(r.port), r.cable, r.family, r.chip, r.mac, r.image,
                                   r.imageSha256, std::to_string(r.resultCode), r.resultText}) {
    line += CsvField(field);
    line += ',';
  }
  line += vx::Format("%.1f", r.seconds);
  line += r.verified ? ",yes\n" : ",no\n";
  return line;
}

namespace {

// The file's first line without its line break (at most 4 KiB are looked at); empty for
// an empty file.
std::string FirstLine(int fd) {
  char buf[4096];
  ssize_t n;
  do {
    n = ::pread(fd, buf, sizeof buf, 0);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return {};
  std::string line(buf, static_cast<size_t>(n));
  const size_t nl = line.find('\n');
  if (nl != std::string::npos) line.resize(nl);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::string CurrentHeaderLine() {
  std::string h = CsvHeader();
  h.pop_back();
  return h;
}

// Whether rows may go to the file: it is missing or empty, or starts with the current
// header. Fails for a file that cannot be read or is not a regular file.
enum class HeaderState { Usable, Foreign, Error };

HeaderState HeaderOf(const std::string& path, std::string* error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return HeaderState::Usable;
    *error = vx::Format("cannot read the report %s: %s", path.c_str(), std::strerror(errno));
    return HeaderState::Error;
  }
  struct stat st {};
  HeaderState state = HeaderState::Usable;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *error = vx::Format("the report %s is not a regular file", path.c_str());
    state = HeaderState::Error;
  } else if (st.st_size > 0 && FirstLine(fd) != CurrentHeaderLine()) {
    state = HeaderState::Foreign;
  }
  ::close(fd);
  return state;
}

}  // namespace

bool ChooseReportFile(const std::string& path, std::string* target, std::string* note, std::string* error) {
  note->clear();
  switch (HeaderOf(path, error)) {
    case HeaderState::Usable:
      *target = path;
      return true;
    case HeaderState::Error:
      return false;
    case HeaderState::Foreign:
      break;
  }
  const std::filesystem::path p(path);
  const std::string stem = (p.parent_path() / p.stem()).string();
  const std::string ext = p.extension().string();
  for (int n = 1; n < 100; ++n) {
    const std::string candidate = stem + (n == 1 ? std::string(".v2") : vx::Format(".v2-%d", n)) + ext;
    std::string ignored;
    if (HeaderOf(candidate, &ignored) != HeaderState::Usable) continue;
    *target = candidate;
    *note = vx::Format(
        "the report %s has an older header (no verified column); it is left unchanged and this run's rows go to %s",
        path.c_str(), candidate.c_str());
    return true;
  }
  *error = vx::Format("the report %s has an older header and no file beside it can take the rows", path.c_str());
  return false;
}

bool CheckReportWritable(const std::string& path, std::string* error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      *error = vx::Format("the report %s is not a regular file", path.c_str());
      return false;
    }
    if (::access(path.c_str(), W_OK) != 0) {
      *error = vx::Format("cannot write the report %s: %s", path.c_str(), std::strerror(errno));
      return false;
    }
    return true;
  }
  std::filesystem::path dir = std::filesystem::path(path).parent_path();
  if (dir.empty()) dir = ".";
  if (::access(dir.c_str(), W_OK) != 0) {
    *error = vx::Format("cannot create the report %s: %s", path.c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

bool AppendReport(const std::string& path, const std::vector<ReportRow>& rows, std::string* error) {
  const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd < 0) {
    *error = vx::Format("cannot open the report %s: %s", path.c_str(), std::strerror(errno));
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *error = vx::Format("the report %s is not a regular file", path.c_str());
    ::close(fd);
    return false;
  }
  // Two programmers appending to one shared report must not interleave their rows.
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  std::string text;
  if (::fstat(fd, &st) != 0) {
    *error = vx::Format("cannot read the report %s: %s", path.c_str(), std::strerror(errno));
    ::close(fd);
    return false;
  }
  if (st.st_size == 0) {
    text = CsvHeader();
  } else {
    if (FirstLine(fd) != CurrentHeaderLine()) {
      *error = vx::Format("the report %s has another header; the rows were not added to it", path.c_str());
      ::close(fd);
      return false;
    }
    char last = '\n';
    if (::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') text.push_back('\n');
  }
  for (const ReportRow& row : rows) text += CsvLine(row);
  // One write of the whole text: a row is in the file whole or not at all. A short write
  // (a full disk, a file size limit) is cut back, so that no torn row is left behind.
  ssize_t n;
  do {
    n = ::write(fd, text.data(), text.size());
  } while (n < 0 && errno == EINTR);
  bool ok = n == static_cast<ssize_t>(text.size());
  if (!ok) {
    const std::string why = n < 0 ? std::strerror(errno) : "only a part was written (disk full?)";
    if (n > 0 && ::ftruncate(fd, st.st_size) != 0) {
      *error = vx::Format("cannot write the report %s (%s), and a part of a row is left in it: %s", path.c_str(),
                          why.c_str(), std::strerror(errno));
    } else {
      *error = vx::Format("cannot write the report %s: %s; the rows were not added", path.c_str(), why.c_str());
    }
  } else if (::fsync(fd) != 0) {
    *error = vx::Format("cannot write the report %s: %s", path.c_str(), std::strerror(errno));
    ok = false;
  }
  ::close(fd);
  return ok;
}

}  // namespace vxcli
