/*
 * Looks for a file first below the installation prefix, then in the source tree, and falls back to
 * the plain relative name.
 */
#include "util/StationFile.h"

#include "platform/Paths.h"
#include "platform/Utf8.h"

namespace vx {

std::string StationFile(const std::filesystem::path& program, const std::filesystem::path& sourceTree,
                        const std::string& installed, const std::string& inTree) {
  // With an error code is_regular_file does not throw; a failed lookup just moves on to the next
  // place.
  std::error_code ec;
  // For /opt/x/bin/vxprog the prefix is /opt/x.
  if (!program.empty() && program.parent_path().filename() == "bin") {
    const std::filesystem::path file = program.parent_path().parent_path() / installed;
    if (std::filesystem::is_regular_file(file, ec)) return vxplatform::TextOf(file);
  }
  if (!sourceTree.empty()) {
    const std::filesystem::path file = sourceTree / inTree;
    if (std::filesystem::is_regular_file(file, ec)) return vxplatform::TextOf(file);
  }
  return inTree;
}

std::string StationFile(const std::string& installed, const std::string& inTree) {
  // Only the program's folder counts; the name below it stands for the program.
  const std::string folder = vxplatform::ProgramFolder();
  // An empty folder gives an empty path, which skips the installed lookup.
  const std::filesystem::path program =
      folder.empty() ? std::filesystem::path() : vxplatform::PathOf(folder) / "vxprog";
  return StationFile(program, VX_SOURCE_DIR, installed, inTree);
}

}  // namespace vx
