#include "platform/File.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, which defines their types.
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <cerrno>
#include <cwctype>
#include <initializer_list>
#include <iterator>
#include <vector>

#include "platform/ErrorText.h"
#include "platform/Utf8.h"

namespace vxplatform {
namespace {

// The null device under the names Windows gives it ("NUL", "nul", "\\.\NUL").
bool IsNullDeviceName(const std::wstring& path) {
  std::wstring name = path;
  if (name.rfind(L"\\\\.\\", 0) == 0) name = name.substr(4);
  if (name.size() != 3) return false;
  return std::towupper(name[0]) == L'N' && std::towupper(name[1]) == L'U' && std::towupper(name[2]) == L'L';
}

FileInfo InfoOf(HANDLE handle, const std::wstring& path, bool writable) {
  FileInfo info;
  switch (::GetFileType(handle)) {
    case FILE_TYPE_DISK: {
      BY_HANDLE_FILE_INFORMATION data{};
      if (::GetFileInformationByHandle(handle, &data)) {
        info.type = data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY ? FileType::Directory : FileType::Regular;
        info.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        writable = writable || !(data.dwFileAttributes & FILE_ATTRIBUTE_READONLY);
      }
      break;
    }
    case FILE_TYPE_CHAR:
      info.type = IsNullDeviceName(path) ? FileType::NullDevice : FileType::Device;
      break;
    case FILE_TYPE_PIPE:
      info.type = FileType::Fifo;
      break;
    default:
      break;
  }
  info.writable = writable;
  return info;
}

std::FILE* OpenChecked(const std::string& path, DWORD access, DWORD disposition, bool acceptNull, FileInfo* info,
                       int* error) {
  const std::wstring wide = WideFromUtf8(path);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    if (info) *info = FileInfo{FileType::Directory, 0, 0, false};
    *error = 0;
    return nullptr;
  }
  HANDLE handle = ::CreateFileW(wide.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    *error = ErrnoOfSystemError(::GetLastError());
    return nullptr;
  }
  const FileInfo seen = InfoOf(handle, wide, access != GENERIC_READ);
  if (info) *info = seen;
  if (!(seen.type == FileType::Regular || (acceptNull && seen.type == FileType::NullDevice))) {
    ::CloseHandle(handle);
    *error = 0;
    return nullptr;
  }
  const bool reading = access == GENERIC_READ;
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), reading ? _O_RDONLY : _O_APPEND | _O_WRONLY);
  if (fd < 0) {
    ::CloseHandle(handle);
    *error = EMFILE;
    return nullptr;
  }
  // Binary in both directions: the bytes on disk are the program's bytes, as on Linux.
  std::FILE* file = ::_fdopen(fd, reading ? "rb" : "ab");
  if (!file) {
    *error = errno;
    ::_close(fd);
  }
  return file;
}

// 100-nanosecond steps since 1601 as nanoseconds since 1970.
int64_t NsSince1970(int64_t ticks) { return (ticks - 116444736000000000LL) * 100; }

bool VersionOfHandle(HANDLE handle, FileVersion* version, int* error) {
  BY_HANDLE_FILE_INFORMATION data{};
  FILE_BASIC_INFO basic{};
  if (!::GetFileInformationByHandle(handle, &data) ||
      !::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) {
    *error = ErrnoOfSystemError(::GetLastError());
    return false;
  }
  version->device = data.dwVolumeSerialNumber;
  version->file = (static_cast<uint64_t>(data.nFileIndexHigh) << 32) | data.nFileIndexLow;
  version->size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  version->modifiedNs = NsSince1970(basic.LastWriteTime.QuadPart);
  version->changedNs = NsSince1970(basic.ChangeTime.QuadPart);
  return true;
}

// The account this program runs as, as icacls takes it: DOMAIN\name, or *SID where the name
// holds a character that cmd or PowerShell would read as its own (% $ ` ") or cannot be told.
std::string CurrentAccountForIcacls() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return "%USERNAME%";
  std::vector<unsigned char> buffer(256);
  DWORD needed = 0;
  bool ok = ::GetTokenInformation(token, TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()), &needed);
  if (!ok && needed > buffer.size()) {
    buffer.resize(needed);
    ok = ::GetTokenInformation(token, TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()), &needed);
  }
  ::CloseHandle(token);
  if (!ok) return "%USERNAME%";
  PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  wchar_t name[256] = {};
  wchar_t domain[256] = {};
  DWORD nameSize = static_cast<DWORD>(std::size(name));
  DWORD domainSize = static_cast<DWORD>(std::size(domain));
  SID_NAME_USE use{};
  if (::LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use) && name[0] != L'\0') {
    std::wstring account = domain[0] != L'\0' ? std::wstring(domain) + L"\\" + name : std::wstring(name);
    if (account.find_first_of(L"%$`\"") == std::wstring::npos) return Utf8FromWide(account);
  }
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(sid, &text)) return "%USERNAME%";
  const std::string sidText = "*" + Utf8FromWide(text);
  ::LocalFree(text);
  return sidText;
}

}  // namespace

bool VersionOfOpenFile(std::FILE* file, FileVersion* version, int* error) {
  const intptr_t handle = ::_get_osfhandle(::_fileno(file));
  if (handle == -1) {
    *error = EBADF;
    return false;
  }
  return VersionOfHandle(reinterpret_cast<HANDLE>(handle), version, error);
}

bool VersionOfPath(const std::string& path, FileVersion* version, int* error) {
  // Opened for its attributes only, shared every way: a writer or a rename is not hindered.
  HANDLE handle = ::CreateFileW(WideFromUtf8(path).c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    *error = ErrnoOfSystemError(::GetLastError());
    return false;
  }
  const bool ok = VersionOfHandle(handle, version, error);
  ::CloseHandle(handle);
  return ok;
}

bool StatFile(const std::string& path, FileInfo* info, int* error) {
  const std::wstring wide = WideFromUtf8(path);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) {
    if (IsNullDeviceName(wide)) {
      *info = FileInfo{FileType::NullDevice, 0, 0, true};
      return true;
    }
    *error = ErrnoOfSystemError(::GetLastError());
    return false;
  }
  info->type = data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY ? FileType::Directory : FileType::Regular;
  info->size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  info->mode = 0;
  info->writable = !(data.dwFileAttributes & FILE_ATTRIBUTE_READONLY);
  return true;
}

std::FILE* OpenForReading(const std::string& path, FileInfo* info, int* error) {
  return OpenChecked(path, GENERIC_READ, OPEN_EXISTING, false, info, error);
}

std::FILE* OpenForAppending(const std::string& path, FileInfo* info, int* error) {
  return OpenChecked(path, FILE_APPEND_DATA | SYNCHRONIZE, OPEN_ALWAYS, true, info, error);
}

bool WriteFileSynced(const std::string& path, const void* data, size_t size, unsigned, unsigned, int* error) {
  const std::wstring wide = WideFromUtf8(path);
  HANDLE handle = ::CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    *error = ErrnoOfSystemError(::GetLastError());
    return false;
  }
  const char* bytes = static_cast<const char*>(data);
  bool ok = true;
  for (size_t done = 0; ok && done < size;) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size - done, 1u << 30));
    DWORD written = 0;
    ok = ::WriteFile(handle, bytes + done, chunk, &written, nullptr) && written > 0;
    done += written;
  }
  if (ok) ok = ::FlushFileBuffers(handle);
  const int failure = ok ? 0 : ErrnoOfSystemError(::GetLastError());
  ::CloseHandle(handle);
  if (!ok) {
    *error = failure;
    ::DeleteFileW(wide.c_str());
  }
  return ok;
}

bool RenameOver(const std::string& from, const std::string& to, int* error) {
  if (::MoveFileExW(WideFromUtf8(from).c_str(), WideFromUtf8(to).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return true;
  *error = ErrnoOfSystemError(::GetLastError());
  return false;
}

void RemoveFile(const std::string& path) { ::DeleteFileW(WideFromUtf8(path).c_str()); }

// MoveFileEx with MOVEFILE_WRITE_THROUGH has the rename on disk when it returns.
void SyncFolderOf(const std::string&) {}

bool CanWriteFile(const std::string& path) {
  // Opening for writing is the one true test: the folder's permissions (a program below
  // Program Files) decide as much as the file's read-only attribute.
  HANDLE handle =
      ::CreateFileW(WideFromUtf8(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    errno = ErrnoOfSystemError(::GetLastError());
    return false;
  }
  ::CloseHandle(handle);
  return true;
}

// A new file takes its access from its folder's inheritable entries: a station folder the
// installer opened to the local users stays open for each file made in it.
void ShareWithFolderGroup(const std::string&) {}

bool CanWriteFolder(const std::string& folder) {
  // A file that removes itself when closed: the folder's access rights decide, as they
  // will for the files written there.
  const std::wstring probe = WideFromUtf8(folder) + L"\\.vxprog-write-test-" + std::to_wstring(::GetCurrentProcessId());
  HANDLE handle = ::CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    errno = ErrnoOfSystemError(::GetLastError());
    return false;
  }
  ::CloseHandle(handle);
  return true;
}

// Readable by everyone when the file's access list lets one of the groups that every user
// belongs to read it (or it has no list at all). Deny entries are not weighed against the
// others: a file that needs them to stay private is taken as readable.
bool ReadableByEveryone(const std::string& path) {
  const std::wstring wide = WideFromUtf8(path);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                              &descriptor) != ERROR_SUCCESS)
    return false;
  bool readable = dacl == nullptr;
  for (DWORD i = 0; dacl != nullptr && !readable && i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (!::GetAce(dacl, i, &entry)) continue;
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE || (allowed->Header.AceFlags & INHERIT_ONLY_ACE)) continue;
    if (!(allowed->Mask & (FILE_READ_DATA | GENERIC_READ | GENERIC_ALL))) continue;
    PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    for (WELL_KNOWN_SID_TYPE group : {WinWorldSid, WinAuthenticatedUserSid, WinBuiltinUsersSid, WinInteractiveSid}) {
      if (::IsWellKnownSid(sid, group)) readable = true;
    }
  }
  ::LocalFree(descriptor);
  return readable;
}

std::string MakePrivateAdvice(const std::string& path) {
  // The account is named as it is, not as %USERNAME% (which PowerShell leaves as it is), and
  // each grant is one quoted word, which cmd and PowerShell pass alike. The user keeps full
  // access: the window writes its settings file. The groups that every user belongs to lose
  // their own entries, which removing the inherited ones alone would leave.
  return "icacls \"" + path + "\" /inheritance:r /grant:r \"" + CurrentAccountForIcacls() +
         ":F\" /remove:g *S-1-1-0 *S-1-5-11 *S-1-5-32-545 *S-1-5-4 (a station-wide key: readable by the "
         "Administrators and one group of operators only)";
}

}  // namespace vxplatform
