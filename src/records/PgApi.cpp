/*
 * Keeps the client library's configured place behind a mutex and hands a copy to the platform's
 * loader.
 */
#include "records/PgApi.h"

#include <mutex>

namespace vxrecords {

namespace {

std::mutex& LocationMutex() {
  static std::mutex mutex;
  return mutex;
}

std::string& Location() {
  static std::string where;
  return where;
}

}  // namespace

void SetPqLocation(const std::string& where) {
  std::lock_guard lock(LocationMutex());
  Location() = where;
}

const PgApi* LoadPq(std::string* why) {
  std::string where;
  {
    // The lock covers only the copy; PlatformPq runs without it.
    std::lock_guard lock(LocationMutex());
    where = Location();
  }
  return PlatformPq(where, why);
}

}  // namespace vxrecords
