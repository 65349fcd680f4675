#pragma once
#include <string>

// The program's version, from the build's project version (one source for both programs,
// the reports and the package).
namespace vx {

// The full version, e.g. "1.0.0.2".
std::string ProgramVersion();

// The short form the window's title and About box show: major and minor version, the
// build number as the last digit ("1.0.0.2" gives "1.02").
std::string ProductVersion();

}  // namespace vx
