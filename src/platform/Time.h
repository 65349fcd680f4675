#pragma once
// Broken-down time of a time_t and back, safe to call from any thread.
#include <ctime>

namespace vxplatform {

std::tm LocalTime(std::time_t t);
std::tm UtcTime(std::time_t t);
// The time_t of a broken-down UTC time (the inverse of UtcTime).
std::time_t TimeOfUtc(std::tm tm);

}  // namespace vxplatform
