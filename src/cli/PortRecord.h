#pragma once
#include <string>

#include "device/DeviceContext.h"

namespace vxcli {

// What an ended job did not do or did not prove and its port's line does not already say:
// a verify or EEPROM erase that the chip did not allow, a flash size that was assumed, and
// for a successful job a flash that was not read back. Empty when there is nothing to add.
std::string ProofNotes(const DeviceContext& ctx, bool ok, const std::string& line);

// A port's result text for the summary and the report: the port's line (its success line,
// or its last failure line), the real cause of a failure when the record has one, and the
// notes of ProofNotes in parentheses.
std::string ResultText(const DeviceContext& ctx, bool ok, const std::string& line);

}  // namespace vxcli
