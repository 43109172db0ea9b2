// The one clock behind every wait: monotonic elapsed time plus the wall-clock date and time.
#pragma once

#include <ctime>

namespace qm::shell {

struct WallTime {
  int year = 2000, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Seconds on a monotonic scale; only differences mean anything, so midnight changes nothing.
  virtual double now_s() const = 0;
  // Blocks until now_s() >= deadline_s (returns at once for a deadline in the past).
  virtual void sleep_until(double deadline_s) = 0;
  virtual WallTime wall_time() const = 0;

  void pause(double seconds) { sleep_until(now_s() + seconds); }
};

// Real time: CLOCK_MONOTONIC, waits with clock_nanosleep on an absolute deadline. A clock the
// system will not read or sleep on is a Fault with the system's reason, never a wait cut short:
// everything timed on it (the line's transmit queue above all) counts on a deadline reached.
class SteadyClock final : public Clock {
 public:
  // The system's sleep, clock_nanosleep by default (a test gives one that fails).
  using Sleep = int (*)(clockid_t, int, const timespec*, timespec*);
  explicit SteadyClock(Sleep sleep = ::clock_nanosleep) : sleep_(sleep) {}
  double now_s() const override;
  void sleep_until(double deadline_s) override;
  WallTime wall_time() const override;

 private:
  Sleep sleep_;
};

// Test time: a wait moves the clock to its deadline and costs no real time. An end signal is
// honoured by its waits as by real ones, so a test can show what a signal at a given byte does.
class VirtualClock final : public Clock {
 public:
  double now_s() const override { return now_s_; }
  void sleep_until(double deadline_s) override;
  WallTime wall_time() const override;
  void advance(double seconds) { sleep_until(now_s_ + seconds); }
  void set_wall_time(const WallTime& t) {
    wall_base_ = t;
    wall_set_at_s_ = now_s_;
  }

 private:
  double now_s_ = 0.0;
  WallTime wall_base_{};
  double wall_set_at_s_ = 0.0;
};

}  // namespace qm::shell
