#pragma once
#include <functional>
#include <string>
#include <string_view>

#include "platform/PrintfFormat.h"

// The core's diagnostic lines. By default they go to standard output (DiagOut) and
// standard error (DiagErr) as the protocol layers print them; a front end that draws
// its own display can redirect both streams with DiagSetSink.
namespace vx {

enum class DiagStream { Out, Err };

using DiagSink = std::function<void(DiagStream, std::string_view)>;

// Installs a sink for every later diagnostic; an empty function restores the default
// (the process's standard output and standard error). Thread-safe.
void DiagSetSink(DiagSink sink);

// Names the port (and its cable) that this thread works for: every later diagnostic line of
// the thread starts with the tag, so that the log of eight ports at once can be read line by
// line. Fragments are held until their line is complete. An empty tag ends it (a line left
// unfinished is completed first).
void DiagSetThreadTag(std::string tag);

// Sets the thread's tag for one scope and restores the previous one after it.
class DiagThreadTag {
 public:
  explicit DiagThreadTag(std::string tag);
  ~DiagThreadTag();
  DiagThreadTag(const DiagThreadTag&) = delete;
  DiagThreadTag& operator=(const DiagThreadTag&) = delete;

 private:
  std::string previous_;
};

}  // namespace vx

// printf-style diagnostics; a text that comes from outside is an argument, never the format.
void DiagOut(const char* format, ...) __attribute__((format(VX_PRINTF, 1, 2)));
void DiagErr(const char* format, ...) __attribute__((format(VX_PRINTF, 1, 2)));
