// Linked into every GoogleTest program: the programs a test starts (vxprog, the window)
// record every job in the user's data folder; in tests that folder is one of the build
// tree. A test that looks at the records sets a folder of its own.
#include "support/TestEnv.h"

namespace {
#ifndef _WIN32
const bool kDataHomeSet = (vxtest::SetEnv("XDG_DATA_HOME", VX_TEST_DATA_HOME), true);
#endif
// Nor in a station's shared folders of the machine running the tests: set and empty, none.
const bool kNoStationFolders =
    (vxtest::SetEnv("VXPROG_STATION_RECORDS", ""), vxtest::SetEnv("VXPROG_STATION_SETTINGS", ""), true);
}  // namespace
