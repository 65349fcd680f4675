/*
 * Formats printf-style diagnostics and hands them to one process-wide sink, or to stdout and
 * stderr while none is set. DiagOut and DiagErr build the text, Emit cuts it into tagged lines if
 * the thread has a tag, and Write outputs it under a mutex. The tag and the unfinished lines are
 * thread-local, so only the sink and the output need that lock.
 */
#include "diag/Diag.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include "util/Format.h"

namespace vx {
namespace {

std::mutex& SinkMutex() {
  static std::mutex m;
  return m;
}

DiagSink& Sink() {
  static DiagSink sink;
  return sink;
}

// The thread's tag and the unfinished line of each stream.
struct ThreadLines {
  std::string tag;
  std::string pending[2];
};

ThreadLines& Lines() {
  thread_local ThreadLines lines;
  return lines;
}

// The sink runs with the mutex held, so texts of different threads never mix; the mutex is not
// recursive, so a sink must not emit diagnostics or call DiagSetSink itself.
void Write(DiagStream stream, const std::string& text) {
  std::lock_guard lock(SinkMutex());
  if (Sink()) {
    Sink()(stream, text);
    return;
  }
  std::FILE* f = stream == DiagStream::Out ? stdout : stderr;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fflush(f);
}

// Untagged text goes out as it comes; tagged text line by line, each line with the tag.
void Emit(DiagStream stream, const std::string& text) {
  ThreadLines& lines = Lines();
  if (lines.tag.empty()) {
    Write(stream, text);
    return;
  }
  std::string& pending = lines.pending[stream == DiagStream::Out ? 0 : 1];
  pending += text;
  std::string out;
  size_t start = 0;
  // With tag "port 2", the text "abc\nde" sends "port 2: abc\n" and leaves "de" pending for the
  // next call on this stream.
  for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1)
    out += lines.tag + ": " + pending.substr(start, end + 1 - start);
  pending.erase(0, start);
  if (!out.empty()) Write(stream, out);
}

void FinishPendingLines() {
  ThreadLines& lines = Lines();
  for (int s = 0; s < 2; ++s) {
    if (lines.pending[s].empty()) continue;
    const DiagStream stream = s == 0 ? DiagStream::Out : DiagStream::Err;
    Write(stream, (lines.tag.empty() ? "" : lines.tag + ": ") + lines.pending[s] + "\n");
    lines.pending[s].clear();
  }
}

}  // namespace

void DiagSetSink(DiagSink sink) {
  std::lock_guard lock(SinkMutex());
  Sink() = std::move(sink);
}

void DiagSetThreadTag(std::string tag) {
  // Must come before the new tag is stored, so that a held fragment goes out under the tag it was
  // written with.
  FinishPendingLines();
  Lines().tag = std::move(tag);
}

DiagThreadTag::DiagThreadTag(std::string tag) : previous_(Lines().tag) { DiagSetThreadTag(std::move(tag)); }

DiagThreadTag::~DiagThreadTag() { DiagSetThreadTag(std::move(previous_)); }

}  // namespace vx

void DiagOut(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = vx::FormatV(format, args);
  va_end(args);
  vx::Emit(vx::DiagStream::Out, text);
}

void DiagErr(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = vx::FormatV(format, args);
  va_end(args);
  vx::Emit(vx::DiagStream::Err, text);
}
