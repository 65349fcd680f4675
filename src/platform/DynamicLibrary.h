#pragma once
// A shared library loaded at run time, for the vendor and system libraries that a station
// may or may not have (a cable driver, an SQLite): the program starts without them and
// says which one is missing when it is asked for.
#include <memory>
#include <string>

namespace vxplatform {

class DynamicLibrary {
 public:
  // Loads the library by file name (searched where the platform searches) or by path. On
  // Windows a library named by its full path finds the DLLs it needs in its own folder too.
  // Returns null and fills error with the platform's reason when it cannot be loaded.
  static std::unique_ptr<DynamicLibrary> Open(const std::string& name, std::string& error);
  ~DynamicLibrary();
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  // The address of an exported function, or null when the library does not export it.
  void* Symbol(const char* name) const;

  // Symbol cast to the function type the caller declared for it.
  template <typename Fn>
  Fn Function(const char* name) const {
    return reinterpret_cast<Fn>(Symbol(name));
  }

 private:
  explicit DynamicLibrary(void* handle) : handle_(handle) {}
  void* handle_;
};

}  // namespace vxplatform
