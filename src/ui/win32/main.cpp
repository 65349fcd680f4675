// vxprog-win: the operator's window on Windows.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/Utf8.h"
#include "ui/win32/MainWindow.h"
#include "util/Version.h"

namespace {

constexpr const char* kUsage =
    "usage: vxprog-win [options]\n"
    "  --screenshot FILE  write the window's picture to FILE (PNG) once it is shown, then exit\n"
    "  --version          print the version and exit\n"
    "  --help             print this help and exit\n";

// The arguments in UTF-8, whatever the code page.
std::vector<std::string> Arguments() {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i) args.push_back(vxplatform::Utf8FromWide(wide[i]));
  ::LocalFree(wide);
  return args;
}

// A message for whoever started the program: on its console or standard error where it
// has one, else in a message box.
void Tell(const std::string& text, bool isError) {
  const HANDLE out = ::GetStdHandle(isError ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  DWORD written = 0;
  if (out != nullptr && out != INVALID_HANDLE_VALUE &&
      ::WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr))
    return;
  ::MessageBoxW(nullptr, vxplatform::WideFromUtf8(text).c_str(), L"vxprog-win",
                MB_OK | (isError ? MB_ICONERROR : MB_ICONINFORMATION));
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand) {
  std::string screenshot;
  const std::vector<std::string> args = Arguments();
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      Tell(kUsage, false);
      return 0;
    }
    if (arg == "--version") {
      Tell("vxprog-win " + vx::ProgramVersion() + "\n", false);
      return 0;
    }
    if (arg == "--screenshot" && i + 1 < args.size()) {
      screenshot = args[++i];
      continue;
    }
    Tell(arg == "--screenshot" ? "vxprog-win: --screenshot needs a file name\n"
                               : "vxprog-win: unknown option " + arg + "\n" + kUsage,
         true);
    return 2;
  }

  vxwin::CMainWindow window(instance);
  window.SetScreenshotPath(screenshot);
  if (!window.Create(showCommand)) {
    Tell("vxprog-win: " + window.Error() + "\n", true);
    return 1;
  }
  const int code = window.Run();
  if (!window.Error().empty()) Tell("vxprog-win: " + window.Error() + "\n", true);
  return code;
}
