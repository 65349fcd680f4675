#pragma once
// The program's command-line arguments in UTF-8, as the rest of the program takes text.
// On Windows main's argv is in the ANSI code page, which cannot spell every file name, so
// the arguments are taken from the wide command line instead.
#include <string>
#include <vector>

namespace vxplatform {

std::vector<std::string> Utf8Arguments(int argc, char** argv);

}  // namespace vxplatform
