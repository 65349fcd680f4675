/*
 * Returns the platform's SQLite table, unless VXPROG_TEST_NO_SQLITE is set and not empty; then
 * null with the reason.
 */
#include "records/SqliteApi.h"

#include <cstdlib>

namespace vxrecords {

const SqliteApi* LoadSqlite(std::string* why) {
  const char* disabled = std::getenv("VXPROG_TEST_NO_SQLITE");
  if (disabled != nullptr && disabled[0] != '\0') {
    *why = "disabled by VXPROG_TEST_NO_SQLITE";
    return nullptr;
  }
  return PlatformSqlite(why);
}

}  // namespace vxrecords
