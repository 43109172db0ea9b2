// The measuring instruments' eyes and ears: every frame to the point reader (and the title it
// gives) first, then to the real terminal; every key the program takes told to it.
#include "follow/reading_terminal.h"

#include <algorithm>
#include <cmath>

namespace qm::follow {

void ReadingTerminal::show(const shell::Screen& screen) {
  // The title first: a screen naming another point never stands under the last point's reading.
  reader_.look(screen);
  tell_title();
  inner_.show(screen);
}

std::optional<int> ReadingTerminal::poll_key() {
  reader_.waiting();
  reader_.act();
  tell_title();
  return taken(inner_.poll_key());
}

int ReadingTerminal::wait_key() {
  reader_.waiting();
  for (;;) {
    reader_.act();
    tell_title();
    const double due_s = reader_.next_due_s();
    if (!std::isfinite(due_s)) return *taken(inner_.wait_key());
    if (std::optional<int> key = inner_.wait_key_for(std::max(0.0, due_s - clock_.now_s()))) {
      return *taken(key);
    }
  }
}

std::optional<int> ReadingTerminal::wait_key_for(double timeout_s) {
  const double deadline_s = clock_.now_s() + timeout_s;
  reader_.waiting();
  for (;;) {
    reader_.act();
    tell_title();
    const double until_s = std::min(reader_.next_due_s(), deadline_s);
    std::optional<int> key = inner_.wait_key_for(std::max(0.0, until_s - clock_.now_s()));
    if (key || clock_.now_s() >= deadline_s) return taken(key);
  }
}

std::optional<int> ReadingTerminal::taken(std::optional<int> key) {
  if (key) {
    reader_.key_taken(*key);
    tell_title();
  }
  return key;
}

void ReadingTerminal::tell_title() {
  if (reader_.title_version() == title_told_) return;
  title_told_ = reader_.title_version();
  inner_.set_title(reader_.title().empty() ? "qm4620" : "qm4620: " + reader_.title());
  if (on_title) on_title(reader_.title());
}

}  // namespace qm::follow
