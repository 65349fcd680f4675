#pragma once
// The test process's environment, set and unset the same way on every platform: the
// programs' code reads it with getenv (and on Windows through the system's calls, which
// _putenv_s updates as well).
#include <cstdlib>
#include <string>

namespace vxtest {

inline void SetEnv(const char* name, const std::string& value) {
#ifdef _WIN32
  // Windows keeps no empty variables: an empty value removes it, which the programs'
  // code reads the same way.
  ::_putenv_s(name, value.c_str());
#else
  ::setenv(name, value.c_str(), 1);
#endif
}

inline void UnsetEnv(const char* name) {
#ifdef _WIN32
  ::_putenv_s(name, "");
#else
  ::unsetenv(name);
#endif
}

}  // namespace vxtest
