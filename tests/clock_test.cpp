/*
 * Checks that the virtual clock moves only forward and carries its calendar along, and that the
 * steady clock really waits.
 */
#include "shell/clock.h"

#include <gtest/gtest.h>

namespace qm::shell {
namespace {

TEST(VirtualClock, WaitsCostNoRealTimeAndNeverGoBack) {
  VirtualClock clock;
  clock.pause(2.0);
  EXPECT_DOUBLE_EQ(clock.now_s(), 2.0);
  // A deadline already past, 1.0 at time 2.0, returns at once and leaves the time alone.
  clock.sleep_until(1.0);
  EXPECT_DOUBLE_EQ(clock.now_s(), 2.0);
}

TEST(VirtualClock, WallTimeRunsOnAcrossMidnight) {
  VirtualClock clock;
  clock.set_wall_time({2026, 12, 31, 23, 59, 59});
  // Two seconds from 23:59:59 carry through every field.
  clock.advance(2.0);
  const WallTime t = clock.wall_time();
  EXPECT_EQ(t.year, 2027);
  EXPECT_EQ(t.month, 1);
  EXPECT_EQ(t.day, 1);
  EXPECT_EQ(t.hour, 0);
  EXPECT_EQ(t.minute, 0);
  EXPECT_EQ(t.second, 1);
}

TEST(SteadyClock, SleepUntilReachesTheDeadline) {
  SteadyClock clock;
  const double deadline = clock.now_s() + 0.01;
  clock.sleep_until(deadline);
  EXPECT_GE(clock.now_s(), deadline);
}

}  // namespace
}  // namespace qm::shell
