/*
 * Finds libpq.dll at run time, loads it and fills the PgApi table from its exports. PlatformPq is
 * the entry: for a place it has not seen, it calls Load, which asks Find for the file, binds the
 * functions and checks the client's version. The result, success or failure, is kept per place for
 * the life of the process. Errors travel as text in Loaded and reach the caller through *why.
 */
#include "records/PgApi.h"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "platform/DynamicLibrary.h"
#include "platform/Paths.h"
#include "platform/Utf8.h"
#include "util/Format.h"

namespace vxrecords {

namespace {

constexpr const char* kLibrary = "libpq.dll";
// The oldest client that takes every connection option the record gives (tcp_user_timeout).
constexpr int kOldestVersion = 120000;
constexpr const char* kInstall =
    "install the PostgreSQL client for Windows x64 and put its bin folder (libpq.dll with the DLLs beside it) on "
    "the PATH, or name that folder with LibPq= in [Config] of the settings";

// The library keeps the code behind api's pointers in memory, so the two live together. A null
// library marks a failed load, and error then says why.
struct Loaded {
  std::unique_ptr<vxplatform::DynamicLibrary> library;
  PgApi api{};
  std::string error;
};

// The error_code form returns false for a path that is missing or cannot be examined, where the
// other form could throw.
bool IsFile(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(vxplatform::PathOf(path), ec);
}

bool IsFolder(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_directory(vxplatform::PathOf(path), ec);
}

// Trailing separators are dropped first, so "C:\pg\bin\" and "C:\pg\bin" both give
// "C:\pg\bin\libpq.dll".
std::string InFolder(std::string folder) {
  while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
  return folder + "\\" + kLibrary;
}

// The folders of the PATH that are absolute (a relative entry would follow the current
// folder, which may be any folder of firmware files), quotes removed.
std::vector<std::string> PathFolders() {
  std::vector<std::string> folders;
  // Read as wide characters, so that folder names outside the current code page survive the
  // conversion to UTF-8.
  const wchar_t* value = ::_wgetenv(L"PATH");
  if (value == nullptr) return folders;
  const std::string path = vxplatform::Utf8FromWide(value);
  size_t start = 0;
  // Entries run from start to the next semicolon or the end. For C:\a;;bin;"D:\b c" the result is
  // C:\a and D:\b c: the empty entry and the relative bin are dropped.
  while (start <= path.size()) {
    size_t end = path.find(';', start);
    if (end == std::string::npos) end = path.size();
    std::string entry = path.substr(start, end - start);
    // The length check keeps a single quote mark from being taken for a pair, which would make
    // size() - 2 wrap around.
    if (entry.size() >= 2 && entry.front() == '"' && entry.back() == '"') entry = entry.substr(1, entry.size() - 2);
    if (!entry.empty() && vxplatform::PathOf(entry).is_absolute()) folders.push_back(entry);
    start = end + 1;
  }
  return folders;
}

// The file to load, or empty with the reason in *error.
std::string Find(const std::string& where, std::string* error) {
  // A place named in the settings is final: if it is wrong, the search stops with a message and
  // does not fall back to another copy. It may be a folder or the file itself.
  if (!where.empty()) {
    if (!vxplatform::PathOf(where).is_absolute()) {
      *error = vx::Format("LibPq=%s in the settings is not a full path (C:\\...): name the folder of libpq.dll",
                          where.c_str());
      return {};
    }
    const std::string file = IsFolder(where) ? InFolder(where) : where;
    if (!IsFile(file)) {
      *error = vx::Format("%s (LibPq= in the settings) does not exist: %s", file.c_str(), kInstall);
      return {};
    }
    return file;
  }
  // The copy beside the program wins over the PATH, whose folders are then tried in their order.
  const std::string program = vxplatform::ProgramFolder();
  if (!program.empty() && IsFile(InFolder(program))) return InFolder(program);
  for (const std::string& folder : PathFolders())
    if (IsFile(InFolder(folder))) return InFolder(folder);
  *error = vx::Format("%s, the PostgreSQL client library, is neither beside the program nor on the PATH: %s", kLibrary,
                      kInstall);
  return {};
}

// Fn is deduced from the table's field, so each export gets the type declared there. The first
// missing name is the one reported; later calls still fill their slots but keep that message.
template <typename Fn>
void Bind(const vxplatform::DynamicLibrary& library, const std::string& file, const char* name, Fn* slot,
          std::string* error) {
  *slot = library.Function<Fn>(name);
  if (*slot == nullptr && error->empty())
    *error =
        vx::Format("%s does not export %s: it is not the PostgreSQL client library; %s", file.c_str(), name, kInstall);
}

Loaded Load(const std::string& where) {
  Loaded loaded;
  const std::string file = Find(where, &loaded.error);
  if (file.empty()) return loaded;
  std::string reason;
  // Loaded by its full path, so that the DLLs it needs are found in its own folder.
  loaded.library = vxplatform::DynamicLibrary::Open(file, reason);
  if (!loaded.library) {
    loaded.error = vx::Format(
        "%s cannot be loaded (%s): it must be the 64-bit PostgreSQL client's, with the DLLs it needs beside it "
        "(those of the client's bin folder)",
        file.c_str(), reason.c_str());
    return loaded;
  }
  const vxplatform::DynamicLibrary& l = *loaded.library;
  PgApi& a = loaded.api;
  std::string& e = loaded.error;
  Bind(l, file, "PQconninfoParse", &a.conninfoParse, &e);
  Bind(l, file, "PQconninfoFree", &a.conninfoFree, &e);
  Bind(l, file, "PQfreemem", &a.freemem, &e);
  Bind(l, file, "PQconnectdbParams", &a.connectdbParams, &e);
  Bind(l, file, "PQstatus", &a.status, &e);
  Bind(l, file, "PQfinish", &a.finish, &e);
  Bind(l, file, "PQerrorMessage", &a.errorMessage, &e);
  Bind(l, file, "PQexec", &a.exec, &e);
  Bind(l, file, "PQexecParams", &a.execParams, &e);
  Bind(l, file, "PQresultStatus", &a.resultStatus, &e);
  Bind(l, file, "PQclear", &a.clear, &e);
  Bind(l, file, "PQntuples", &a.ntuples, &e);
  Bind(l, file, "PQgetisnull", &a.getisnull, &e);
  Bind(l, file, "PQgetvalue", &a.getvalue, &e);
  Bind(l, file, "PQlibVersion", &a.libVersion, &e);
  // The check for an earlier error comes first because libVersion may be null after a failed Bind.
  // The major version is the number divided by 10000: 110022 is version 11 and refused, 120000
  // passes.
  if (e.empty() && a.libVersion() < kOldestVersion)
    e = vx::Format(
        "%s is the client of PostgreSQL %d; the line's server needs the client of PostgreSQL %d or later: %s",
        file.c_str(), a.libVersion() / 10000, kOldestVersion / 10000, kInstall);
  // Unloading leaves the pointers in api dangling; PlatformPq tests library before it hands out
  // the table.
  if (!e.empty()) loaded.library.reset();
  return loaded;
}

}  // namespace

// The client's libpq.dll, looked for once per place and kept loaded: a connection made
// through it may outlive a change of the place.
const PgApi* PlatformPq(const std::string& where, std::string* why) {
  static std::mutex mutex;
  static std::map<std::string, Loaded> loads;
  // Held during the load as well, so that two threads asking for the same place do not both load
  // it.
  std::lock_guard lock(mutex);
  auto found = loads.find(where);
  // Failures are stored too: a client installed later in the same place is found after a restart
  // of the program.
  if (found == loads.end()) found = loads.emplace(where, Load(where)).first;
  if (!found->second.library) {
    *why = found->second.error;
    return nullptr;
  }
  // The address stays valid while other places are added, since a std::map does not move its
  // elements and nothing is erased here.
  return &found->second.api;
}

}  // namespace vxrecords
