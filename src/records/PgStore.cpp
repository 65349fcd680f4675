#include "records/PgStore.h"

#include <memory>

#include "records/PgApi.h"
#include "util/Format.h"

namespace vxrecords {

namespace {

std::string Placeholder(int n) { return vx::Format("$%d", n); }

// A result, cleared through the client library that made it.
class Result {
 public:
  Result(const PgApi* pq, pg_result* r) : pq_(pq), r_(r) {}
  ~Result() {
    if (r_) pq_->clear(r_);
  }
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  pg_result* get() const { return r_; }

 private:
  const PgApi* pq_;
  pg_result* r_;
};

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

// Without the client library a URI cannot be parsed: everything between "://" and "@"
// could be a password, and so could a "password" parameter.
std::string RedactUnparsed(const std::string& uri) {
  std::string text = uri;
  const size_t scheme = text.find("://");
  const size_t at = text.find('@');
  if (scheme != std::string::npos && at != std::string::npos && at > scheme)
    text = text.substr(0, scheme + 3) + "***" + text.substr(at);
  const size_t query = text.find('?');
  if (query == std::string::npos) return text;
  std::string out = text.substr(0, query + 1);
  size_t start = query + 1;
  while (start <= text.size()) {
    size_t end = text.find('&', start);
    if (end == std::string::npos) end = text.size();
    const std::string item = text.substr(start, end - start);
    out += item.rfind("password=", 0) == 0 ? "password=***" : item;
    if (end == text.size()) break;
    out += '&';
    start = end + 1;
  }
  return out;
}

}  // namespace

bool PgStore::ClientAvailable(std::string* why) { return LoadPq(why) != nullptr; }

bool PgStore::CheckUri(const std::string& uri, std::string* error) {
  std::string noClient;
  const PgApi* pq = LoadPq(&noClient);
  // Without the client the URI cannot be read: it is taken as it is, and the records are
  // held locally, as for a server that cannot be reached, until a client is there.
  if (!pq) return true;
  char* message = nullptr;
  pq::ConninfoOption* options = pq->conninfoParse(uri.c_str(), &message);
  if (!options) {
    *error = vx::Format("%s cannot be parsed: %s", Redact(uri).c_str(), OneLine(message).c_str());
    if (message) pq->freemem(message);
    return false;
  }
  std::string badPort;
  bool ok = true;
  for (pq::ConninfoOption* o = options; o->keyword && ok; ++o)
    if (std::string(o->keyword) == "port" && o->val) ok = PortsValid(o->val, &badPort);
  pq->conninfoFree(options);
  if (!ok) *error = vx::Format("%s: port \"%s\" is not a number from 1 to 65535", Redact(uri).c_str(), badPort.c_str());
  return ok;
}

std::string PgStore::Redact(const std::string& uri) {
  std::string noClient;
  const PgApi* pq = LoadPq(&noClient);
  if (!pq) return RedactUnparsed(uri);
  char* message = nullptr;
  pq::ConninfoOption* options = pq->conninfoParse(uri.c_str(), &message);
  if (!options) {
    if (message) pq->freemem(message);
    return RedactUnparsed(uri);
  }
  std::string user, host, port, db;
  for (pq::ConninfoOption* o = options; o->keyword; ++o) {
    const std::string key = o->keyword;
    const std::string value = o->val ? o->val : "";
    if (key == "user") user = value;
    if (key == "host") host = value;
    if (key == "port") port = value;
    if (key == "dbname") db = value;
  }
  pq->conninfoFree(options);
  std::string text =
      "postgresql://" + (user.empty() ? "" : user + "@") + host + (port.empty() ? "" : ":" + port) + "/" + db;
  return text;
}

bool PgStore::Connected() const { return conn_ && pq_->status(conn_) == pq::kConnectionOk; }

void PgStore::Disconnect() {
  if (conn_) pq_->finish(conn_);
  conn_ = nullptr;
}

bool PgStore::Exec(const std::string& statement, std::string* error) {
  Result r(pq_, pq_->exec(conn_, statement.c_str()));
  const int status = pq_->resultStatus(r.get());
  if (status == pq::kCommandOk || status == pq::kTuplesOk) return true;
  *error = vx::Format("%s: %s", Describe().c_str(), Trimmed(pq_->errorMessage(conn_)).c_str());
  return false;
}

bool PgStore::Connect(std::string* error, bool* newer) {
  if (newer) *newer = false;
  Disconnect();
  std::string noClient;
  const PgApi* pq = LoadPq(&noClient);
  if (!pq) {
    *error = noClient;
    return false;
  }
  pq_ = pq;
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
  conn_ = pq_->connectdbParams(keys, values, 1);
  if (pq_->status(conn_) != pq::kConnectionOk) {
    *error = vx::Format("%s: %s", Describe().c_str(), Trimmed(pq_->errorMessage(conn_)).c_str());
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
  if (!Connected()) {
    *error = Describe() + ": not connected";
    return false;
  }
  Result r(pq_, pq_->exec(conn_, statement.c_str()));
  if (pq_->resultStatus(r.get()) != pq::kTuplesOk) {
    *error = vx::Format("%s: %s", Describe().c_str(), Trimmed(pq_->errorMessage(conn_)).c_str());
    return false;
  }
  value->clear();
  if (pq_->ntuples(r.get()) > 0 && !pq_->getisnull(r.get(), 0, 0)) *value = pq_->getvalue(r.get(), 0, 0);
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
  Result r(pq_, pq_->execParams(conn_, statement.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                                nullptr, nullptr, 0));
  if (pq_->resultStatus(r.get()) != pq::kCommandOk) {
    *error = vx::Format("%s: %s", Describe().c_str(), Trimmed(pq_->errorMessage(conn_)).c_str());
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
  Result r(pq_, pq_->execParams(conn_, statement.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                                nullptr, nullptr, 0));
  if (pq_->resultStatus(r.get()) != pq::kTuplesOk) {
    *error = vx::Format("%s: %s", Describe().c_str(), Trimmed(pq_->errorMessage(conn_)).c_str());
    return false;
  }
  const int rows = pq_->ntuples(r.get());
  const int columns = sql::ColumnCount();
  for (int i = 0; i < rows; ++i) {
    sql::Row row;
    for (int c = 0; c < columns; ++c)
      row.emplace_back(pq_->getisnull(r.get(), i, c) ? std::nullopt
                                                     : std::optional<std::string>(pq_->getvalue(r.get(), i, c)));
    JobRecord record = sql::RecordOfRow(std::move(row));
    // The statement leaves the image by its file name to MatchesFilter.
    if (MatchesFilter(filter, record)) out->push_back(std::move(record));
  }
  return true;
}

}  // namespace vxrecords
