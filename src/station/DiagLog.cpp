/*
 * Takes the core's diagnostic text through a process-wide sink, cuts it into lines and appends
 * them, stamped with time and level, to a file rotated by size. Open picks the first candidate
 * path that can be opened and takes the first line, and only then installs the sink. From there
 * text runs through Write, which holds back unfinished lines, to WriteLine, then to a flush and a
 * size check. The mutex guards the file and the pending text, since diagnostics and front end
 * notes share them.
 */
#include "station/DiagLog.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <vector>

#include "diag/Diag.h"
#include "platform/ErrorText.h"
#include "platform/File.h"
#include "platform/Paths.h"
#include "platform/TextFiles.h"
#include "platform/Time.h"
#include "platform/Utf8.h"
#include "util/Format.h"
#include "util/InputFile.h"

namespace vxstation {
namespace {

std::string TimeText() {
  using namespace std::chrono;
  // The clock is read once, so that the seconds and the milliseconds belong to the same instant: a
  // count ending in 4123 ms gives second 4 and ".123".
  const auto now = system_clock::now();
  const std::tm tm = vxplatform::LocalTime(system_clock::to_time_t(now));
  const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return vx::Format("%s.%03d", buf, static_cast<int>(ms));
}

// A port's job tags its lines "port N (cable): "; everything else is the station's.
bool HasPortTag(std::string_view line) { return line.rfind("port ", 0) == 0 && line.find(": ") != line.npos; }

// Opens a log for appending as every file someone named is opened: without blocking (a
// FIFO without a reader would hang the program before its first line) and only when it
// is a regular file, new or existing, or the null device. Null with the reason otherwise.
std::FILE* OpenForAppend(const std::string& path, std::string* reason) {
  // A reason of the file's kind wins over the errno text; errno is used when the kind is regular
  // or unknown.
  vxplatform::FileInfo info;
  int error = 0;
  std::FILE* file = vxplatform::OpenForAppending(path, &info, &error);
  if (!file) {
    const bool otherKind = info.type != vxplatform::FileType::Regular && info.type != vxplatform::FileType::Other;
    *reason = error == 0 || otherKind ? vx::NotRegularReason(info.type) : vxplatform::ErrnoText(error);
  }
  return file;
}

}  // namespace

// The sink goes first because it holds this object's address. Lines that never got their newline
// are then written with their own stream's level, so that the last words of a run are kept.
DiagLog::~DiagLog() {
  vx::DiagSetSink({});
  std::lock_guard<std::mutex> lock(mutex_);
  if (!file_) return;
  for (int s = 0; s < 2; ++s)
    if (!pending_[s].empty()) WriteLine(s == 0 ? "info" : "error", pending_[s]);
  std::fclose(file_);
}

std::string DiagLog::DefaultDirectory() { return vxplatform::UserLogFolder(); }

// A requested path is the sole candidate, without fallback; otherwise the log folder is tried
// first and the temporary folder second. On failure the message names the last candidate tried.
bool DiagLog::Open(const std::string& requested, const std::string& defaultName, std::string* error,
                   const std::string& firstLine) {
  std::vector<std::string> candidates;
  if (!requested.empty()) {
    candidates.push_back(requested);
  } else {
    const std::string directory = DefaultDirectory();
    std::error_code ec;
    // The error code decides, not the return value: create_directories returns false for a folder
    // that already exists.
    if (!directory.empty() && (std::filesystem::create_directories(vxplatform::PathOf(directory), ec),
                               !ec || std::filesystem::is_directory(vxplatform::PathOf(directory), ec)))
      candidates.push_back(vxplatform::JoinPath(directory, defaultName));
    const auto tmp = std::filesystem::temp_directory_path(ec);
    if (!ec) candidates.push_back(vxplatform::TextOf(tmp / vxplatform::PathOf(defaultName)));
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
    // The position of a file just opened for appending may read as 0 until the first write;
    // rotation takes the size from it.
    std::fseek(file, 0, SEEK_END);
    {
      std::lock_guard lock(mutex_);
      file_ = file;
    }
    // Made absolute so that a rotation finds the file even after the working folder changes.
    std::error_code ec;
    path_ = vxplatform::TextOf(std::filesystem::absolute(vxplatform::PathOf(path), ec).make_preferred());
    if (ec) path_ = path;
    if (!firstLine.empty()) {
      Note(firstLine);
      std::lock_guard lock(mutex_);
      // Note reports no result, so the recorded failure is the test. It is cleared so that the
      // next candidate starts clean, and the file may already be null when a rotation inside Note
      // could not open it again.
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
    // Each stream has its own unfinished line, so that half a line of output is not joined to an
    // error text.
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

// Uses a pending text of its own, so that a note does not end up inside a half-written diagnostic.
// Text without a final newline gets one: for "a\nb" the first call writes "a", the second "b".
void DiagLog::Note(const std::string& text) {
  std::string pending;
  Write("info", text, &pending);
  if (!pending.empty()) Write("info", "\n", &pending);
}

// Writes the complete lines and leaves the rest in pending: with "ab" pending, the text "c\nd"
// writes "abc" and keeps "d".
void DiagLog::Write(std::string_view level, std::string_view text, std::string* pending) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!file_) return;
  *pending += text;
  size_t start = 0;
  for (size_t end; (end = pending->find('\n', start)) != std::string::npos; start = end + 1)
    WriteLine(level, std::string_view(*pending).substr(start, end - start));
  pending->erase(0, start);
  // Cleared so that an older error is not given as the reason. The stream's error flag is cleared
  // below, or each later write would count as failed even once the disk has room again.
  errno = 0;
  if (std::fflush(file_) != 0 || std::ferror(file_)) {
    NoteWriteFailure(vxplatform::ErrnoText(errno ? errno : EIO));
    std::clearerr(file_);
  }
  // Checked only after whole lines, so a line is not split over two files; a file may therefore
  // exceed the limit by what one call wrote.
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
  // The level is padded to five characters, so that "info" and "error" lines align.
  const std::string head = vx::Format("%s %-5.*s %s", TimeText().c_str(), static_cast<int>(level.size()), level.data(),
                                      HasPortTag(clean) ? "" : "station: ");
  for (std::FILE* out : {file_, echo_}) {
    if (!out) continue;
    std::fputs(head.c_str(), out);
    std::fwrite(clean.data(), 1, clean.size(), out);
    // The file is read with the platform's own tools (CR LF on Windows); the echo goes to
    // a console.
    std::fputs(out == file_ ? vxplatform::TextLineEnd() : "\n", out);
  }
}

void DiagLog::RotateIfFull() {
  const long size = std::ftell(file_);
  // With no file to keep, the log is not rotated and grows without limit.
  if (size < 0 || static_cast<uint64_t>(size) < maxBytes_ || keptFiles_ < 1) return;
  // Closed before renaming, as Windows refuses to rename a file held open this way.
  std::fclose(file_);
  file_ = nullptr;
  std::error_code ec;
  // Runs from the highest number down, so that no file is overwritten before it has moved: with
  // three kept, .2 replaces .3, then .1 becomes .2, and the log becomes .1. Errors are ignored
  // because a number may not exist yet.
  for (int n = keptFiles_ - 1; n >= 1; --n)
    std::filesystem::rename(vxplatform::PathOf(vx::Format("%s.%d", path_.c_str(), n)),
                            vxplatform::PathOf(vx::Format("%s.%d", path_.c_str(), n + 1)), ec);
  std::filesystem::rename(vxplatform::PathOf(path_), vxplatform::PathOf(path_ + ".1"), ec);
  std::string reason;
  file_ = OpenForAppend(path_, &reason);
  if (file_)
    std::fseek(file_, 0, SEEK_END);
  else
    NoteWriteFailure("cannot open it again after rotation: " + reason);
}

}  // namespace vxstation
