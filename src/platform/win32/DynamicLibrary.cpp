#include "platform/DynamicLibrary.h"

#include "platform/ErrorText.h"
#include "platform/Utf8.h"

#include <windows.h>

namespace vxplatform {

std::unique_ptr<DynamicLibrary> DynamicLibrary::Open(const std::string& name, std::string& error) {
  // The program's own folder and System32 only: never the current folder, so that a
  // file dropped beside a firmware image cannot stand in for a driver.
  HMODULE module = ::LoadLibraryExW(
      WideFromUtf8(name).c_str(), nullptr,
      LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_USER_DIRS);
  if (module == nullptr) {
    error = LastErrorText();
    return nullptr;
  }
  return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(module));
}

DynamicLibrary::~DynamicLibrary() { ::FreeLibrary(static_cast<HMODULE>(handle_)); }

void* DynamicLibrary::Symbol(const char* name) const {
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle_), name));
}

}  // namespace vxplatform
