#include "platform/LockedFile.h"

#include <windows.h>

#include <algorithm>
#include <cstring>

#include "platform/ErrorText.h"
#include "platform/Utf8.h"

namespace vxplatform {

namespace {

HANDLE H(long long handle) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(handle)); }
long long Stored(HANDLE handle) { return static_cast<long long>(reinterpret_cast<intptr_t>(handle)); }

// Other processes may read, write and delete the file meanwhile (a later start taking over
// the file of one that ended).
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool WriteAtStart(HANDLE file, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    DWORD wrote = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size() - done, 1u << 20));
    OVERLAPPED at{};
    const unsigned long long offset = done;
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    if (!::WriteFile(file, text.data() + done, chunk, &wrote, &at) || wrote == 0) return false;
    done += wrote;
  }
  return true;
}

}  // namespace

std::unique_ptr<LockedFile> LockedFile::Open(const std::string& path, bool truncate, std::string& error) {
  HANDLE file = ::CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                              truncate ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = LastErrorText();
    return nullptr;
  }
  return std::unique_ptr<LockedFile>(new LockedFile(Stored(file)));
}

LockedFile::~LockedFile() {
  if (handle_ != Stored(INVALID_HANDLE_VALUE)) ::CloseHandle(H(handle_));
}

bool LockedFile::TryLock() {
  OVERLAPPED whole{};
  return ::LockFileEx(H(handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole);
}

bool LockedFile::Reserve(long long bytes, std::string& error) {
  // The file's end moved out: NTFS allocates the clusters (files are not sparse unless
  // made so) and the new part reads as zeros.
  LARGE_INTEGER end{};
  end.QuadPart = bytes;
  if (!::SetFilePointerEx(H(handle_), end, nullptr, FILE_BEGIN) || !::SetEndOfFile(H(handle_))) {
    error = LastErrorText();
    return false;
  }
  return true;
}

bool LockedFile::Rewrite(const std::string& text, std::string& error) {
  if (!WriteAtStart(H(handle_), text) || !::FlushFileBuffers(H(handle_))) {
    error = LastErrorText();
    return false;
  }
  return true;
}

std::string LockedFile::ReadText() {
  std::string text;
  char buf[8192];
  for (unsigned long long at = 0;;) {
    OVERLAPPED position{};
    position.Offset = static_cast<DWORD>(at);
    position.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD got = 0;
    if (!::ReadFile(H(handle_), buf, sizeof buf, &got, &position) || got == 0) break;
    const char* nul = static_cast<const char*>(std::memchr(buf, '\0', got));
    text.append(buf, nul ? static_cast<size_t>(nul - buf) : static_cast<size_t>(got));
    if (nul) break;
    at += got;
  }
  return text;
}

void LockedFile::RemoveAndClose(const std::string& path) {
  // Windows deletes a file once its last handle closes; the lock goes with the handle.
  ::DeleteFileW(WideFromUtf8(path).c_str());
  ::CloseHandle(H(handle_));
  handle_ = Stored(INVALID_HANDLE_VALUE);
}

}  // namespace vxplatform
