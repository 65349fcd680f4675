#include "util/StationFile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using vxtest::NativePath;

// An installed program sends the operator to the installed copy; a program in a build
// tree to the source tree's, and with neither there to the name in the tree.
TEST(StationFileTest, InstalledCopyFirstThenTheSourceTree) {
  const fs::path root = fs::temp_directory_path() / ("vxstationfile-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "usr/bin");
  fs::create_directories(root / "usr/share/vxprog/ftdi-eeprom");
  fs::create_directories(root / "src/docs/ftdi-eeprom");
  std::ofstream(root / "usr/share/vxprog/ftdi-eeprom/cbus-io.conf") << "x";
  std::ofstream(root / "src/docs/ftdi-eeprom/cbus-io.conf") << "x";
  const std::string installed = "share/vxprog/ftdi-eeprom/cbus-io.conf";
  const std::string inTree = "docs/ftdi-eeprom/cbus-io.conf";

  EXPECT_EQ(NativePath(vx::StationFile(root / "usr/bin/vxprog", root / "src", installed, inTree)),
            NativePath((root / "usr/share/vxprog/ftdi-eeprom/cbus-io.conf").string()));
  EXPECT_EQ(NativePath(vx::StationFile(root / "build/src/cli/vxprog", root / "src", installed, inTree)),
            NativePath((root / "src/docs/ftdi-eeprom/cbus-io.conf").string()));
  EXPECT_EQ(vx::StationFile(root / "build/src/cli/vxprog", root / "elsewhere", installed, inTree), inTree);
  // This test program runs from the build tree: the source tree's copy.
  EXPECT_EQ(NativePath(vx::StationFile(installed, inTree)), NativePath(std::string(VX_TEST_SOURCE_DIR) + "/" + inTree));
  fs::remove_all(root);
}

}  // namespace
