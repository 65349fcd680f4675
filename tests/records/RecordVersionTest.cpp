// Built with its own copy of the version (9.8.7.6, see CMakeLists.txt): a record and its
// JSON carry the build's version, never a number written into the record code.
#include <gtest/gtest.h>

#include "records/JobRecord.h"

namespace {

TEST(RecordVersionTest, ARecordCarriesTheBuildsVersion) {
  const vxrecords::JobRecord record;
  EXPECT_EQ(record.programVersion, "9.8.7.6");
  EXPECT_NE(vxrecords::ToJson(record).find("\"program_version\":\"9.8.7.6\""), std::string::npos);
}

}  // namespace
