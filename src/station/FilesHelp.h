#pragma once
#include <string>

namespace vxstation {

// The "Files:" part of a program's --help: the settings file it reads and writes, where
// its diagnostics log goes, and the unlock key file's rule, in the platform's own words.
// program is "vxprog", "vxprog-gui" or "vxprog-win" (the log's name).
std::string FilesHelp(const std::string& program);

// A file in one of the platform's help folders, with its separator: "$XDG_DATA_HOME/vxprog/x".
std::string HelpPath(const char* folder, const std::string& name);

}  // namespace vxstation
