#pragma once

namespace vxcli {

constexpr int EXIT_ALL_OK = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

// The command-line programmer: vxprog list | program FIRMWARE [options].
int VxprogMain(int argc, char** argv);

}  // namespace vxcli
