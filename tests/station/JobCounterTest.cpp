#include "station/JobCounter.h"

#include <gtest/gtest.h>

namespace {

TEST(JobCounterTest, JudgesAJobByItsStartAndItsResult) {
  EXPECT_TRUE(vxstation::JobCounter::JobPassed(0, 0));
  EXPECT_FALSE(vxstation::JobCounter::JobPassed(0, 3));   // the job failed
  EXPECT_FALSE(vxstation::JobCounter::JobPassed(-2, 0));  // refused start: an older result does not count
  EXPECT_FALSE(vxstation::JobCounter::JobPassed(-3, -1));
}

TEST(JobCounterTest, CountsPerPortAndInTotalUntilReset) {
  vxstation::JobCounter counter;
  counter.Count(0, true);
  counter.Count(0, true);
  counter.Count(0, false);
  counter.Count(7, false);
  counter.Count(31, true);  // a port beyond the window's rows, on a station on hubs
  counter.Count(-1, true);  // no port: the total only
  EXPECT_EQ(counter.Text(0), "passed 2, failed 1");
  EXPECT_EQ(counter.Text(7), "passed 0, failed 1");
  EXPECT_EQ(counter.Text(31), "passed 1, failed 0");
  EXPECT_EQ(counter.Text(), "passed 4, failed 2");
  EXPECT_EQ(counter.Passed(30), 0);
  EXPECT_EQ(counter.Passed(32), 0);
  counter.Reset();
  EXPECT_EQ(counter.Text(), "passed 0, failed 0");
  EXPECT_EQ(counter.Failed(0), 0);
}

}  // namespace
