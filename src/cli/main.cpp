#include <string>
#include <vector>

#include "cli/Vxprog.h"
#include "platform/Arguments.h"

int main(int argc, char** argv) {
  // Arguments in UTF-8 on every platform (file names included).
  std::vector<std::string> arguments = vxplatform::Utf8Arguments(argc, argv);
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  return vxcli::VxprogMain(argc, pointers.data());
}
