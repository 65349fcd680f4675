#include "records/PgStore.h"

#include <libpq-fe.h>

#include <memory>

#include "util/Format.h"

namespace vxrecords {

namespace {

std::string Placeholder(int n) { return vx::Format("$%d", n); }

struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

std::string Trimmed(const char* text) {
  std::string s = text ? text : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// One key to serialise schema changes of stations that start at the same time.
constexpr long long kSchemaLock = 0x76787072;

// The longest a statement, and a wait for a lock, may take on the server.
constexpr int kStatementTimeoutMs = 10000;
constexpr int kLockTimeoutMs = 5000;

}  // namespace

PgStore::PgStore(std::string uri) : uri_(std::move(uri)) {}

PgStore::~PgStore() { Disconnect(); }

namespace {

// libpq's reason on one line: its messages may span several.
std::string OneLine(const char* text) {
  std::string s = text ? text : "";
  for (char& c : s)
    if (c == '\n' || c == '\r') c = ' ';
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// A port list as libpq takes it ("5432" or "5432,5433" for several hosts); empty is the
// default port.
bool PortsValid(const std::string& ports, std::string* bad) {
  size_t start = 0;
  while (start <= ports.size()) {
    const size_t comma = ports.find(',', start);
    const std::string item = ports.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    int port = 0;
    if (!item.empty() && !vx::ParseDecimal(item, 1, 65535, &port)) {
      *bad = item;
      return false;
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return true;
}

}  // namespace

bool PgStore::CheckUri(const std::string& uri, std::string* error) {
  char* message = nullptr;
  PQconninfoOption* options = PQconninfoParse(uri.c_str(), &message);
  if (!options) {
    *error = vx::Format("%s cannot be parsed: %s", Redact(uri).c_str(), OneLine(message).c_str());
    PQfreemem(message);
    return false;
  }
  std::string badPort;
  bool ok = true;
  for (PQconninfoOption* o = options; o->keyword && ok; ++o)
    if (std::string(o->keyword) == "port" && o->val) ok = PortsValid(o->val, &badPort);
  PQconninfoFree(options);
  if (!ok) *error = vx::Format("%s: port \"%s\" is not a number from 1 to 65535", Redact(uri).c_str(), badPort.c_str());
  return ok;
}

std::string PgStore::Redact(const std::string& uri) {
  char* message = nullptr;
  PQconninfoOption* options = PQconninfoParse(uri.c_str(), &message);
  if (!options) {
    PQfreemem(message);
    // Cut what could be a password: everything between "://" and "@".
    const size_t scheme = uri.find("://");
    const size_t at = uri.find('@');
    if (scheme != std::string::npos && at != std::string::npos && at > scheme)
      return uri.substr(0, scheme + 3) + "***" + uri.substr(at);
    return uri;
  }
  std::string user, host, port, db;
  for (PQconninfoOption* o = options; o->keyword; ++o) {
    const std::string key = o->keyword;
    const std::string value = o->val ? o->val : "";
    if (key == "user") user = value;
    if (key == "host") host = value;
    if (key == "port") port = value;
    if (key == "dbname") db = value;
  }
  PQconninfoFree(options);
  std::string text =
      "postgresql://" + (user.empty() ? "" : user + "@") + host + (port.empty() ? "" : ":" + port) + "/" + db;
  return text;
}

bool PgStore::Connected() const { return conn_ && PQstatus(conn_) == CONNECTION_OK; }

void PgStore::Disconnect() {
  if (conn_) PQfinish(conn_);
  conn_ = nullptr;
}

bool PgStore::Exec(const std::string& statement, std::string* error) {
  Result r(PQexec(conn_, statement.c_str()));
  const ExecStatusType status = PQresultStatus(r.get());
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return true;
  *error = vx::Format("%s: %s", Describe().c_str(), Trimmed(PQerrorMessage(conn_)).c_str());
  return false;
}

bool PgStore::Connect(std::string* error, bool* newer) {
  if (newer) *newer = false;
  Disconnect();
  // A server that does not answer must not hold up the caller for long: not when
  // connecting, and not when the network goes away under an open connection (unanswered
  // data and keepalives end it within seconds instead of the system's minutes).
  // A lock held on the table (a report, a maintenance job) or a statement the server
  // cannot finish fails within seconds too: the record stays held locally and is
  // forwarded later, while the station goes on.
  const char* keys[] = {"dbname",           "connect_timeout",
                        "application_name", "keepalives",
                        "keepalives_idle",  "keepalives_interval",
                        "keepalives_count", "tcp_user_timeout",
                        "options",          nullptr};
  const std::string options =
      vx::Format("-c statement_timeout=%d -c lock_timeout=%d", kStatementTimeoutMs, kLockTimeoutMs);
  const char* values[] = {uri_.c_str(), "5", "vxprog", "1", "10", "3", "3", "15000", options.c_str(), nullptr};
  conn_ = PQconnectdbParams(keys, values, 1);
  if (PQstatus(conn_) != CONNECTION_OK) {
    *error = vx::Format("%s: %s", Describe().c_str(), Trimmed(PQerrorMessage(conn_)).c_str());
    Disconnect();
    return false;
  }
  std::string ignored;
  auto fail = [&] {
    Exec("ROLLBACK", &ignored);
    Disconnect();
    return false;
  };
  if (!Exec("SET client_min_messages = warning", error) || !Exec("BEGIN", error)) return fail();
  if (!Exec(vx::Format("SELECT pg_advisory_xact_lock(%lld)", kSchemaLock), error) ||
      !Exec("CREATE TABLE IF NOT EXISTS vxprog_schema (version INTEGER NOT NULL)", error))
    return fail();
  std::string text;
  if (!Scalar("SELECT max(version) FROM vxprog_schema", &text, error)) return fail();
  const int version = text.empty() ? 0 : std::atoi(text.c_str());
  if (version > sql::SCHEMA_VERSION) {
    *error = vx::Format(
        "%s has record schema version %d, written by a newer vxprog; this vxprog knows versions up to %d: "
        "update this station's program",
        Describe().c_str(), version, sql::SCHEMA_VERSION);
    if (newer) *newer = true;
    return fail();
  }
  const auto& steps = sql::Migrations();
  for (int v = version; v < sql::SCHEMA_VERSION; ++v)
    for (const std::string& statement : steps[static_cast<size_t>(v)])
      if (!Exec(statement, error)) return fail();
  if (version < sql::SCHEMA_VERSION &&
      (!Exec("DELETE FROM vxprog_schema", error) ||
       !Exec(vx::Format("INSERT INTO vxprog_schema (version) VALUES (%d)", sql::SCHEMA_VERSION), error)))
    return fail();
  if (!Exec("COMMIT", error)) return fail();
  return true;
}

bool PgStore::Scalar(const std::string& statement, std::string* value, std::string* error) {
  Result r(PQexec(conn_, statement.c_str()));
  if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) {
    *error = vx::Format("%s: %s", Describe().c_str(), Trimmed(PQerrorMessage(conn_)).c_str());
    return false;
  }
  value->clear();
  if (PQntuples(r.get()) > 0 && !PQgetisnull(r.get(), 0, 0)) *value = PQgetvalue(r.get(), 0, 0);
  return true;
}

bool PgStore::Put(const JobRecord& record, std::string* error) {
  if (!Connected()) {
    *error = Describe() + ": not connected";
    return false;
  }
  static const std::string statement = sql::UpsertStatement(&Placeholder);
  const sql::Row params = sql::Params(record);
  std::vector<const char*> values;
  for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
  Result r(PQexecParams(conn_, statement.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                        nullptr, 0));
  if (PQresultStatus(r.get()) != PGRES_COMMAND_OK) {
    *error = vx::Format("%s: %s", Describe().c_str(), Trimmed(PQerrorMessage(conn_)).c_str());
    return false;
  }
  return true;
}

bool PgStore::Query(const HistoryFilter& filter, std::vector<JobRecord>* out, std::string* error) {
  if (!Connected()) {
    *error = Describe() + ": not connected";
    return false;
  }
  std::vector<std::string> params;
  const std::string statement = sql::QueryStatement(filter, &Placeholder, &params);
  std::vector<const char*> values;
  for (const std::string& p : params) values.push_back(p.c_str());
  Result r(PQexecParams(conn_, statement.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                        nullptr, 0));
  if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) {
    *error = vx::Format("%s: %s", Describe().c_str(), Trimmed(PQerrorMessage(conn_)).c_str());
    return false;
  }
  const int rows = PQntuples(r.get());
  const int columns = sql::ColumnCount();
  for (int i = 0; i < rows; ++i) {
    sql::Row row;
    for (int c = 0; c < columns; ++c)
      row.emplace_back(PQgetisnull(r.get(), i, c) ? std::nullopt
                                                  : std::optional<std::string>(PQgetvalue(r.get(), i, c)));
    out->push_back(sql::RecordOfRow(row));
  }
  return true;
}

}  // namespace vxrecords
