#include "station/DiagLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <vector>

#include "diag/Diag.h"
#include "util/Format.h"
#include "util/InputFile.h"

namespace vxstation {
namespace {

std::string TimeText() {
  timeval now{};
  ::gettimeofday(&now, nullptr);
  std::tm tm{};
  localtime_r(&now.tv_sec, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return vx::Format("%s.%03d", buf, static_cast<int>(now.tv_usec / 1000));
}

// A port's job tags its lines "port N (cable): "; everything else is the station's.
bool HasPortTag(std::string_view line) { return line.rfind("port ", 0) == 0 && line.find(": ") != line.npos; }

// /dev/null itself (by device number, whatever name it was given under).
bool IsDevNull(const struct stat& st) {
  struct stat null {};
  return S_ISCHR(st.st_mode) && ::stat("/dev/null", &null) == 0 && st.st_rdev == null.st_rdev;
}

// Opens a log for appending as every file someone named is opened: without blocking (a
// FIFO without a reader would hang the program before its first line) and only when it
// is a regular file, new or existing, or /dev/null. Null with the reason otherwise.
std::FILE* OpenForAppend(const std::string& path, std::string* reason) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) {
    const int e = errno;
    struct stat st {};
    *reason =
        ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) ? vx::NotRegularReason(st.st_mode) : std::strerror(e);
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || IsDevNull(st))) {
    *reason = vx::NotRegularReason(st.st_mode);
    ::close(fd);
    return nullptr;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  std::FILE* file = ::fdopen(fd, "a");
  if (!file) {
    *reason = std::strerror(errno);
    ::close(fd);
  }
  return file;
}

}  // namespace

DiagLog::~DiagLog() {
  vx::DiagSetSink({});
  std::lock_guard<std::mutex> lock(mutex_);
  if (!file_) return;
  for (int s = 0; s < 2; ++s)
    if (!pending_[s].empty()) WriteLine(s == 0 ? "info" : "error", pending_[s]);
  std::fclose(file_);
}

std::string DiagLog::DefaultDirectory() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state && state[0] == '/') return std::string(state) + "/vxprog";
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.local/state/vxprog";
  return {};
}

bool DiagLog::Open(const std::string& requested, const std::string& defaultName, std::string* error,
                   const std::string& firstLine) {
  std::vector<std::string> candidates;
  if (!requested.empty()) {
    candidates.push_back(requested);
  } else {
    const std::string directory = DefaultDirectory();
    std::error_code ec;
    if (!directory.empty() &&
        (std::filesystem::create_directories(directory, ec), !ec || std::filesystem::is_directory(directory, ec)))
      candidates.push_back(directory + "/" + defaultName);
    const auto tmp = std::filesystem::temp_directory_path(ec);
    if (!ec) candidates.push_back((tmp / defaultName).string());
  }
  program_ = std::filesystem::path(defaultName).stem().string();
  std::string reason = "no folder for it";
  std::string failedPath = requested;
  const char* failure = "cannot use";
  for (const std::string& path : candidates) {
    std::FILE* file = OpenForAppend(path, &reason);
    if (!file) {
      failedPath = path;
      failure = "cannot use";
      continue;
    }
    std::fseek(file, 0, SEEK_END);
    {
      std::lock_guard lock(mutex_);
      file_ = file;
    }
    std::error_code ec;
    path_ = std::filesystem::absolute(path, ec).string();
    if (ec) path_ = path;
    if (!firstLine.empty()) {
      Note(firstLine);
      std::lock_guard lock(mutex_);
      if (!writeFailure_.empty()) {
        reason = writeFailure_;
        writeFailure_.clear();
        failedPath = path;
        failure = "cannot write";
        if (file_) std::fclose(file_);
        file_ = nullptr;
        continue;
      }
    }
    RotateIfFull();
    vx::DiagSetSink([this](vx::DiagStream stream, std::string_view text) {
      const bool err = stream == vx::DiagStream::Err;
      Write(err ? "error" : "info", text, &pending_[err ? 1 : 0]);
    });
    std::lock_guard lock(mutex_);
    opened_ = true;
    return true;
  }
  *error =
      std::string(failure) + " the log file" + (failedPath.empty() ? std::string() : " " + failedPath) + ": " + reason;
  return false;
}

void DiagLog::Note(const std::string& text) {
  std::string pending;
  Write("info", text, &pending);
  if (!pending.empty()) Write("info", "\n", &pending);
}

void DiagLog::Write(std::string_view level, std::string_view text, std::string* pending) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!file_) return;
  *pending += text;
  size_t start = 0;
  for (size_t end; (end = pending->find('\n', start)) != std::string::npos; start = end + 1)
    WriteLine(level, std::string_view(*pending).substr(start, end - start));
  pending->erase(0, start);
  errno = 0;
  if (std::fflush(file_) != 0 || std::ferror(file_)) {
    NoteWriteFailure(std::strerror(errno ? errno : EIO));
    std::clearerr(file_);
  }
  RotateIfFull();
}

void DiagLog::NoteWriteFailure(const std::string& reason) {
  if (!writeFailure_.empty()) return;
  writeFailure_ = reason;
  // Said where the operator sees it: the log itself is what cannot take it.
  if (opened_)
    std::fprintf(stderr, "%s: the diagnostics log %s cannot be written (%s); diagnostics are being lost\n",
                 program_.c_str(), path_.c_str(), reason.c_str());
}

void DiagLog::WriteLine(std::string_view level, std::string_view line) {
  // The progress lines carry a cursor-up sequence meant for a console; a log file reads
  // better without it.
  std::string clean(line);
  for (size_t at; (at = clean.find("\x1b[A")) != std::string::npos;) clean.erase(at, 3);
  const std::string head = vx::Format("%s %-5.*s %s", TimeText().c_str(), static_cast<int>(level.size()), level.data(),
                                      HasPortTag(clean) ? "" : "station: ");
  for (std::FILE* out : {file_, echo_}) {
    if (!out) continue;
    std::fputs(head.c_str(), out);
    std::fwrite(clean.data(), 1, clean.size(), out);
    std::fputc('\n', out);
  }
}

void DiagLog::RotateIfFull() {
  const long size = std::ftell(file_);
  if (size < 0 || static_cast<uint64_t>(size) < maxBytes_ || keptFiles_ < 1) return;
  std::fclose(file_);
  file_ = nullptr;
  std::error_code ec;
  for (int n = keptFiles_ - 1; n >= 1; --n)
    std::filesystem::rename(vx::Format("%s.%d", path_.c_str(), n), vx::Format("%s.%d", path_.c_str(), n + 1), ec);
  std::filesystem::rename(path_, path_ + ".1", ec);
  std::string reason;
  file_ = OpenForAppend(path_, &reason);
  if (file_)
    std::fseek(file_, 0, SEEK_END);
  else
    NoteWriteFailure("cannot open it again after rotation: " + reason);
}

}  // namespace vxstation
