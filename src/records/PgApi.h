#pragma once
// The PostgreSQL client calls the line's record makes, called through a table: on Linux the
// table points at the linked libpq; on Windows it is filled at run time from the libpq.dll
// of the PostgreSQL client that the station's administrator installs, so that the program
// starts without it and says what to install when a line's server is asked for. Nothing
// outside the platform files includes libpq's own header.
#include <string>

// Opaque handles, the same names libpq's header gives them.
struct pg_conn;
struct pg_result;

namespace vxrecords {

namespace pq {
// Connection and result states (their values are libpq's stable interface).
constexpr int kConnectionOk = 0;
constexpr int kCommandOk = 1;
constexpr int kTuplesOk = 2;

// One option of a parsed connection string, laid out as libpq's PQconninfoOption.
struct ConninfoOption {
  char* keyword;
  char* envvar;
  char* compiled;
  char* val;
  char* label;
  char* dispchar;
  int dispsize;
};
}  // namespace pq

struct PgApi {
  pq::ConninfoOption* (*conninfoParse)(const char* conninfo, char** errmsg);
  void (*conninfoFree)(pq::ConninfoOption* options);
  void (*freemem)(void* p);
  pg_conn* (*connectdbParams)(const char* const* keywords, const char* const* values, int expandDbname);
  int (*status)(const pg_conn* conn);
  void (*finish)(pg_conn* conn);
  char* (*errorMessage)(const pg_conn* conn);
  pg_result* (*exec)(pg_conn* conn, const char* query);
  pg_result* (*execParams)(pg_conn* conn, const char* command, int nParams, const unsigned int* paramTypes,
                           const char* const* paramValues, const int* paramLengths, const int* paramFormats,
                           int resultFormat);
  int (*resultStatus)(const pg_result* res);
  void (*clear)(pg_result* res);
  int (*ntuples)(const pg_result* res);
  int (*getisnull)(const pg_result* res, int row, int column);
  char* (*getvalue)(const pg_result* res, int row, int column);
  int (*libVersion)();
};

// Where the client library is to be found, from the settings: a file, or a folder that
// holds it; empty for the platform's own places. The linked library of Linux has no use
// for it. A later call with another place is used from the next LoadPq on.
void SetPqLocation(const std::string& where);

// The process's PostgreSQL client, loaded once per place. Null when none can be loaded,
// with the reason and what to install in *why.
const PgApi* LoadPq(std::string* why);

// The platform's part of LoadPq: the linked library, or the DLL looked for at `where`
// (empty: the platform's own places).
const PgApi* PlatformPq(const std::string& where, std::string* why);

}  // namespace vxrecords
