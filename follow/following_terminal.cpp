// The bench's eyes: every frame to the real terminal first, then to the bench.
#include "follow/following_terminal.h"

#include <cmath>

namespace qm::follow {

void FollowingTerminal::show(const shell::Screen& screen) {
  inner_.show(screen);
  follower_.look(screen);
}

std::optional<int> FollowingTerminal::poll_key() {
  follower_.act();
  return inner_.poll_key();
}

int FollowingTerminal::wait_key() {
  for (double due = follower_.next_due_s(); std::isfinite(due); due = follower_.next_due_s()) {
    clock_.sleep_until(due);
    follower_.act();
  }
  follower_.wait_applied();
  return inner_.wait_key();
}

}  // namespace qm::follow
