#pragma once
// The system's text for an errno value, safe to call from any thread.
#include <string>

namespace vxplatform {

std::string ErrnoText(int error);

}  // namespace vxplatform
