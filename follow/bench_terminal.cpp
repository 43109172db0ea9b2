// The bench's eyes: every frame to the real terminal first, then to the bench.
#include "follow/bench_terminal.h"

#include <cmath>

namespace qm::follow {

void BenchTerminal::show(const shell::Screen& screen) {
  inner_.show(screen);
  bench_.look(screen);
}

std::optional<int> BenchTerminal::poll_key() {
  bench_.act();
  return inner_.poll_key();
}

int BenchTerminal::wait_key() {
  for (double due = bench_.next_due_s(); std::isfinite(due); due = bench_.next_due_s()) {
    clock_.sleep_until(due);
    bench_.act();
  }
  bench_.wait_applied();
  return inner_.wait_key();
}

}  // namespace qm::follow
