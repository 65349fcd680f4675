#include "sim/OlderChipBoard.h"

namespace vxsim {

std::unique_ptr<SimBoard> MakeOlderChipBoard(const std::string& model,
                                             const std::map<std::string, std::string>& options, std::string* error) {
  (void)model;
  (void)options;
  if (error) *error = "older chips are not simulated yet";
  return nullptr;
}

std::string OlderChipBoardHelp() { return ""; }

}  // namespace vxsim
