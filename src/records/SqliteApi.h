#pragma once
// The SQLite functions the record uses, called through a table: on Linux the table points
// at the linked library; on Windows it is filled at run time from the system's
// winsqlite3.dll, which older Windows versions (and Wine) do not have. Nothing outside
// the platform files includes SQLite's own header.
#include <string>

// Opaque handles, the same names SQLite's header gives them.
struct sqlite3;
struct sqlite3_stmt;

namespace vxrecords {

namespace sqlite {
// Result codes, column types and open flags (their values are SQLite's stable interface).
constexpr int kOk = 0;
constexpr int kRow = 100;
constexpr int kDone = 101;
constexpr int kNull = 5;
constexpr int kOpenReadOnly = 0x00000001;
constexpr int kOpenReadWrite = 0x00000002;
constexpr int kOpenCreate = 0x00000004;
constexpr int kOpenUri = 0x00000040;
constexpr int kOpenNoMutex = 0x00008000;
using Destructor = void (*)(void*);
// SQLite copies a bound text given this destructor.
inline Destructor Transient() { return reinterpret_cast<Destructor>(static_cast<long long>(-1)); }
}  // namespace sqlite

struct SqliteApi {
  int (*open_v2)(const char* filename, sqlite3** db, int flags, const char* vfs);
  int (*close)(sqlite3* db);
  const char* (*errmsg)(sqlite3* db);
  int (*exec)(sqlite3* db, const char* sql, int (*callback)(void*, int, char**, char**), void* arg, char** errmsg);
  void (*free)(void* p);
  int (*busy_timeout)(sqlite3* db, int ms);
  int (*prepare_v2)(sqlite3* db, const char* sql, int bytes, sqlite3_stmt** stmt, const char** tail);
  int (*step)(sqlite3_stmt* stmt);
  int (*finalize)(sqlite3_stmt* stmt);
  int (*bind_text)(sqlite3_stmt* stmt, int index, const char* text, int bytes, sqlite::Destructor destructor);
  int (*bind_int)(sqlite3_stmt* stmt, int index, int value);
  int (*bind_null)(sqlite3_stmt* stmt, int index);
  int (*column_type)(sqlite3_stmt* stmt, int column);
  int (*column_int)(sqlite3_stmt* stmt, int column);
  const unsigned char* (*column_text)(sqlite3_stmt* stmt, int column);
  int (*column_bytes)(sqlite3_stmt* stmt, int column);
  int (*changes)(sqlite3* db);
  const char* (*libversion)();
};

// The process's SQLite, loaded once. Null when none can be loaded (or a test set
// VXPROG_TEST_NO_SQLITE to make the program behave as if none could), with the reason in
// *why.
const SqliteApi* LoadSqlite(std::string* why);

// The platform's part of LoadSqlite: the linked library, or the system's DLL.
const SqliteApi* PlatformSqlite(std::string* why);

}  // namespace vxrecords
