#include "records/SqliteApi.h"

#include <sqlite3.h>

namespace vxrecords {

// The linked libsqlite3: the table is checked against SQLite's own declarations here.
const SqliteApi* PlatformSqlite(std::string*) {
  static const SqliteApi api = {
      &sqlite3_open_v2,      &sqlite3_close,      &sqlite3_errmsg,      &sqlite3_exec,       &sqlite3_free,
      &sqlite3_busy_timeout, &sqlite3_prepare_v2, &sqlite3_step,        &sqlite3_finalize,   &sqlite3_bind_text,
      &sqlite3_bind_int,     &sqlite3_bind_null,  &sqlite3_column_type, &sqlite3_column_int, &sqlite3_column_text,
      &sqlite3_column_bytes, &sqlite3_changes,    &sqlite3_libversion,
  };
  return &api;
}

}  // namespace vxrecords
