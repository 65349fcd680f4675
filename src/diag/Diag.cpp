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

void Emit(DiagStream stream, const std::string& text) {
  std::lock_guard lock(SinkMutex());
  if (Sink()) {
    Sink()(stream, text);
    return;
  }
  std::FILE* f = stream == DiagStream::Out ? stdout : stderr;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fflush(f);
}

}  // namespace

void DiagSetSink(DiagSink sink) {
  std::lock_guard lock(SinkMutex());
  Sink() = std::move(sink);
}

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
