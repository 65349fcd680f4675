#include "platform/Paths.h"

#include <windows.h>

#include <string>

#include "platform/Utf8.h"

namespace vxplatform {
namespace {

// %variable%\vxprog, when the variable names a folder.
std::string KnownFolder(const wchar_t* variable) {
  wchar_t buffer[MAX_PATH * 4];
  const DWORD n = ::GetEnvironmentVariableW(variable, buffer, static_cast<DWORD>(std::size(buffer)));
  if (n == 0 || n >= std::size(buffer)) return {};
  return Utf8FromWide(std::wstring(buffer, n)) + "\\vxprog";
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

std::string UserSettingsFolder() { return KnownFolder(L"APPDATA"); }
std::string UserLogFolder() { return KnownFolder(L"LOCALAPPDATA"); }
std::string UserDataFolder() { return KnownFolder(L"LOCALAPPDATA"); }

}  // namespace vxplatform
