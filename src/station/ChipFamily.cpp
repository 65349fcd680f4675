/*
 * Maps a chip family to fixed texts, treating anything but Vx7395 as older.
 */
#include "station/ChipFamily.h"

namespace vxstation {

const char* FamilyKey(ChipFamily family) { return family == ChipFamily::Vx7395 ? "vx7395" : "older"; }

const char* FamilyTitle(ChipFamily family) { return family == ChipFamily::Vx7395 ? "VX7395" : "older"; }

}  // namespace vxstation
