#include "util/Version.h"

#include "util/Format.h"

namespace vx {

std::string ProgramVersion() {
  return Format("%d.%d.%d.%d", VX_VERSION_MAJOR, VX_VERSION_MINOR, VX_VERSION_PATCH, VX_VERSION_TWEAK);
}

std::string ProductVersion() { return Format("%d.%d%d", VX_VERSION_MAJOR, VX_VERSION_MINOR, VX_VERSION_TWEAK); }

}  // namespace vx
