#pragma once
// Files by UTF-8 name, opened the way a file that someone named must be opened: a FIFO
// without a writer or a device never blocks the opener, and only the kinds of file the
// caller accepts are handed back. Errors are errno values (ErrnoText says them).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace vxplatform {

enum class FileType { Regular, Directory, Fifo, Device, NullDevice, Socket, Other };

struct FileInfo {
  FileType type = FileType::Other;
  uint64_t size = 0;
  unsigned mode = 0;      // permission bits where the platform has them, else 0
  bool writable = false;  // this process may write it
};

// One state of one file: which file it is (device and inode, or the volume's serial number
// and the file index) and its size and times, in nanoseconds since 1970 (modified: the
// contents; changed: the contents or the file's own data, a rename, a permission). A file
// written, truncated, touched or replaced by another has another version; clocks with a
// coarse step may leave two close writes the same times, the size and the identity still
// differ for most.
struct FileVersion {
  uint64_t device = 0;
  uint64_t file = 0;
  uint64_t size = 0;
  int64_t modifiedNs = 0;
  int64_t changedNs = 0;
  bool operator==(const FileVersion&) const = default;
};

// The version of an open file (from the file itself, not from its name).
bool VersionOfOpenFile(std::FILE* file, FileVersion* version, int* error);

// The version of the file the path names now.
bool VersionOfPath(const std::string& path, FileVersion* version, int* error);

// What is at path. False with *error when nothing (or nothing reachable) is there.
bool StatFile(const std::string& path, FileInfo* info, int* error);

// Opens an existing regular file for binary reading. Null with *error when it cannot be
// opened; null with *error = 0 and info->type set when it is no regular file.
std::FILE* OpenForReading(const std::string& path, FileInfo* info, int* error);

// Opens a file for appending, created when missing; a regular file or the null device
// only (null with *error = 0 and info->type set otherwise).
std::FILE* OpenForAppending(const std::string& path, FileInfo* info, int* error);

// Writes the bytes into a new file (or over an old one) and syncs them to disk before
// returning. createMode: the permissions it is created with (umask applies); exactMode,
// when not 0: the permissions it gets, whatever the umask. On a failure the file is
// removed again. Windows has no such permissions and ignores both.
bool WriteFileSynced(const std::string& path, const void* data, size_t size, unsigned createMode, unsigned exactMode,
                     int* error);

// Renames from over to, replacing an existing file in one step.
bool RenameOver(const std::string& from, const std::string& to, int* error);

// Removes a file; a missing one is no failure.
void RemoveFile(const std::string& path);

// Syncs the folder of path so that a rename into it is on disk, where the platform can.
void SyncFolderOf(const std::string& path);

// Whether this process may write the existing file at path; errno says why not.
bool CanWriteFile(const std::string& path);

// Whether this process may create files in the existing folder; errno says why not.
bool CanWriteFolder(const std::string& folder);

// A file made in a folder that a group may write (a station's shared record folder) is
// made readable and writable for that group too, whatever the creator's umask, so that the
// next operator of the station can go on writing it. Elsewhere, and on platforms where a
// new file takes its rights from its folder, nothing changes.
void ShareWithFolderGroup(const std::string& path);

// Whether every user of the machine can read the regular file at path (a secret in it is
// none). False when it cannot be told.
bool ReadableByEveryone(const std::string& path);

// How an operator makes the file its owner's alone (the owner may still write it; a
// station-wide key: one group may read it), as a command for a message.
std::string MakePrivateAdvice(const std::string& path);

}  // namespace vxplatform
