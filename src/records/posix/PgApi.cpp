#include "records/PgApi.h"

#include <libpq-fe.h>

#include <cstddef>

namespace vxrecords {

namespace {

// libpq's option record and ours must be the same bytes, since libpq fills the array.
static_assert(sizeof(pq::ConninfoOption) == sizeof(PQconninfoOption));
static_assert(offsetof(pq::ConninfoOption, keyword) == offsetof(PQconninfoOption, keyword));
static_assert(offsetof(pq::ConninfoOption, val) == offsetof(PQconninfoOption, val));
static_assert(offsetof(pq::ConninfoOption, dispsize) == offsetof(PQconninfoOption, dispsize));
static_assert(CONNECTION_OK == pq::kConnectionOk && PGRES_COMMAND_OK == pq::kCommandOk &&
              PGRES_TUPLES_OK == pq::kTuplesOk);

// The calls whose declared types differ from the table's (libpq's enums and its option
// type), passed through unchanged.
pq::ConninfoOption* ConninfoParse(const char* conninfo, char** errmsg) {
  return reinterpret_cast<pq::ConninfoOption*>(PQconninfoParse(conninfo, errmsg));
}
void ConninfoFree(pq::ConninfoOption* options) { PQconninfoFree(reinterpret_cast<PQconninfoOption*>(options)); }
int Status(const pg_conn* conn) { return PQstatus(conn); }
int ResultStatus(const pg_result* res) { return PQresultStatus(res); }

}  // namespace

// The linked libpq: the table is checked against libpq's own declarations here.
const PgApi* PlatformPq(const std::string&, std::string*) {
  static const PgApi api = {
      &ConninfoParse, &ConninfoFree,   &PQfreemem,   &PQconnectdbParams, &Status,
      &PQfinish,      &PQerrorMessage, &PQexec,      &PQexecParams,      &ResultStatus,
      &PQclear,       &PQntuples,      &PQgetisnull, &PQgetvalue,        &PQlibVersion,
  };
  return &api;
}

}  // namespace vxrecords
