/*
 * Converts between time_t and calendar fields, using the reentrant calls so that threads share no
 * static buffer.
 */
#include "platform/Time.h"

namespace vxplatform {

std::tm LocalTime(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

std::tm UtcTime(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  return tm;
}

std::time_t TimeOfUtc(std::tm tm) { return timegm(&tm); }

}  // namespace vxplatform
