/*
 * Turns status codes and errno into the texts held in a DeviceContext. FP_SetStatus puts the
 * code's fixed text before the caller's detail and hands the code back, so a caller can set the
 * message and return in one statement. Each call overwrites the text before it.
 */
#include "device/FpStatus.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/ErrorText.h"

namespace {

// Indexed by FP_Status, so the order must match the enum from 0 to 17. FP_FAILED has an empty
// text, which leaves its message starting with the blank.
constexpr const char* kStatusTexts[] = {
    "Success",
    "",
    "Low on memory",
    "Write error",
    "Read error",
    "Failed to open file",
    "Bad parameter",
    "NULL parameter",
    "Image is not compatible with chip,",
    "Invalid image file",
    "Unsupported chip",
    "Aborted",
    "Verification failed",
    "Invalid transport",
    "Communication failure",
    "Bootloader doesn't support",
    "Could not select flash device",
    "Code protection prevents",
};

}  // namespace

const char* FP_StatusText(int code) {
  if (code < 0 || code >= static_cast<int>(std::size(kStatusTexts))) return "Unknown";
  return kStatusTexts[code];
}

int FP_SetStatus(DeviceContext* context, int code, const char* format, ...) {
  // The code still comes back without a context; only the message is lost.
  if (!context) return code;
  char* text = context->szStatusText;
  int used = std::snprintf(text, FP_STATUS_TEXT_SIZE, "%s ", FP_StatusText(code));
  if (used < 0) used = 0;
  // snprintf returns the length it wanted, not what fitted, so this check keeps the write position
  // and the remaining size inside the buffer.
  if (static_cast<size_t>(used) < FP_STATUS_TEXT_SIZE - 1 && format) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(text + used, FP_STATUS_TEXT_SIZE - static_cast<size_t>(used), format, args);
    va_end(args);
  }
  return code;
}

const char* FP_SystemErrorText(DeviceContext* context) {
  // Read first, since the calls below may change errno.
  const int error = errno;
  const std::string message = error ? vxplatform::ErrnoText(error) : std::string();
  std::snprintf(context->szSystemErrorText, FP_STATUS_TEXT_SIZE, "%s", message.c_str());
  return context->szSystemErrorText;
}
