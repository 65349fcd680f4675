#pragma once
#include <string>

#include "device/DeviceContext.h"

namespace vxcli {

// What an ended job did not do or did not prove, from its record: a verify or EEPROM erase
// that the chip did not allow, a flash size that was assumed, and for a successful job a
// flash that was not read back. Joined with "; "; empty when everything was done and proven.
std::string ProofNotes(const DeviceContext& ctx, bool ok);

// A port's result text for the summary and the report: the port's line (its success line,
// or its last failure line), the real cause of a failure when the record has one, and the
// notes of ProofNotes in parentheses.
std::string ResultText(const DeviceContext& ctx, bool ok, const std::string& line);

}  // namespace vxcli
