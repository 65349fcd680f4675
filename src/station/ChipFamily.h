#pragma once

// The two chip families a station programs, as one value everywhere: the request, the
// record, the display and the worker's job choice.
namespace vxstation {

enum class ChipFamily { Older, Vx7395 };

// The family as the record and the report store it: "older" or "vx7395".
const char* FamilyKey(ChipFamily family);
// The family as the operator reads it in a run's heading: "older" or "VX7395".
const char* FamilyTitle(ChipFamily family);

}  // namespace vxstation
