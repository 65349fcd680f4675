// vxprog-win: the operator's window on Windows.
#include <windows.h>

#include <shellapi.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/Utf8.h"
#include "station/Station.h"
#include "station/WindowOptions.h"
#include "ui/win32/MainWindow.h"
#include "ui/win32/StationWindow.h"
#include "util/Version.h"

namespace {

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
  vxstation::WindowOptions options;
  std::string error;
  if (!vxstation::ParseWindowOptions(vxstation::WindowKind::Win32, Arguments(), &options, &error)) {
    Tell("vxprog-win: " + error + "\n", true);
    return 2;
  }
  if (options.help || options.version) {
    Tell(options.version ? "vxprog-win " + vx::ProgramVersion() + " (VX73xxProgramer V" + vx::ProductVersion() + ")\n"
                         : vxstation::WindowUsage(vxstation::WindowKind::Win32),
         false);
    return 0;
  }

  const vxstation::SetupOptions setupOptions = vxstation::WindowSetupOptions(options, "vxprog-win");
  vxstation::Station station;
  const std::optional<vxstation::SetupProblem> problem = station.Open(setupOptions);
  for (const vxstation::SetupNotice& notice : station.TakeNotices())
    Tell("vxprog-win: " + std::string(notice.warning ? "warning: " : "") + notice.text + "\n", true);
  if (problem) {
    Tell("vxprog-win: " + problem->text + "\n", true);
    return problem->kind == vxstation::SetupProblem::Kind::Usage ? 2 : 1;
  }
  if (const std::optional<vxstation::SetupProblem> pin =
          station.ChooseImage(options.expectSha256, options.requireVerified)) {
    Tell("vxprog-win: " + pin->text + "\n", true);
    return 2;
  }
  if (const std::optional<vxstation::SetupProblem> attempts = station.ChooseAttempts(std::nullopt)) {
    Tell("vxprog-win: " + attempts->text + "\n", true);
    return 1;
  }
  station.OpenRecord();

  int result = 0;
  {
    vxwin::CMainWindow window(instance);
    const bool afterRun = !options.screenshotAfterRun.empty();
    window.SetScreenshotPath(afterRun ? options.screenshotAfterRun : options.screenshotFile);
    window.SetScreenshotDeferred(options.autoProgram || afterRun);
    if (!window.Create(showCommand)) {
      Tell("vxprog-win: " + window.Error() + "\n", true);
      return 1;
    }
    vxwin::CStationWindow view(window, station);
    view.Init();
    if (afterRun) view.ScreenshotAfterRun();
    if (!options.firmware.empty()) window.SetFileFieldText(options.firmware);
    if (options.autoProgram) view.AutoProgram();
    result = window.Run();
    if (!window.Error().empty()) Tell("vxprog-win: " + window.Error() + "\n", true);
  }
  // The ports stopped and what the record holds queued stored; a job that did not end when
  // the window closed finishes on its own first. One that outlives that ends with the
  // program, which then does not unwind what the job reports to or uses.
  if (!station.Close()) ::ExitProcess(static_cast<UINT>(result));
  return result;
}
