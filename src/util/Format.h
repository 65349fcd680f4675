#pragma once
#include <cstdarg>
#include <string>

#include "platform/PrintfFormat.h"

namespace vx {

// printf-style formatting into a string of whatever length the text needs.
std::string FormatV(const char* format, va_list args) __attribute__((format(VX_PRINTF, 1, 0)));
std::string Format(const char* format, ...) __attribute__((format(VX_PRINTF, 1, 2)));

// A decimal number of an option's value: digits only, within [min, max]. False otherwise,
// and *out is left as it was.
bool ParseDecimal(const std::string& text, int min, int max, int* out);

}  // namespace vx
