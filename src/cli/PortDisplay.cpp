/*
 * Keeps one PortView per port and shows it either as plain lines, written as changes arrive, or as
 * a block that Redraw paints over its previous one. The reporting methods update a view under
 * mutex_, raise changes_ and wake a thread in WaitForChange, which can then call Redraw.
 * drawnLines_ is used outside the mutex, so Redraw and MakeRoom belong on one thread.
 */
#include "cli/PortDisplay.h"

#include <algorithm>

#include "platform/Console.h"
#include "util/Format.h"

namespace vxcli {

PortDisplay::PortDisplay(std::FILE* out, bool live, bool colour, std::vector<std::string> cableLabels)
    : out_(out), live_(live), colour_(colour), labels_(std::move(cableLabels)) {
  // Both vectors get the same length, so an index into ports_ also fits labels_ in LineOf.
  labels_.resize(std::max<size_t>(labels_.size(), MAX_PORTS));
  ports_.resize(labels_.size());
  // Wide enough for every cable's whole name, within reason for a terminal line.
  labelWidth_ = 6;
  for (const std::string& label : labels_) labelWidth_ = std::max(labelWidth_, std::min<size_t>(label.size(), 40));
}

void PortDisplay::Finish(int port, const std::string& note) {
  if (!Valid(port) || note.empty()) return;
  {
    std::lock_guard lock(mutex_);
    ports_[static_cast<size_t>(port)].note = note;
    if (!live_ && !quiet_) {
      std::fprintf(out_, "port %d: %s\n", port + 1, note.c_str());
      std::fflush(out_);
    }
    ++changes_;
  }
  cv_.notify_all();
}

void PortDisplay::Begin(int port) {
  if (!Valid(port)) return;
  std::lock_guard lock(mutex_);
  PortView& v = ports_[static_cast<size_t>(port)];
  // Starting from a fresh view drops the chip, note and result of an earlier job on the port.
  v = PortView{};
  v.started = true;
  v.startTime = std::chrono::steady_clock::now();
  v.text = "starting";
}

void PortDisplay::ShowLine(int port, int kind, const std::string& text) {
  if (!Valid(port)) return;
  {
    std::lock_guard lock(mutex_);
    PortView& v = ports_[static_cast<size_t>(port)];
    v.text = text;
    // A kind above PORT_STATUS_FAILED changes the text but leaves the last status, and with it the
    // line's colour.
    if (kind <= PORT_STATUS_FAILED) v.kind = kind;
    if (kind == PORT_STATUS_ERROR || kind == PORT_STATUS_FAILED) v.lastFailure = v.text;
    if (!live_ && !quiet_) {
      const bool failed = kind == PORT_STATUS_FAILED || kind == PORT_STATUS_ERROR;
      const char* colour = !colour_ ? "" : failed ? "\x1b[31m" : kind == PORT_STATUS_OK ? "\x1b[32m" : "";
      std::fprintf(out_, "port %d: %s%s%s%s\n", port + 1, colour, failed ? "FAILED: " : "", v.text.c_str(),
                   *colour ? "\x1b[0m" : "");
      std::fflush(out_);
    }
    ++changes_;
  }
  cv_.notify_all();
}

void PortDisplay::ShowProgress(int port, int value) {
  if (!Valid(port)) return;
  {
    std::lock_guard lock(mutex_);
    PortView& v = ports_[static_cast<size_t>(port)];
    if (value == PROGRESS_JOB_ENDED) {
      v.ended = true;
      v.endTime = std::chrono::steady_clock::now();
      v.percent = 100;
      if (!live_ && !quiet_) {
        std::fprintf(out_, "port %d: job ended\n", port + 1);
        std::fflush(out_);
      }
    } else {
      // Plain lines: one per tenth, so that a log stays readable.
      if (!live_ && !quiet_ && value / 10 != v.percent / 10 && value > 1 && value <= 100) {
        std::fprintf(out_, "port %d: %d%%\n", port + 1, value);
        std::fflush(out_);
      }
      // Stored after the test above, which needs the previous value: 19 followed by 20 prints a
      // line, 20 followed by 25 does not.
      v.percent = value;
    }
    ++changes_;
  }
  cv_.notify_all();
}

void PortDisplay::SetChip(int port, const std::string& chip) {
  if (!Valid(port)) return;
  {
    std::lock_guard lock(mutex_);
    ports_[static_cast<size_t>(port)].chip = chip;
    ++changes_;
  }
  cv_.notify_all();
}

void PortDisplay::WaitForChange(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  const unsigned long seen = changes_;
  // Compares with the count taken on entry, so a spurious wake-up goes on waiting. A change made
  // before the call does not count; the timeout limits that wait.
  cv_.wait_for(lock, timeout, [&] { return changes_ != seen; });
}

void PortDisplay::Wake() {
  {
    std::lock_guard lock(mutex_);
    // A notification alone would not end WaitForChange, whose condition looks at this count.
    ++changes_;
  }
  cv_.notify_all();
}

bool PortDisplay::AllEnded() const {
  std::lock_guard lock(mutex_);
  // Ports that were never started do not count, so the result is true when none was.
  for (const PortView& v : ports_)
    if (v.started && !v.ended) return false;
  return true;
}

PortView PortDisplay::View(int port) const {
  std::lock_guard lock(mutex_);
  return Valid(port) ? ports_[static_cast<size_t>(port)] : PortView{};
}

std::string PortDisplay::LineOf(int port, const PortView& v, size_t width) const {
  constexpr int kBar = 20;
  const int pct = v.percent < 0 ? 0 : v.percent > 100 ? 100 : v.percent;
  // Rounds down: 37 percent fills 7 of the 20 places.
  const int filled = pct * kBar / 100;
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(kBar - filled), '-');
  std::string label = labels_[static_cast<size_t>(port)];
  if (label.size() > labelWidth_) label = label.substr(0, labelWidth_);
  std::string line = vx::Format("Port %d  %-*s %-10s [%s] %3d%%  ", port + 1, static_cast<int>(labelWidth_),
                                label.c_str(), v.chip.c_str(), bar.c_str(), pct);
  std::string text = v.text;
  if (!v.note.empty()) text += " (" + v.note + ")";
  // Tested before subtracting, as the sizes are unsigned. One column stays free so that a line
  // does not wrap, which would upset Redraw's line count.
  if (width > line.size() + 1) {
    const size_t room = width - line.size() - 1;
    if (text.size() > room) text = text.substr(0, room);
  } else {
    text.clear();
  }
  // Colour codes are added after the cut, so they neither use up width nor get cut in half.
  if (!colour_) return line + text;
  const char* colour = v.kind == PORT_STATUS_OK ? "\x1b[32m" : v.kind >= PORT_STATUS_ERROR ? "\x1b[31m" : "";
  return line + colour + text + (*colour ? "\x1b[0m" : "");
}

void PortDisplay::Redraw(int elapsedSeconds) {
  if (!live_ || quiet_) return;
  size_t width = 100;
  const int columns = vxplatform::TerminalColumns(out_);
  if (columns > 20) width = static_cast<size_t>(columns);
  std::string frame;
  // Moves the cursor up to the first line of the previous frame, so that this one overwrites it.
  if (drawnLines_ > 0) frame += vx::Format("\x1b[%dA", drawnLines_);
  int lines = 0;
  {
    std::lock_guard lock(mutex_);
    for (size_t p = 0; p < ports_.size(); ++p) {
      if (!ports_[p].started) continue;
      frame += "\r\x1b[2K" + LineOf(static_cast<int>(p), ports_[p], width) + "\n";
      ++lines;
    }
  }
  frame += vx::Format("\r\x1b[2KElapsed %d s\n", elapsedSeconds);
  ++lines;
  drawnLines_ = lines;
  std::fwrite(frame.data(), 1, frame.size(), out_);
  std::fflush(out_);
}

void PortDisplay::MakeRoom() {
  if (!live_ || quiet_ || drawnLines_ == 0) return;
  const std::string erase = vx::Format("\x1b[%dA\r\x1b[J", drawnLines_);
  std::fwrite(erase.data(), 1, erase.size(), out_);
  std::fflush(out_);
  // With the count at zero the next Redraw starts at the cursor and leaves alone whatever was
  // printed in between.
  drawnLines_ = 0;
}

}  // namespace vxcli
