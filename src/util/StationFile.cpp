#include "util/StationFile.h"

namespace vx {

std::string StationFile(const std::filesystem::path& program, const std::filesystem::path& sourceTree,
                        const std::string& installed, const std::string& inTree) {
  std::error_code ec;
  if (!program.empty() && program.parent_path().filename() == "bin") {
    const std::filesystem::path file = program.parent_path().parent_path() / installed;
    if (std::filesystem::is_regular_file(file, ec)) return file.string();
  }
  if (!sourceTree.empty()) {
    const std::filesystem::path file = sourceTree / inTree;
    if (std::filesystem::is_regular_file(file, ec)) return file.string();
  }
  return inTree;
}

std::string StationFile(const std::string& installed, const std::string& inTree) {
  std::error_code ec;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  return StationFile(ec ? std::filesystem::path() : program, VX_SOURCE_DIR, installed, inTree);
}

}  // namespace vx
