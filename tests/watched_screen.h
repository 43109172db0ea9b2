// A screen that the bench following it is shown a row at a time, on the virtual clock: what the
// bench's tests share.
#pragma once

#include <string>
#include <string_view>

#include "follow/screen_follower.h"
#include "shell/clock.h"
#include "shell/screen.h"

namespace qm::testing_bench {

// Writes text over the whole row (blanks behind it) and shows the frame to the bench.
inline void show_row(follow::ScreenFollower& bench, shell::Screen& screen, int row,
                     std::string_view text) {
  std::string line(text);
  line.resize(shell::Screen::kCols, ' ');
  screen.locate(row, 1);
  screen.put(line);
  bench.look(screen);
}

// Lets seconds pass and the bench do what is due by then.
inline void wait(follow::ScreenFollower& bench, shell::VirtualClock& clock, double seconds) {
  clock.advance(seconds);
  bench.act();
}

}  // namespace qm::testing_bench
