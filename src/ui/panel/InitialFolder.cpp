/*
 * Cuts a file path back to its folder, for example C:\fw\a.bin to C:\fw\.
 */
#include "ui/panel/InitialFolder.h"

std::u16string InitialFolderFor(const std::u16string& text) {
  if (text.size() <= 5) return {};
  for (const char16_t separator : {u'\\', u'/'}) {
    const std::size_t at = text.rfind(separator);
    if (at != std::u16string::npos && at > 3) return text.substr(0, at + 1);
  }
  return text;
}
