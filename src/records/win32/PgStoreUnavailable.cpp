#include "records/PgStore.h"

#include "util/Format.h"

// This build has no PostgreSQL client: a line's server is refused when the database
// setting is checked, before any board, and the recorder never reaches a connection.
namespace vxrecords {

namespace {

constexpr const char* kUnsupported = "a line server is not supported on Windows yet";

}  // namespace

PgStore::PgStore(std::string uri) : uri_(std::move(uri)) {}

PgStore::~PgStore() = default;

bool PgStore::CheckUri(const std::string& uri, std::string* error) {
  *error = vx::Format("%s: %s; leave --database out (or name an SQLite file) to keep the records on this station",
                      Redact(uri).c_str(), kUnsupported);
  return false;
}

std::string PgStore::Redact(const std::string& uri) {
  // Without a parser, everything between "://" and "@" could be a password.
  const size_t scheme = uri.find("://");
  const size_t at = uri.find('@');
  if (scheme != std::string::npos && at != std::string::npos && at > scheme)
    return uri.substr(0, scheme + 3) + "***" + uri.substr(at);
  return uri;
}

bool PgStore::Connect(std::string* error, bool* newer) {
  if (newer) *newer = false;
  *error = kUnsupported;
  return false;
}

bool PgStore::Connected() const { return false; }

void PgStore::Disconnect() {}

bool PgStore::Put(const JobRecord&, std::string* error) {
  *error = kUnsupported;
  return false;
}

bool PgStore::Query(const HistoryFilter&, std::vector<JobRecord>*, std::string* error) {
  *error = kUnsupported;
  return false;
}

bool PgStore::Scalar(const std::string&, std::string*, std::string* error) {
  *error = kUnsupported;
  return false;
}

bool PgStore::Exec(const std::string&, std::string* error) {
  *error = kUnsupported;
  return false;
}

}  // namespace vxrecords
