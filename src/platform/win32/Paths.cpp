#include "platform/Paths.h"

#include <windows.h>
// windows.h first: the shell's header needs its types.
#include <shlobj.h>

#include <string>

#include "platform/Utf8.h"

namespace vxplatform {
namespace {

// The shell's known folder with \vxprog added; where the shell cannot tell (a process
// started without a user profile), the environment variable that names it.
std::string KnownFolder(REFKNOWNFOLDERID id, const wchar_t* variable) {
  PWSTR known = nullptr;
  std::wstring folder;
  if (::SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &known) == S_OK && known) folder = known;
  ::CoTaskMemFree(known);
  if (folder.empty()) {
    wchar_t buffer[MAX_PATH * 4];
    const DWORD n = ::GetEnvironmentVariableW(variable, buffer, static_cast<DWORD>(std::size(buffer)));
    if (n == 0 || n >= std::size(buffer)) return {};
    folder.assign(buffer, n);
  }
  return Utf8FromWide(folder) + "\\vxprog";
}

}  // namespace

std::string ProgramFolder() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) {
      buffer.resize(n);
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  const auto cut = buffer.find_last_of(L"\\/");
  if (cut != std::wstring::npos) buffer.resize(cut);
  return Utf8FromWide(buffer);
}

std::string UserSettingsFolder() { return KnownFolder(FOLDERID_RoamingAppData, L"APPDATA"); }
std::string UserLogFolder() { return KnownFolder(FOLDERID_LocalAppData, L"LOCALAPPDATA"); }
std::string UserDataFolder() { return KnownFolder(FOLDERID_LocalAppData, L"LOCALAPPDATA"); }

std::string StationSettingsFile() {
  const std::string folder = StationDataFolder();
  return folder.empty() ? std::string() : folder + "\\vxprog.ini";
}
std::string StationDataFolder() { return KnownFolder(FOLDERID_ProgramData, L"ProgramData"); }

}  // namespace vxplatform
