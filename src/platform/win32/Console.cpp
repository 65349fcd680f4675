#include "platform/Console.h"

#include <io.h>
#include <windows.h>

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

namespace vxplatform {
namespace {

// The console behind the stream, or null when it goes to a file, a pipe or the null device.
HANDLE ConsoleOf(std::FILE* stream) {
  const intptr_t os = ::_get_osfhandle(::_fileno(stream));
  if (os == -1) return nullptr;
  HANDLE handle = reinterpret_cast<HANDLE>(os);
  DWORD mode = 0;
  return ::GetConsoleMode(handle, &mode) ? handle : nullptr;
}

}  // namespace

bool IsEscapeTerminal(std::FILE* stream) {
  HANDLE console = ConsoleOf(stream);
  if (!console) return false;
  DWORD mode = 0;
  if (!::GetConsoleMode(console, &mode)) return false;
  if (!(mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) &&
      !::SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING))
    return false;
  // The program's text is UTF-8 (paths, cable names, the bar's characters).
  ::SetConsoleOutputCP(CP_UTF8);
  return true;
}

bool IsInteractive(std::FILE* stream) { return ConsoleOf(stream) != nullptr; }

int TerminalColumns(std::FILE* stream) {
  HANDLE console = ConsoleOf(stream);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!console || !::GetConsoleScreenBufferInfo(console, &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

void IgnoreBrokenPipes() {}

}  // namespace vxplatform
