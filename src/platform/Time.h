#pragma once
// Broken-down time of a time_t, safe to call from any thread.
#include <ctime>

namespace vxplatform {

std::tm LocalTime(std::time_t t);
std::tm UtcTime(std::time_t t);

}  // namespace vxplatform
