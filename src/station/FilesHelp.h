#pragma once
#include <string>

namespace vxstation {

// The "Files:" part of a program's --help: the settings file it reads and writes, where
// its diagnostics log goes, and the unlock key file's rule. program is "vxprog" or
// "vxprog-gui" (the log's name).
std::string FilesHelp(const std::string& program);

}  // namespace vxstation
