/*
 * Keeps job records in one SQLite file, reached through the function table that LoadSqlite
 * returns. One of the two open methods must succeed before records are read or written: Open
 * creates and migrates the file inside a transaction, while OpenReadOnly accepts the current
 * schema alone. Put stores a record with one upsert; Query and Unsent build a SELECT and share
 * ReadRows to turn its rows into records. The columns revision and sent_revision drive forwarding:
 * a row whose sent_revision is below its revision is waiting, and MarkSent closes that gap.
 */
#include "records/SqliteStore.h"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <iterator>
#include <memory>

#include "platform/File.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Utf8.h"
#include "records/SqliteApi.h"
#include "util/Format.h"

namespace vxrecords {

namespace {

// The parameter's number is ignored because SQLite numbers plain ? marks by their order in the
// text, so values must be bound in that same order.
std::string Placeholder(int) { return "?"; }

// How long opening (and a reader) waits for a lock that another process holds.
constexpr int kOpenWaitMs = 5000;

// Finalizes through the table, so the deleter carries its pointer. A failed prepare leaves the raw
// pointer null, and unique_ptr does not call its deleter for null.
struct StatementDeleter {
  const SqliteApi* api;
  void operator()(sqlite3_stmt* s) const { api->finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

}  // namespace

// A recording process of this machine that still runs and, where the system tells its
// program, is a vxprog or the same program as this one (not another program that was
// given the number of one that ended).
bool RecordingProcessRuns(int pid) {
  const int self = vxplatform::CurrentProcessId();
  // A stored number equal to this process's own counts as not running: the row is taken to come
  // from an earlier process that had the same number.
  if (pid <= 0 || pid == self) return false;
  if (!vxplatform::ProcessExists(pid)) return false;
  const std::string name = vxplatform::ProcessName(pid);
  // An empty name means the system did not tell it; the process then counts as a recorder, so that
  // a job still running is not marked as interrupted.
  return name.empty() || name.rfind("vxprog", 0) == 0 || name == vxplatform::ProcessName(self);
}

// A failed open can leave a handle that still has to be closed. Wherever db_ is set, api_ is set
// too, since both open methods call Load first.
SqliteStore::~SqliteStore() {
  if (db_) api_->close(db_);
}

// The message names path_, so the open methods store the path before they call this.
bool SqliteStore::Load(std::string* error) {
  if (api_) return true;
  std::string why;
  api_ = LoadSqlite(&why);
  if (!api_) *error = vx::Format("record database %s: SQLite is not available (%s)", path_.c_str(), why.c_str());
  return api_ != nullptr;
}

std::string SqliteStore::DefaultPath() {
  const std::string folder = vxplatform::UserDataFolder();
  // Joined with the platform's separator, so that a Windows path reads C:\...\vxprog\production.sqlite.
  return folder.empty() ? std::string() : vxplatform::TextOf(vxplatform::PathOf(folder) / "production.sqlite");
}

// SQLite's errmsg describes the connection's latest call, so this must run before any further call
// on db_, a ROLLBACK included.
std::string SqliteStore::Error(const char* what) const {
  return vx::Format("record database %s: %s: %s", path_.c_str(), what, db_ ? api_->errmsg(db_) : "not open");
}

bool SqliteStore::Exec(const std::string& statement, std::string* error) {
  char* message = nullptr;
  if (api_->exec(db_, statement.c_str(), nullptr, nullptr, &message) == sqlite::kOk) return true;
  *error = vx::Format("record database %s: %s", path_.c_str(), message ? message : "error");
  // SQLite allocated the message, so SQLite's own free releases it, after its text has been copied
  // into *error.
  api_->free(message);
  return false;
}

bool SqliteStore::Open(const std::string& path, std::string* error) {
  path_ = path;
  if (!Load(error)) return false;
  std::error_code ec;
  const std::filesystem::path folder = vxplatform::PathOf(path).parent_path();
  // A bare file name has no parent folder, so there is nothing to create. A folder that already
  // exists leaves ec clear.
  if (!folder.empty()) std::filesystem::create_directories(folder, ec);
  if (ec) {
    *error = vx::Format("record database %s: cannot create its folder: %s", path.c_str(), ec.message().c_str());
    return false;
  }
  if (api_->open_v2(path.c_str(), &db_, sqlite::kOpenReadWrite | sqlite::kOpenCreate | sqlite::kOpenNoMutex, nullptr) !=
      sqlite::kOk) {
    *error = Error("cannot open");
    return false;
  }
  // In a station's shared folder the database stays writable for every operator; its
  // write-ahead log and shared memory take its rights when they are made.
  for (const char* suffix : {"", "-wal", "-shm"}) vxplatform::ShareWithFolderGroup(path + suffix);
  // Set before the first statement, so that the journal switch and BEGIN IMMEDIATE can wait for
  // another process instead of failing at once.
  api_->busy_timeout(db_, kOpenWaitMs);
  // WAL: readers (a history query, another station process on this file) never block the
  // writer; FULL: a committed record survives a power cut.
  if (!Exec("PRAGMA journal_mode = WAL", error) || !Exec("PRAGMA synchronous = FULL", error)) return false;
  // Takes the write lock before the version is read. When two processes open an old file together,
  // the second waits, then reads the version the first one committed and has no steps left to run.
  if (!Exec("BEGIN IMMEDIATE", error)) return false;
  int version = -1;
  {
    // The inner scope finalizes this statement before the transaction is ended below. If the
    // prepare or the step fails, version stays -1.
    sqlite3_stmt* raw = nullptr;
    api_->prepare_v2(db_, "PRAGMA user_version", -1, &raw, nullptr);
    Statement s(raw, {api_});
    if (s && api_->step(s.get()) == sqlite::kRow) version = api_->column_int(s.get(), 0);
  }
  if (version < 0) {
    *error = Error("not a record database");
    // Error was called first because this ROLLBACK replaces the connection's last error; its own
    // message goes to a separate string, so the reason in *error survives.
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
  // steps[v] takes the schema from version v to v + 1. A new file reads as 0 and runs them all;
  // with a SCHEMA_VERSION of 3, a file at version 1 would run steps[1] and steps[2].
  for (int v = version; v < sql::SCHEMA_VERSION; ++v)
    for (const std::string& statement : steps[static_cast<size_t>(v)])
      if (!Exec(statement, error)) {
        std::string ignored;
        Exec("ROLLBACK", &ignored);
        return false;
      }
  // The version number is written in the same transaction as the steps, so a file cannot keep half
  // a migration or a number that does not match its tables.
  if (!Exec(vx::Format("PRAGMA user_version = %d", sql::SCHEMA_VERSION), error) || !Exec("COMMIT", error)) return false;
  return true;
}

bool SqliteStore::OpenReadOnly(const std::string& path, std::string* error) {
  path_ = path;
  if (!Load(error)) return false;
  std::string uri = "file:";
  // These three characters have a meaning in a URI, so they are escaped one at a time:
  // "a#1.sqlite" becomes "file:a%231.sqlite", to which the mode is then added.
  for (char c : path) uri += c == '%' ? "%25" : c == '?' ? "%3f" : c == '#' ? "%23" : std::string(1, c);
  // A WAL file is read through its shared-memory file beside it. In a folder this user
  // may not write, or on a full disk, that file cannot be made; when no writer has left
  // a journal (no -wal file, or an empty one: a writable open that the disk refused) the
  // database is whole in its main file and is read as immutable.
  std::error_code ec;
  const std::filesystem::path wal = vxplatform::PathOf(path + "-wal");
  const bool journal = std::filesystem::exists(wal, ec) && std::filesystem::file_size(wal, ec) != 0 && !ec;
  int version = -1;
  for (const char* mode : {"?mode=ro", "?immutable=1"}) {
    // An immutable open ignores the -wal file and would miss the records in it. Leaving before the
    // close below keeps the first attempt's handle, whose message Error then reports.
    if (std::string(mode) == "?immutable=1" && journal) break;
    // The statement of the previous attempt was finalized at the end of its loop pass; SQLite
    // refuses to close a connection that still has one.
    if (db_) api_->close(db_);
    db_ = nullptr;
    if (api_->open_v2((uri + mode).c_str(), &db_, sqlite::kOpenReadOnly | sqlite::kOpenUri | sqlite::kOpenNoMutex,
                      nullptr) != sqlite::kOk)
      continue;
    api_->busy_timeout(db_, kOpenWaitMs);
    sqlite3_stmt* raw = nullptr;
    api_->prepare_v2(db_, "PRAGMA user_version", -1, &raw, nullptr);
    Statement s(raw, {api_});
    // Opening alone proves little, since SQLite reads the file lazily. Reading the version is the
    // real test of whether this mode works.
    if (s && api_->step(s.get()) == sqlite::kRow) {
      version = api_->column_int(s.get(), 0);
      break;
    }
  }
  if (version < 0) {
    *error = Error("cannot open for reading");
    return false;
  }
  // Either direction is refused, because this connection cannot write and so cannot run the
  // migration steps.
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

// Collects the process numbers first, then updates the rows of each one that no longer runs.
// Started jobs stored under this process's own number are marked too, so call it before this
// process records any. Each UPDATE commits by itself: after a -1, the rows already marked stay
// marked.
int SqliteStore::MarkInterrupted(const std::string& station, std::string* error) {
  std::vector<int> pids;
  {
    sqlite3_stmt* raw = nullptr;
    if (api_->prepare_v2(db_, "SELECT DISTINCT pid FROM jobs WHERE state = 'started' AND station = ?", -1, &raw,
                         nullptr) != sqlite::kOk) {
      *error = Error("cannot look for unfinished jobs");
      return -1;
    }
    Statement s(raw, {api_});
    api_->bind_text(s.get(), 1, station.c_str(), -1, sqlite::Transient());
    while (api_->step(s.get()) == sqlite::kRow) pids.push_back(api_->column_int(s.get(), 0));
  }
  int marked = 0;
  for (int pid : pids) {
    if (RecordingProcessRuns(pid)) continue;
    sqlite3_stmt* raw = nullptr;
    // Raising revision makes a job that was already forwarded unsent again: with both columns at
    // 2, revision becomes 3 and the interrupted result is forwarded as well, unless the board was
    // simulated.
    api_->prepare_v2(db_,
                     "UPDATE jobs SET state = 'interrupted', result = 'interrupted', revision = revision + 1, "
                     "result_text = 'interrupted: the program ended before the job did' "
                     "WHERE state = 'started' AND station = ? AND pid = ?",
                     -1, &raw, nullptr);
    Statement s(raw, {api_});
    api_->bind_text(s.get(), 1, station.c_str(), -1, sqlite::Transient());
    api_->bind_int(s.get(), 2, pid);
    if (!s || api_->step(s.get()) != sqlite::kDone) {
      *error = Error("cannot mark unfinished jobs");
      return -1;
    }
    // One process may have left several started jobs, so the rows changed are added up, not the
    // processes.
    marked += api_->changes(db_);
  }
  return marked;
}

// Replaces the wait set at opening until it is called again. A negative wait becomes 0, which
// makes SQLite report a held lock at once.
void SqliteStore::LimitWait(std::chrono::milliseconds wait) {
  if (db_) api_->busy_timeout(db_, static_cast<int>(std::max<long long>(0, wait.count())));
}

bool SqliteStore::Put(const JobRecord& record, std::string* error) {
  // The text does not depend on the record, so it is built once and kept for later calls.
  static const std::string statement = sql::UpsertStatement(&Placeholder);
  sqlite3_stmt* raw = nullptr;
  if (api_->prepare_v2(db_, statement.c_str(), -1, &raw, nullptr) != sqlite::kOk) {
    *error = Error("cannot write a record");
    return false;
  }
  Statement s(raw, {api_});
  const sql::Row params = sql::Params(record);
  for (size_t i = 0; i < params.size(); ++i) {
    // SQLite counts parameters from 1, the row from 0. A missing value is bound as NULL, which
    // keeps it distinct from an empty text.
    const int at = static_cast<int>(i + 1);
    if (params[i])
      api_->bind_text(s.get(), at, params[i]->c_str(), static_cast<int>(params[i]->size()), sqlite::Transient());
    else
      api_->bind_null(s.get(), at);
  }
  if (api_->step(s.get()) != sqlite::kDone) {
    *error = Error("cannot write a record");
    return false;
  }
  return true;
}

namespace {

// Runs a SELECT whose columns must be those of sql::Columns() in that order, because RecordOfRow
// receives them by position. Records are appended to *out after the last row has been read, so a
// failure midway leaves *out as it was.
bool ReadRows(const SqliteApi* api_, sqlite3* db, const std::string& statement, const std::vector<std::string>& params,
              std::vector<JobRecord>* out, std::string* error, const std::string& path) {
  sqlite3_stmt* raw = nullptr;
  if (api_->prepare_v2(db, statement.c_str(), -1, &raw, nullptr) != sqlite::kOk) {
    *error = vx::Format("record database %s: %s", path.c_str(), api_->errmsg(db));
    return false;
  }
  Statement s(raw, {api_});
  for (size_t i = 0; i < params.size(); ++i)
    api_->bind_text(s.get(), static_cast<int>(i + 1), params[i].c_str(), -1, sqlite::Transient());
  int rc;
  const int n = sql::ColumnCount();
  // The records are gathered in a deque and moved into *out once: a vector growing row by
  // row would move every record again at each growth (many megabytes for a large history).
  std::deque<JobRecord> rows;
  while ((rc = api_->step(s.get())) == sqlite::kRow) {
    sql::Row row;
    row.reserve(static_cast<size_t>(n));
    for (int c = 0; c < n; ++c) {
      // The type is asked before the text is fetched: SQLite returns a null pointer as the text of
      // a NULL, and a std::string cannot be built from that.
      if (api_->column_type(s.get(), c) == sqlite::kNull)
        row.emplace_back(std::nullopt);
      else
        row.emplace_back(std::string(reinterpret_cast<const char*>(api_->column_text(s.get(), c)),
                                     static_cast<size_t>(api_->column_bytes(s.get(), c))));
    }
    rows.push_back(sql::RecordOfRow(std::move(row)));
  }
  // The loop ends at any result other than a row; kDone alone means that the history was read to
  // its end.
  if (rc != sqlite::kDone) {
    *error = vx::Format("record database %s: %s", path.c_str(), api_->errmsg(db));
    return false;
  }
  out->reserve(out->size() + rows.size());
  out->insert(out->end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
  return true;
}

}  // namespace

bool SqliteStore::Query(const HistoryFilter& filter, std::vector<JobRecord>* out, std::string* error) {
  std::vector<std::string> params;
  const std::string statement = sql::QueryStatement(filter, &Placeholder, &params);
  // Records the caller already had in *out lie before this index and are not filtered: with 3 of
  // them, checking starts at the fourth.
  const size_t from = out->size();
  if (!ReadRows(api_, db_, statement, params, out, error, path_)) return false;
  // The statement leaves the image by its file name to MatchesFilter.
  out->erase(std::remove_if(out->begin() + static_cast<std::ptrdiff_t>(from), out->end(),
                            [&](const JobRecord& r) { return !MatchesFilter(filter, r); }),
             out->end());
  return true;
}

bool SqliteStore::Unsent(int limit, std::vector<JobRecord>* out, std::string* error) {
  const std::string statement =
      std::string("SELECT ") + sql::Columns() +
      vx::Format(" FROM jobs WHERE sent_revision < revision AND simulated = 0 LIMIT %d", limit);
  return ReadRows(api_, db_, statement, {}, out, error, path_);
}

// The condition lets sent_revision only grow: a late note for revision 2 after 3 changes nothing
// and still returns true. A record that reached revision 4 while 3 was being forwarded stays
// unsent.
bool SqliteStore::MarkSent(const std::string& recordId, int revision, std::string* error) {
  sqlite3_stmt* raw = nullptr;
  api_->prepare_v2(db_, "UPDATE jobs SET sent_revision = ? WHERE record_id = ? AND sent_revision < ?", -1, &raw,
                   nullptr);
  Statement s(raw, {api_});
  api_->bind_int(s.get(), 1, revision);
  api_->bind_text(s.get(), 2, recordId.c_str(), -1, sqlite::Transient());
  api_->bind_int(s.get(), 3, revision);
  if (!s || api_->step(s.get()) != sqlite::kDone) {
    *error = Error("cannot note a forwarded record");
    return false;
  }
  return true;
}

// False covers a failed read as well as a missing record; *revision is then left untouched.
bool SqliteStore::RevisionOf(const std::string& recordId, int* revision) {
  sqlite3_stmt* raw = nullptr;
  api_->prepare_v2(db_, "SELECT revision FROM jobs WHERE record_id = ?", -1, &raw, nullptr);
  Statement s(raw, {api_});
  if (!s) return false;
  api_->bind_text(s.get(), 1, recordId.c_str(), -1, sqlite::Transient());
  if (api_->step(s.get()) != sqlite::kRow) return false;
  *revision = api_->column_int(s.get(), 0);
  return true;
}

// Uses the same condition as Unsent, so the count covers what repeated calls of it would deliver.
int SqliteStore::UnsentCount() {
  sqlite3_stmt* raw = nullptr;
  api_->prepare_v2(db_, "SELECT count(*) FROM jobs WHERE sent_revision < revision AND simulated = 0", -1, &raw,
                   nullptr);
  Statement s(raw, {api_});
  if (!s || api_->step(s.get()) != sqlite::kRow) return -1;
  return api_->column_int(s.get(), 0);
}

}  // namespace vxrecords
