/*
 * Redirects the diagnostics into a log file, stamping each line with time and level and moving a
 * full file aside. Open picks a file and installs a sink that feeds Write; Note enters the same
 * way with text of the front end. Write collects fragments until a newline, passes whole lines to
 * WriteLine and then lets RotateIfFull check the size. Write holds the object's mutex for all of
 * this, as the file and the pending fragments are shared.
 */
#include "frontend/DiagLog.h"

#include <sys/time.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <vector>

#include "diag/Diag.h"
#include "util/Format.h"

namespace vxfront {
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

}  // namespace

DiagLog::~DiagLog() {
  // The sink goes first: DiagSetSink waits for a running sink call, so afterwards no thread can
  // reach this object through it. Doing this with mutex_ held could deadlock, because a sink call
  // takes the two locks in the opposite order.
  vx::DiagSetSink({});
  std::lock_guard<std::mutex> lock(mutex_);
  if (!file_) return;
  for (int s = 0; s < 2; ++s)
    if (!pending_[s].empty()) WriteLine(s == 0 ? "info" : "error", pending_[s]);
  std::fclose(file_);
}

std::string DiagLog::DefaultDirectory() {
  const char* state = std::getenv("XDG_STATE_HOME");
  // A relative path is ignored, since it would make the log's place depend on the working
  // directory.
  if (state && state[0] == '/') return std::string(state) + "/vxprog";
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.local/state/vxprog";
  return {};
}

bool DiagLog::Open(const std::string& requested, const std::string& defaultName, std::string* error) {
  std::vector<std::string> candidates;
  if (!requested.empty()) {
    candidates.push_back(requested);
  } else {
    const std::string directory = DefaultDirectory();
    std::error_code ec;
    // An error from create_directories is tolerated when the directory is there anyway; otherwise
    // only the temporary folder remains as a candidate.
    if (!directory.empty() &&
        (std::filesystem::create_directories(directory, ec), !ec || std::filesystem::is_directory(directory, ec)))
      candidates.push_back(directory + "/" + defaultName);
    const auto tmp = std::filesystem::temp_directory_path(ec);
    if (!ec) candidates.push_back((tmp / defaultName).string());
  }
  int lastErrno = 0;
  for (const std::string& path : candidates) {
    file_ = std::fopen(path.c_str(), "a");
    if (!file_) {
      lastErrno = errno;
      continue;
    }
    // The position right after opening for append need not be the end, and RotateIfFull takes
    // ftell as the file size.
    std::fseek(file_, 0, SEEK_END);
    std::error_code ec;
    path_ = std::filesystem::absolute(path, ec).string();
    if (ec) path_ = path;
    RotateIfFull();
    vx::DiagSetSink([this](vx::DiagStream stream, std::string_view text) {
      const bool err = stream == vx::DiagStream::Err;
      Write(err ? "error" : "info", text, &pending_[err ? 1 : 0]);
    });
    return true;
  }
  *error = "cannot open a log file" + (requested.empty() ? std::string() : " " + requested) + ": " +
           std::strerror(lastErrno);
  return false;
}

void DiagLog::Note(const std::string& text) {
  // A local buffer keeps the note apart from an unfinished diagnostic line in pending_; the extra
  // newline below ends a note that came without one.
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
  std::fflush(file_);
  RotateIfFull();
}

void DiagLog::WriteLine(std::string_view level, std::string_view line) {
  // The progress lines carry a cursor-up sequence meant for a console; a log file reads
  // better without it.
  std::string clean(line);
  // Each search restarts at the front, so a sequence that forms when an erase joins its two sides
  // is removed too.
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

// Renames from the oldest down so that no kept file is overwritten too early: with keptFiles_ 3,
// ".2" becomes ".3", ".1" becomes ".2", and the log becomes ".1". Below 1 the file just grows. If
// reopening fails, file_ stays null and Write returns early.
void DiagLog::RotateIfFull() {
  const long size = std::ftell(file_);
  if (size < 0 || static_cast<uint64_t>(size) < maxBytes_ || keptFiles_ < 1) return;
  std::fclose(file_);
  file_ = nullptr;
  std::error_code ec;
  for (int n = keptFiles_ - 1; n >= 1; --n)
    std::filesystem::rename(vx::Format("%s.%d", path_.c_str(), n), vx::Format("%s.%d", path_.c_str(), n + 1), ec);
  std::filesystem::rename(path_, path_ + ".1", ec);
  file_ = std::fopen(path_.c_str(), "a");
  if (file_) std::fseek(file_, 0, SEEK_END);
}

}  // namespace vxfront
