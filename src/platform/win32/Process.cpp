/*
 * Answers questions about processes and the machine through short-lived queries: nothing is kept
 * between calls, and a process handle is closed before its function returns. Failures come back as
 * an empty string or false, with no error code.
 */
#include "platform/Process.h"

#include <windows.h>

#include "platform/Utf8.h"

namespace vxplatform {

int CurrentProcessId() { return static_cast<int>(::GetCurrentProcessId()); }

std::string HostName() {
  wchar_t name[256];
  DWORD size = static_cast<DWORD>(sizeof name / sizeof name[0]);
  if (!::GetComputerNameExW(ComputerNameDnsHostname, name, &size)) return {};
  // On success size no longer counts the closing null, so it is the exact length.
  return Utf8FromWide(std::wstring(name, size));
}

bool ProcessExists(int pid) {
  if (pid <= 0) return false;
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  // Being refused access still proves that a process with this id exists.
  if (process == nullptr) return ::GetLastError() == ERROR_ACCESS_DENIED;
  DWORD code = 0;
  const bool running = ::GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
  ::CloseHandle(process);
  return running;
}

std::string ProcessName(int pid) {
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return {};
  wchar_t path[MAX_PATH * 4];
  DWORD size = static_cast<DWORD>(sizeof path / sizeof path[0]);
  std::wstring name;
  if (::QueryFullProcessImageNameW(process, 0, path, &size)) name.assign(path, size);
  ::CloseHandle(process);
  const size_t slash = name.find_last_of(L"\\/");
  if (slash != std::wstring::npos) name.erase(0, slash + 1);
  // A path ending in \vxprog.exe gives "vxprog"; a bare ".exe" is kept whole.
  if (name.size() > 4 && _wcsicmp(name.c_str() + name.size() - 4, L".exe") == 0) name.resize(name.size() - 4);
  return Utf8FromWide(name);
}

}  // namespace vxplatform
