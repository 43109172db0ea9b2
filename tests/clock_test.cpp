#include "shell/clock.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "shell/fault.h"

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

// The system's sleep, as a test gives it: the answers it gives in turn, then 0.
const int* g_answers = nullptr;
int g_calls = 0;
int scripted_sleep(clockid_t, int, const timespec*, timespec*) {
  const int answer = g_answers[g_calls] < 0 ? 0 : g_answers[g_calls];
  if (g_answers[g_calls] >= 0) ++g_calls;
  return answer;
}

// A sleep the system refuses (clock_nanosleep under a time faker that cannot sleep on the
// monotonic clock gives EINVAL) is a fault with the system's reason; an interrupted one is slept
// again.
TEST(SteadyClock, ASleepTheSystemRefusesIsAFault) {
  const struct {
    std::vector<int> answers;  // ending with -1: from there on the sleep succeeds
    const char* fault;         // nullptr: no fault
    int calls;
  } cases[] = {
      {{EINVAL, -1}, "Invalid argument", 1},
      {{EINTR, EINTR, ENOTSUP, -1}, "Operation not supported", 3},
      {{EINTR, -1}, nullptr, 1},
      {{-1}, nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.calls);
    g_answers = c.answers.data();
    g_calls = 0;
    SteadyClock clock(scripted_sleep);
    if (c.fault) {
      try {
        clock.pause(0.001);
        ADD_FAILURE() << "no fault";
      } catch (const Fault& e) {
        EXPECT_STREQ(e.what(), c.fault);
        EXPECT_EQ(e.where(), "clock_nanosleep on the monotonic clock");
      }
    } else {
      EXPECT_NO_THROW(clock.pause(0.001));
    }
    EXPECT_EQ(g_calls, c.calls);
  }
}

}  // namespace
}  // namespace qm::shell
