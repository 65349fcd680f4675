/*
 * Keeps one disk file open for reading and appending while other processes use it too. Open hands
 * over an object that owns the handle, and the other methods work through that handle until the
 * destructor closes it. Reads and appends carry their own offsets, so no call depends on where an
 * earlier one left the file position. A caller that decides by Size or ReadAt what to append or
 * cut must hold the Lock throughout.
 */
#include "platform/SharedAppendFile.h"

#include <windows.h>

#include "platform/ErrorText.h"
#include "platform/Utf8.h"

namespace vxplatform {
namespace {

HANDLE H(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

std::unique_ptr<SharedAppendFile> SharedAppendFile::Open(const std::string& path, FileInfo* info, int* error) {
  const std::wstring wide = WideFromUtf8(path);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  // A null result with *error at 0 means the path is the wrong kind of thing, which info->type
  // tells; a nonzero *error is a system failure.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    if (info) info->type = FileType::Directory;
    *error = 0;
    return nullptr;
  }
  // Other processes may read, append and delete or rename the file meanwhile, as on Linux.
  HANDLE handle =
      ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    *error = ErrnoOfSystemError(::GetLastError());
    return nullptr;
  }
  LARGE_INTEGER size{};
  if (::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileSizeEx(handle, &size)) {
    if (info) info->type = FileType::Other;
    ::CloseHandle(handle);
    *error = 0;
    return nullptr;
  }
  if (info) {
    info->type = FileType::Regular;
    info->size = static_cast<uint64_t>(size.QuadPart);
  }
  return std::unique_ptr<SharedAppendFile>(new SharedAppendFile(reinterpret_cast<intptr_t>(handle)));
}

SharedAppendFile::~SharedAppendFile() { ::CloseHandle(H(handle_)); }

bool SharedAppendFile::Lock(int* error) {
  // The whole file and beyond: rows appended while the lock is held are covered too.
  OVERLAPPED at{};
  // Without LOCKFILE_FAIL_IMMEDIATELY this waits until the other holder lets go. The lock ends
  // when the handle closes.
  if (::LockFileEx(H(handle_), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &at)) return true;
  *error = ErrnoOfSystemError(::GetLastError());
  return false;
}

bool SharedAppendFile::Size(uint64_t* size, int* error) {
  LARGE_INTEGER value{};
  if (!::GetFileSizeEx(H(handle_), &value)) {
    *error = ErrnoOfSystemError(::GetLastError());
    return false;
  }
  *size = static_cast<uint64_t>(value.QuadPart);
  return true;
}

long long SharedAppendFile::ReadAt(void* buffer, size_t size, uint64_t offset, int* error) {
  OVERLAPPED at{};
  // The 64-bit offset goes in two halves: 0x100000005 becomes Offset 5 and OffsetHigh 1.
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  if (!::ReadFile(H(handle_), buffer, static_cast<DWORD>(size), &got, &at)) {
    // With an explicit offset, reading at or past the end fails with this code; it counts as 0
    // bytes, not an error.
    if (::GetLastError() == ERROR_HANDLE_EOF) return 0;
    *error = ErrnoOfSystemError(::GetLastError());
    return -1;
  }
  return got;
}

long long SharedAppendFile::Append(const void* data, size_t size, int* error) {
  // Offset 0xFFFFFFFF:0xFFFFFFFF writes at the end of the file.
  OVERLAPPED at{};
  at.Offset = MAXDWORD;
  at.OffsetHigh = MAXDWORD;
  DWORD written = 0;
  if (!::WriteFile(H(handle_), data, static_cast<DWORD>(size), &written, &at)) {
    *error = ErrnoOfSystemError(::GetLastError());
    // Bytes written before a failure are still reported, with *error set; -1 means none were.
    return written > 0 ? static_cast<long long>(written) : -1;
  }
  return written;
}

bool SharedAppendFile::Truncate(uint64_t size, int* error) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  if (::SetFileInformationByHandle(H(handle_), FileEndOfFileInfo, &end, sizeof end)) return true;
  *error = ErrnoOfSystemError(::GetLastError());
  return false;
}

bool SharedAppendFile::Sync(int* error) {
  if (::FlushFileBuffers(H(handle_))) return true;
  *error = ErrnoOfSystemError(::GetLastError());
  return false;
}

}  // namespace vxplatform
