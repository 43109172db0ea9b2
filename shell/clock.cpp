// The clocks: real monotonic time for runs, virtual time for tests.
#include "shell/clock.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <string>

#include "shell/end_signal.h"
#include "shell/fault.h"

namespace qm::shell {

namespace {

WallTime from_tm(const std::tm& tm) {
  return WallTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

// The system call's error number as the fault's text, the call as where it happened.
[[noreturn]] void clock_fault(int error, const char* call) {
  throw Fault(std::strerror(error), std::string(call) + " on the monotonic clock");
}

}  // namespace

double SteadyClock::now_s() const {
  timespec ts{};
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) clock_fault(errno, "clock_gettime");
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// While an end signal can come, the wait watches for it too and ends with EndSignal. A poll may
// overshoot by a thousandth of its time-out, so a long wait first aims a little short. The last
// few milliseconds (the whole of the tty port's wait for a place in the transmit queue, one a
// byte) are slept without the end signal's pipe, which is cheaper: a signal still cuts that sleep
// short, and one that comes just before it begins is seen when it ends, at most kShortSleep_s late.
void SteadyClock::sleep_until(double deadline_s) {
  constexpr double kShortSleep_s = 0.01;
  check_end_signal();
  if (!(deadline_s > 0.0) || !std::isfinite(deadline_s)) return;
  while (end_signal_fd() >= 0) {
    const double left_s = deadline_s - now_s();
    if (left_s <= 0.0) return;
    if (left_s <= kShortSleep_s) break;
    if (poll_or_end(nullptr, 0, left_s - left_s / 500) < 0 && errno != EINTR) {
      clock_fault(errno, "ppoll");
    }
  }
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(deadline_s);
  // Rounded up, so that the clock has reached the deadline when the sleep ends.
  ts.tv_nsec = static_cast<long>(std::ceil((deadline_s - static_cast<double>(ts.tv_sec)) * 1e9));
  if (ts.tv_nsec >= 1000000000L) {
    ++ts.tv_sec;
    ts.tv_nsec = 0;
  }
  for (;;) {
    const int error = sleep_(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
    if (error == 0) break;
    if (error != EINTR) clock_fault(error, "clock_nanosleep");
    check_end_signal();
  }
  check_end_signal();
}

WallTime SteadyClock::wall_time() const {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return from_tm(tm);
}

void VirtualClock::sleep_until(double deadline_s) {
  check_end_signal();
  if (deadline_s > now_s_) now_s_ = deadline_s;
}

// The virtual wall clock runs on from the time it was set, by the virtual seconds elapsed.
WallTime VirtualClock::wall_time() const {
  std::tm tm{};
  tm.tm_year = wall_base_.year - 1900;
  tm.tm_mon = wall_base_.month - 1;
  tm.tm_mday = wall_base_.day;
  tm.tm_hour = wall_base_.hour;
  tm.tm_min = wall_base_.minute;
  tm.tm_sec = wall_base_.second + static_cast<int>(now_s_ - wall_set_at_s_);
  tm.tm_isdst = 0;
  std::time_t t = timegm(&tm);
  std::tm out{};
  gmtime_r(&t, &out);
  return from_tm(out);
}

}  // namespace qm::shell
