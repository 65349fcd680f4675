#pragma once
#include <filesystem>
#include <string>

namespace vx {

// Where a file that the package installs is found on this station, for messages that send
// an operator to it: below the installation's prefix (the folder above the running
// program's bin/) when it is there, else the source tree's copy (a program run from its
// build tree), else the tree-relative name. installed is relative to the prefix
// ("share/vxprog/ftdi-eeprom/cbus-io.conf"), inTree to the source tree ("docs/...").
std::string StationFile(const std::string& installed, const std::string& inTree);

// The same for a given program path and source tree.
std::string StationFile(const std::filesystem::path& program, const std::filesystem::path& sourceTree,
                        const std::string& installed, const std::string& inTree);

}  // namespace vx
