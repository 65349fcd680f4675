#pragma once
#include <langinfo.h>
#include <locale.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/ShellRun.h"

// A locale that writes numbers with a decimal comma, as a German desktop does: the system's
// de_DE.UTF-8 when it has one, else one made with localedef (the locales package) into a
// folder of the temporary directory, named to this process and its children by LOCPATH.
// Returns the locale's name, or empty with *why when none can be had.
inline std::string DecimalCommaLocale(std::string* why) {
  static const std::string kName = "de_DE.UTF-8";
  auto usable = [] {
    locale_t l = ::newlocale(LC_ALL_MASK, kName.c_str(), static_cast<locale_t>(0));
    if (!l) return false;
    const bool comma = std::string(::nl_langinfo_l(RADIXCHAR, l)) == ",";
    ::freelocale(l);
    return comma;
  };
  if (usable()) return kName;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("vxprog-test-locales-" + std::to_string(::getuid()));
  // Made before the C library looks there: it remembers a locale it did not find.
  std::error_code ec;
  int status = 0;
  if (!std::filesystem::exists(dir / kName / "LC_NUMERIC", ec)) {
    std::filesystem::create_directories(dir, ec);
    // Made under a name of its own and then renamed: test programs running at once never
    // see half a locale.
    const std::filesystem::path part = dir / ("part-" + std::to_string(::getpid()));
    const std::string cmd = "localedef -i de_DE -f UTF-8 " + shellrun::Quote(part.string()) + " >/dev/null 2>&1";
    status = std::system(cmd.c_str());
    std::filesystem::rename(part, dir / kName, ec);
    std::filesystem::remove_all(part, ec);
  }
  ::setenv("LOCPATH", dir.c_str(), 1);
  if (usable()) return kName;
  ::unsetenv("LOCPATH");
  *why = "no de_DE.UTF-8 locale, and localedef could not make one (status " + std::to_string(status) +
         "; the locales package has it)";
  return {};
}
