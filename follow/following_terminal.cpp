// The bench's eyes: every frame to the real terminal first, then to the bench.
#include "follow/following_terminal.h"

#include <cmath>

namespace qm::follow {

void FollowingTerminal::show(const shell::Screen& screen) {
  inner_.show(screen);
  follower_.look(screen);
  tell_lost();
}

std::optional<int> FollowingTerminal::poll_key() {
  follower_.act();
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
  for (double due = follower_.next_due_s(); std::isfinite(due); due = follower_.next_due_s()) {
    clock_.sleep_until(due);
    follower_.act();
  }
  follower_.wait_applied();
  tell_lost();
  return inner_.wait_key();
}

}  // namespace qm::follow
