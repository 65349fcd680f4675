#pragma once
#include <map>
#include <memory>
#include <string>

#include "sim/SimBoard.h"

// The older chips (the VX734x and VX735x classes and the oldest VX7322/VX7323) behind a
// simulated cable: their ROM serial bootloader and the programmer extensions that run
// in their RAM. Implement each class as a SimBoard (see SimBoard.h: the base does the
// lines, speeds, frame counting and faults; the model parses its own frames).
namespace vxsim {

// Makes the board for a model name of a board description ("vx7342", "vx7355", ...,
// lower case as the operator typed it) with its options (key=value pairs after the
// colon, e.g. {"mac", "0011223344556677"}; the common fault= options are already taken
// out and applied by the bench, and "mac" is always present: the bench supplies a
// distinct one per cable when the operator gave none). Returns null with a message in
// *error for an unknown model or a bad option.
std::unique_ptr<SimBoard> MakeOlderChipBoard(const std::string& model,
                                             const std::map<std::string, std::string>& options, std::string* error);

// Short help lines on the older models and their options, for BoardDescriptionHelp().
std::string OlderChipBoardHelp();

}  // namespace vxsim
