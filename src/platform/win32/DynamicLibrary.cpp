#include "platform/DynamicLibrary.h"

#include "platform/ErrorText.h"
#include "platform/Utf8.h"

#include <windows.h>

#include <filesystem>

namespace vxplatform {

std::unique_ptr<DynamicLibrary> DynamicLibrary::Open(const std::string& name, std::string& error) {
  // The program's own folder and System32 only: never the current folder, so that a
  // file dropped beside a firmware image cannot stand in for a driver. A library named by
  // its full path also finds the DLLs it needs in its own folder (a client library
  // installed with its dependencies in one folder).
  const std::wstring wide = WideFromUtf8(name);
  DWORD flags = LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_USER_DIRS;
  if (std::filesystem::path(wide).is_absolute()) flags |= LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR;
  HMODULE module = ::LoadLibraryExW(wide.c_str(), nullptr, flags);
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
