/*
 * Converts between time_t and broken-down local or UTC time with the Microsoft runtime's
 * functions, whose localtime_s and gmtime_s take the result pointer first.
 */
#include "platform/Time.h"

namespace vxplatform {

std::tm LocalTime(std::time_t t) {
  std::tm tm{};
  localtime_s(&tm, &t);
  return tm;
}

std::tm UtcTime(std::time_t t) {
  std::tm tm{};
  gmtime_s(&tm, &t);
  return tm;
}

std::time_t TimeOfUtc(std::tm tm) { return _mkgmtime(&tm); }

}  // namespace vxplatform
