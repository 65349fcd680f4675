#include "frontend/DiagLog.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <vector>

#include "diag/Diag.h"

namespace vxfront {

DiagLog::~DiagLog() {
  vx::DiagSetSink({});
  if (file_) std::fclose(file_);
}

bool DiagLog::Open(const std::string& requested, const std::string& defaultName, std::string* error) {
  std::vector<std::string> candidates;
  if (!requested.empty()) {
    candidates.push_back(requested);
  } else {
    candidates.push_back(defaultName);
    std::error_code ec;
    const auto tmp = std::filesystem::temp_directory_path(ec);
    if (!ec) candidates.push_back((tmp / defaultName).string());
  }
  for (const std::string& path : candidates) {
    file_ = std::fopen(path.c_str(), "a");
    if (!file_) continue;
    std::error_code ec;
    path_ = std::filesystem::absolute(path, ec).string();
    if (ec) path_ = path;
    std::FILE* f = file_;
    vx::DiagSetSink([f](vx::DiagStream stream, std::string_view text) {
      // The progress lines carry a cursor-up sequence meant for a console; a log file
      // reads better without it.
      std::string line(text);
      for (size_t at; (at = line.find("\x1b[A")) != std::string::npos;) line.erase(at, 3);
      if (stream == vx::DiagStream::Err) std::fputs("error: ", f);
      std::fwrite(line.data(), 1, line.size(), f);
      std::fflush(f);
    });
    return true;
  }
  *error =
      "cannot open a log file" + (requested.empty() ? std::string() : " " + requested) + ": " + std::strerror(errno);
  return false;
}

void DiagLog::Note(const std::string& text) {
  if (!file_) return;
  std::fputs(text.c_str(), file_);
  std::fflush(file_);
}

}  // namespace vxfront
