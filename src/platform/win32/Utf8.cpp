/*
 * Converts strings between UTF-8 and UTF-16 with the Windows API, in two calls each way: the first
 * has no buffer and returns the size needed, the second fills a string of that size.
 */
#include "platform/Utf8.h"

#include <windows.h>

namespace vxplatform {

std::wstring WideFromUtf8(const std::string& text) {
  // The API reports a length of zero as an error, so empty text never reaches it.
  if (text.empty()) return {};
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  // The source length is passed explicitly, so size counts no terminator and embedded nulls are
  // kept.
  std::wstring wide(static_cast<size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

std::string Utf8FromWide(const std::wstring& text) {
  if (text.empty()) return {};
  const int size =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), size, nullptr, nullptr);
  return narrow;
}

}  // namespace vxplatform
