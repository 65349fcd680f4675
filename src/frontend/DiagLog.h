#pragma once
#include <cstdio>
#include <string>

// The core's diagnostic lines (progress, link and job details) in a log file instead of
// the standard streams: the command line's live display stays whole, and the window
// writes nothing to standard output during a run.
namespace vxfront {

class DiagLog {
 public:
  DiagLog() = default;
  // Gives the diagnostics back to the standard streams.
  ~DiagLog();
  DiagLog(const DiagLog&) = delete;
  DiagLog& operator=(const DiagLog&) = delete;

  // Appends to the requested file, or without one to defaultName in the working folder,
  // else in the temporary folder. From then on every diagnostic goes there. False with a
  // message when no file can be opened.
  bool Open(const std::string& requested, const std::string& defaultName, std::string* error);

  // A line of the front end's own (the command line, the time).
  void Note(const std::string& text);

  // The absolute path of the open log.
  const std::string& Path() const { return path_; }

 private:
  std::FILE* file_ = nullptr;
  std::string path_;
};

}  // namespace vxfront
