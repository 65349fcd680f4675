#pragma once
#include <functional>
#include <string_view>

// The core's diagnostic lines. By default they go to standard output (DiagOut) and
// standard error (DiagErr) as the protocol layers print them; a front end that draws
// its own display can redirect both streams with DiagSetSink.
namespace vx {

enum class DiagStream { Out, Err };

using DiagSink = std::function<void(DiagStream, std::string_view)>;

// Installs a sink for every later diagnostic; an empty function restores the default
// (the process's standard output and standard error). Thread-safe.
void DiagSetSink(DiagSink sink);

}  // namespace vx

// printf-style diagnostics; a text that comes from outside is an argument, never the format.
void DiagOut(const char* format, ...) __attribute__((format(printf, 1, 2)));
void DiagErr(const char* format, ...) __attribute__((format(printf, 1, 2)));
