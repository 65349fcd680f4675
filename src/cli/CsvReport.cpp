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

std::string CsvField(const std::string& text) {
  const bool quote = text.find_first_of(",\"\r\n") != std::string::npos ||
                     (!text.empty() && (text.front() == ' ' || text.back() == ' '));
  if (!quote) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string CsvHeader() {
  return "date_time,port,cable,family,chip,mac,image,image_sha256,result_code,result_text,seconds\n";
}

std::string CsvLine(const ReportRow& r) {
  std::string line;
  for (const std::string& field : {r.dateTime, std::to_string(r.port), r.cable, r.family, r.chip, r.mac, r.image,
                                   r.imageSha256, std::to_string(r.resultCode), r.resultText}) {
    line += CsvField(field);
    line += ',';
  }
  line += vx::Format("%.1f", r.seconds);
  line += '\n';
  return line;
}

namespace {

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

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
  const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = vx::Format("cannot open the report %s: %s", path.c_str(), std::strerror(errno));
    return false;
  }
  // Two programmers appending to one shared report must not interleave their rows.
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  std::string text;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size == 0) {
    text = CsvHeader();
  } else {
    char last = '\n';
    if (::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') text.push_back('\n');
  }
  for (const ReportRow& row : rows) text += CsvLine(row);
  const bool ok = WriteAll(fd, text) && ::fsync(fd) == 0;
  if (!ok) *error = vx::Format("cannot write the report %s: %s", path.c_str(), std::strerror(errno));
  ::close(fd);
  return ok;
}

}  // namespace vxcli
