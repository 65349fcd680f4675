#pragma once
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

// The core's diagnostic lines (progress, link and job details) in a log file instead of
// the standard streams: the command line's live display stays whole, and the window
// writes nothing to standard output during a run.
//
// Each line starts with the local time (to the millisecond), the level ("info" for the
// core's ordinary output, "error" for its error stream) and the port it belongs to
// ("port N (cable)", or "station" for what no port's job wrote). The file is rotated by
// size: past MaxBytes it becomes FILE.1 (FILE.1 becomes FILE.2, and so on), and the
// oldest of the kept files goes.
namespace vxstation {

class DiagLog {
 public:
  static constexpr uint64_t DEFAULT_MAX_BYTES = 5u << 20;  // 5 MiB per file
  static constexpr int DEFAULT_KEPT_FILES = 3;             // FILE.1 to FILE.3 beside FILE

  explicit DiagLog(uint64_t maxBytes = DEFAULT_MAX_BYTES, int keptFiles = DEFAULT_KEPT_FILES)
      : maxBytes_(maxBytes), keptFiles_(keptFiles) {}
  // Gives the diagnostics back to the standard streams.
  ~DiagLog();
  DiagLog(const DiagLog&) = delete;
  DiagLog& operator=(const DiagLog&) = delete;

  // Appends to the requested file, or without one to defaultName in DefaultDirectory(),
  // else in the temporary folder. From then on every diagnostic goes there. Only a regular
  // file is used, an existing one or a new one: a FIFO, a device or a folder is refused
  // without being waited on (/dev/null alone is taken, for diagnostics discarded on
  // purpose). firstLine (the front end's command line), when given, is written at once, so
  // that a log that cannot take a line (a full disk) is refused here rather than found
  // later. False with a message when no file can be opened and written.
  bool Open(const std::string& requested, const std::string& defaultName, std::string* error,
            const std::string& firstLine = std::string());

  // Why the log stopped taking lines after it was opened (a disk that filled up, a file
  // that could not be opened again after rotation); empty while every line was written.
  // The first such failure is also said once on standard error, with the program's name
  // (defaultName without ".log"), since the diagnostics themselves are lost.
  std::string WriteFailure() const {
    std::lock_guard lock(mutex_);
    return writeFailure_;
  }

  // A line of the front end's own (the command line, the time), with the same start as
  // every other line.
  void Note(const std::string& text);

  // Also writes every line to this stream (a verbose run's standard error); null: none.
  void SetEcho(std::FILE* echo) {
    std::lock_guard lock(mutex_);
    echo_ = echo;
  }

  // The absolute path of the open log.
  const std::string& Path() const { return path_; }

  // Where the logs go without --log: $XDG_STATE_HOME/vxprog, else ~/.local/state/vxprog;
  // empty when neither gives an absolute path.
  static std::string DefaultDirectory();

 private:
  void Write(std::string_view level, std::string_view text, std::string* pending);
  void WriteLine(std::string_view level, std::string_view line);
  void RotateIfFull();
  void NoteWriteFailure(const std::string& reason);

  const uint64_t maxBytes_;
  const int keptFiles_;
  mutable std::mutex mutex_;
  std::FILE* file_ = nullptr;
  std::FILE* echo_ = nullptr;
  std::string path_;
  std::string program_;       // the name the write failure is told under
  std::string writeFailure_;  // the first failed write's reason; empty: none
  bool opened_ = false;       // Open succeeded: a failure from now on is told on standard error
  std::string pending_[2];    // an unfinished line of the output and of the error stream
};

}  // namespace vxstation
