#include "platform/Paths.h"

#include <windows.h>

#include <cerrno>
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

bool CanWriteFile(const std::string& path) {
  // Opening for writing is the one true test: the folder's permissions (a program below
  // Program Files) decide as much as the file's read-only attribute.
  HANDLE handle =
      ::CreateFileW(WideFromUtf8(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    errno = ::GetLastError() == ERROR_FILE_NOT_FOUND ? ENOENT : EACCES;
    return false;
  }
  ::CloseHandle(handle);
  return true;
}

bool CanWriteFolder(const std::string& folder) {
  // A file that removes itself when closed: the folder's access rights decide, as they
  // will for the files written there.
  const std::wstring probe = WideFromUtf8(folder) + L"\\.vxprog-write-test-" + std::to_wstring(::GetCurrentProcessId());
  HANDLE handle = ::CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    errno = ::GetLastError() == ERROR_PATH_NOT_FOUND ? ENOENT : EACCES;
    return false;
  }
  ::CloseHandle(handle);
  return true;
}

}  // namespace vxplatform
