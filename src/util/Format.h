#pragma once
#include <cstdarg>
#include <string>

namespace vx {

// printf-style formatting into a string of whatever length the text needs.
std::string FormatV(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace vx
