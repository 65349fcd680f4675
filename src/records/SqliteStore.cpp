#include "records/SqliteStore.h"

#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "util/Format.h"

namespace vxrecords {

namespace {

std::string Placeholder(int) { return "?"; }

struct StatementDeleter {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

std::string CommandOf(int pid) {
  std::ifstream in(vx::Format("/proc/%d/comm", pid));
  std::string name;
  std::getline(in, name);
  return name;
}

// A recording process of this machine that still runs: signal 0 reaches it (or it is not
// ours to signal) and, where /proc tells, it is a vxprog or the same program as this one
// (not another program that was given the number of one that ended).
bool ProcessRuns(int pid) {
  if (pid <= 0 || pid == ::getpid()) return false;
  if (::kill(pid, 0) != 0 && errno != EPERM) return false;
  const std::string name = CommandOf(pid);
  return name.empty() || name.rfind("vxprog", 0) == 0 || name == CommandOf(::getpid());
}

}  // namespace

SqliteStore::~SqliteStore() {
  if (db_) sqlite3_close(db_);
}

std::string SqliteStore::DefaultPath() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  std::string base;
  if (xdg && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !home[0]) return {};
    base = std::string(home) + "/.local/share";
  }
  return base + "/vxprog/production.sqlite";
}

std::string SqliteStore::Error(const char* what) const {
  return vx::Format("record database %s: %s: %s", path_.c_str(), what, db_ ? sqlite3_errmsg(db_) : "not open");
}

bool SqliteStore::Exec(const std::string& statement, std::string* error) {
  char* message = nullptr;
  if (sqlite3_exec(db_, statement.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return true;
  *error = vx::Format("record database %s: %s", path_.c_str(), message ? message : "error");
  sqlite3_free(message);
  return false;
}

bool SqliteStore::Open(const std::string& path, std::string* error) {
  path_ = path;
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (!folder.empty()) std::filesystem::create_directories(folder, ec);
  if (ec) {
    *error = vx::Format("record database %s: cannot create its folder: %s", path.c_str(), ec.message().c_str());
    return false;
  }
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    *error = Error("cannot open");
    return false;
  }
  sqlite3_busy_timeout(db_, 5000);
  // WAL: readers (a history query, another station process on this file) never block the
  // writer; FULL: a committed record survives a power cut.
  if (!Exec("PRAGMA journal_mode = WAL", error) || !Exec("PRAGMA synchronous = FULL", error)) return false;
  if (!Exec("BEGIN IMMEDIATE", error)) return false;
  int version = -1;
  {
    sqlite3_stmt* raw = nullptr;
    sqlite3_prepare_v2(db_, "PRAGMA user_version", -1, &raw, nullptr);
    Statement s(raw);
    if (s && sqlite3_step(s.get()) == SQLITE_ROW) version = sqlite3_column_int(s.get(), 0);
  }
  if (version < 0) {
    *error = Error("not a record database");
    std::string ignored;
    Exec("ROLLBACK", &ignored);
    return false;
  }
  if (version > sql::SCHEMA_VERSION) {
    std::string ignored;
    Exec("ROLLBACK", &ignored);
    *error = vx::Format(
        "record database %s has schema version %d, written by a newer vxprog; this vxprog knows versions up to "
        "%d and leaves the file untouched: use the newer program, or another --database",
        path.c_str(), version, sql::SCHEMA_VERSION);
    return false;
  }
  const auto& steps = sql::Migrations();
  for (int v = version; v < sql::SCHEMA_VERSION; ++v)
    for (const std::string& statement : steps[static_cast<size_t>(v)])
      if (!Exec(statement, error)) {
        std::string ignored;
        Exec("ROLLBACK", &ignored);
        return false;
      }
  if (!Exec(vx::Format("PRAGMA user_version = %d", sql::SCHEMA_VERSION), error) || !Exec("COMMIT", error)) return false;
  return true;
}

bool SqliteStore::Writable(const std::string& path) {
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  return ::access(path.c_str(), W_OK) == 0 && ::access(folder.empty() ? "." : folder.c_str(), W_OK) == 0;
}

bool SqliteStore::OpenReadOnly(const std::string& path, std::string* error) {
  path_ = path;
  std::string uri = "file:";
  for (char c : path) uri += c == '%' ? "%25" : c == '?' ? "%3f" : c == '#' ? "%23" : std::string(1, c);
  // A WAL file is read through its shared-memory file beside it. In a folder this user
  // may not write that file cannot be made; when no writer has left a journal (no -wal
  // file) the database is whole in its main file and is read as immutable.
  std::error_code ec;
  const bool journal = std::filesystem::exists(path + "-wal", ec);
  int version = -1;
  for (const char* mode : {"?mode=ro", "?immutable=1"}) {
    if (std::string(mode) == "?immutable=1" && journal) break;
    if (db_) sqlite3_close(db_);
    db_ = nullptr;
    if (sqlite3_open_v2((uri + mode).c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK)
      continue;
    sqlite3_busy_timeout(db_, 5000);
    sqlite3_stmt* raw = nullptr;
    sqlite3_prepare_v2(db_, "PRAGMA user_version", -1, &raw, nullptr);
    Statement s(raw);
    if (s && sqlite3_step(s.get()) == SQLITE_ROW) {
      version = sqlite3_column_int(s.get(), 0);
      break;
    }
  }
  if (version < 0) {
    *error = Error("cannot open for reading");
    return false;
  }
  if (version != sql::SCHEMA_VERSION) {
    *error = vx::Format(
        "record database %s has schema version %d and this vxprog reads version %d; it cannot bring the file %s "
        "without the right to write it",
        path.c_str(), version, sql::SCHEMA_VERSION, version > sql::SCHEMA_VERSION ? "back" : "forward");
    if (version > sql::SCHEMA_VERSION) *error += " (written by a newer vxprog)";
    return false;
  }
  return true;
}

int SqliteStore::MarkInterrupted(const std::string& station, std::string* error) {
  std::vector<int> pids;
  {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db_, "SELECT DISTINCT pid FROM jobs WHERE state = 'started' AND station = ?", -1, &raw,
                           nullptr) != SQLITE_OK) {
      *error = Error("cannot look for unfinished jobs");
      return -1;
    }
    Statement s(raw);
    sqlite3_bind_text(s.get(), 1, station.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(s.get()) == SQLITE_ROW) pids.push_back(sqlite3_column_int(s.get(), 0));
  }
  int marked = 0;
  for (int pid : pids) {
    if (ProcessRuns(pid)) continue;
    sqlite3_stmt* raw = nullptr;
    sqlite3_prepare_v2(db_,
                       "UPDATE jobs SET state = 'interrupted', result = 'interrupted', revision = revision + 1, "
                       "result_text = 'interrupted: the program ended before the job did' "
                       "WHERE state = 'started' AND station = ? AND pid = ?",
                       -1, &raw, nullptr);
    Statement s(raw);
    sqlite3_bind_text(s.get(), 1, station.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(s.get(), 2, pid);
    if (!s || sqlite3_step(s.get()) != SQLITE_DONE) {
      *error = Error("cannot mark unfinished jobs");
      return -1;
    }
    marked += sqlite3_changes(db_);
  }
  return marked;
}

bool SqliteStore::Put(const JobRecord& record, std::string* error) {
  static const std::string statement = sql::UpsertStatement(&Placeholder);
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db_, statement.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
    *error = Error("cannot write a record");
    return false;
  }
  Statement s(raw);
  const sql::Row params = sql::Params(record);
  for (size_t i = 0; i < params.size(); ++i) {
    const int at = static_cast<int>(i + 1);
    if (params[i])
      sqlite3_bind_text(s.get(), at, params[i]->c_str(), static_cast<int>(params[i]->size()), SQLITE_TRANSIENT);
    else
      sqlite3_bind_null(s.get(), at);
  }
  if (sqlite3_step(s.get()) != SQLITE_DONE) {
    *error = Error("cannot write a record");
    return false;
  }
  return true;
}

namespace {

bool ReadRows(sqlite3* db, const std::string& statement, const std::vector<std::string>& params,
              std::vector<JobRecord>* out, std::string* error, const std::string& path) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, statement.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
    *error = vx::Format("record database %s: %s", path.c_str(), sqlite3_errmsg(db));
    return false;
  }
  Statement s(raw);
  for (size_t i = 0; i < params.size(); ++i)
    sqlite3_bind_text(s.get(), static_cast<int>(i + 1), params[i].c_str(), -1, SQLITE_TRANSIENT);
  int rc;
  const int n = sql::ColumnCount();
  while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
    sql::Row row;
    for (int c = 0; c < n; ++c) {
      if (sqlite3_column_type(s.get(), c) == SQLITE_NULL)
        row.emplace_back(std::nullopt);
      else
        row.emplace_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(s.get(), c)),
                                     static_cast<size_t>(sqlite3_column_bytes(s.get(), c))));
    }
    out->push_back(sql::RecordOfRow(row));
  }
  if (rc != SQLITE_DONE) {
    *error = vx::Format("record database %s: %s", path.c_str(), sqlite3_errmsg(db));
    return false;
  }
  return true;
}

}  // namespace

bool SqliteStore::Query(const HistoryFilter& filter, std::vector<JobRecord>* out, std::string* error) {
  std::vector<std::string> params;
  const std::string statement = sql::QueryStatement(filter, &Placeholder, &params);
  return ReadRows(db_, statement, params, out, error, path_);
}

bool SqliteStore::Unsent(int limit, std::vector<JobRecord>* out, std::string* error) {
  const std::string statement =
      std::string("SELECT ") + sql::Columns() +
      vx::Format(" FROM jobs WHERE sent_revision < revision AND simulated = 0 LIMIT %d", limit);
  return ReadRows(db_, statement, {}, out, error, path_);
}

bool SqliteStore::MarkSent(const std::string& recordId, int revision, std::string* error) {
  sqlite3_stmt* raw = nullptr;
  sqlite3_prepare_v2(db_, "UPDATE jobs SET sent_revision = ? WHERE record_id = ? AND sent_revision < ?", -1, &raw,
                     nullptr);
  Statement s(raw);
  sqlite3_bind_int(s.get(), 1, revision);
  sqlite3_bind_text(s.get(), 2, recordId.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int(s.get(), 3, revision);
  if (!s || sqlite3_step(s.get()) != SQLITE_DONE) {
    *error = Error("cannot note a forwarded record");
    return false;
  }
  return true;
}

int SqliteStore::UnsentCount() {
  sqlite3_stmt* raw = nullptr;
  sqlite3_prepare_v2(db_, "SELECT count(*) FROM jobs WHERE sent_revision < revision AND simulated = 0", -1, &raw,
                     nullptr);
  Statement s(raw);
  if (!s || sqlite3_step(s.get()) != SQLITE_ROW) return -1;
  return sqlite3_column_int(s.get(), 0);
}

}  // namespace vxrecords
