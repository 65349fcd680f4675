#pragma once
#include <string>
#include <vector>

#include "records/RecordStore.h"

struct pg_conn;

namespace vxrecords {

struct PgApi;

// A line's shared record on a PostgreSQL server, through the client library libpq (see
// PgApi.h: linked on Linux, loaded at run time on Windows). Several stations write into one
// server at the same time; a record is identified by its id, so a record forwarded twice
// is stored once.
class PgStore : public RecordStore {
 public:
  explicit PgStore(std::string uri);
  ~PgStore() override;
  PgStore(const PgStore&) = delete;
  PgStore& operator=(const PgStore&) = delete;

  // True for a database setting that names a server ("postgresql://..." or "postgres://...").
  static bool IsServerUri(const std::string& database) {
    return database.rfind("postgresql://", 0) == 0 || database.rfind("postgres://", 0) == 0;
  }
  // Whether libpq can parse the URI and its ports are numbers from 1 to 65535; false with
  // a message that shows the URI without its password. Without the client library the URI
  // cannot be read and is taken as it is: connecting then fails, and the records are held
  // locally as while a server is away.
  static bool CheckUri(const std::string& uri, std::string* error);
  // The URI without its password, for messages (also when it cannot be parsed).
  static std::string Redact(const std::string& uri);
  // Whether the client library can be used; false with the reason and what to install.
  static bool ClientAvailable(std::string* why);

  // Connects (again) and brings the schema forward; a server whose schema is newer than
  // this program's is refused (*newer is then true). Without the client library it fails
  // with the reason and what to install.
  bool Connect(std::string* error, bool* newer = nullptr);
  bool Connected() const;
  void Disconnect();

  bool Put(const JobRecord& record, std::string* error) override;
  bool Query(const HistoryFilter& filter, std::vector<JobRecord>* out, std::string* error) override;
  std::string Describe() const override { return Redact(uri_); }

  // Runs a statement without parameters (tests and the benchmark count rows with it): the
  // first column of the first row, or empty.
  bool Scalar(const std::string& statement, std::string* value, std::string* error);

 private:
  bool Exec(const std::string& statement, std::string* error);
  std::string uri_;
  const PgApi* pq_ = nullptr;  // the client library of the connection
  pg_conn* conn_ = nullptr;
};

}  // namespace vxrecords
