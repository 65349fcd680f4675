/*
 * Copies argv's entries unchanged into strings, argc of them.
 */
#include "platform/Arguments.h"

namespace vxplatform {

std::vector<std::string> Utf8Arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

}  // namespace vxplatform
