// The bench's eyes: every frame to the real terminal first, then to the bench.
#include "follow/following_terminal.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qm::follow {

void FollowingTerminal::show(const shell::Screen& screen) {
  inner_.show(screen);
  follower_.look(screen);
  acted();
  tell_lost();
}

std::optional<int> FollowingTerminal::poll_key() {
  follower_.act();
  acted();
  tell_lost();
  return inner_.poll_key();
}

void FollowingTerminal::tell_lost() {
  while (const std::optional<std::string> lost = follower_.take_lost()) {
    inner_.bell();
    inner_.set_title("qm4620: " + *lost + " - its signals are the technician's");
  }
}

int FollowingTerminal::wait_key() {
  return *wait_until(std::numeric_limits<double>::infinity());
}

std::optional<int> FollowingTerminal::wait_key_for(double timeout_s) {
  return wait_until(clock_.now_s() + std::max(0.0, timeout_s));
}

std::optional<int> FollowingTerminal::wait_until(double deadline_s) {
  // What the bench does on this screen first: its generator settings and its hands' turns.
  for (double due_s = follower_.next_due_s(); std::isfinite(due_s);
       due_s = follower_.next_due_s()) {
    if (due_s > deadline_s) {
      clock_.sleep_until(deadline_s);
      return std::nullopt;
    }
    clock_.sleep_until(due_s);
    follower_.act();
    acted();
    tell_lost();
  }
  // Then the generators' time to take it, a part of it at a time up to the deadline.
  while (apply_left_s_ > 0.0) {
    const double part_s = std::clamp(deadline_s - clock_.now_s(), 0.0, apply_left_s_);
    const bool applied = follower_.wait_applied(part_s);
    tell_lost();
    if (applied) break;
    apply_left_s_ -= part_s;
    if (apply_left_s_ > 0.0) return std::nullopt;
  }
  apply_left_s_ = 0.0;
  if (!std::isfinite(deadline_s)) return inner_.wait_key();
  return inner_.wait_key_for(std::max(0.0, deadline_s - clock_.now_s()));
}

}  // namespace qm::follow
