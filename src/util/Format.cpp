/*
 * Formats text in two passes, one to measure and one to write, and parses bounded decimal numbers.
 */
#include "util/Format.h"

#include <cstdio>
#include <cstdlib>

namespace vx {

std::string FormatV(const char* format, va_list args) {
  va_list copy;
  // Measuring uses up a va_list, so it works on a copy.
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n <= 0) return {};
  std::string text(static_cast<size_t>(n), '\0');
  std::vsnprintf(text.data(), text.size() + 1, format, args);
  return text;
}

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatV(format, args);
  va_end(args);
  return text;
}

bool ParseDecimal(const std::string& text, int min, int max, int* out) {
  // Nine digits at most, 999999999, fit an int, so atoi cannot overflow.
  if (text.empty() || text.size() > 9) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  const int v = std::atoi(text.c_str());
  if (v < min || v > max) return false;
  *out = v;
  return true;
}

}  // namespace vx
