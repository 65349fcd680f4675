#include "platform/Arguments.h"

#include <windows.h>
// After windows.h, which defines its types.
#include <shellapi.h>

#include "platform/Utf8.h"

namespace vxplatform {

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (!wide || count != argc) {
    // Not the command line that main was given (should not happen): keep main's.
    if (wide) ::LocalFree(wide);
    return std::vector<std::string>(argv, argv + argc);
  }
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(Utf8FromWide(wide[i]));
  ::LocalFree(wide);
  return arguments;
}

}  // namespace vxplatform
