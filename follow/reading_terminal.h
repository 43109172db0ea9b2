// The measuring instruments' eyes and ears: a terminal that passes every frame and key through to
// the real one, shows each frame to the point reader, tells it of the keys the program takes, and
// while the program waits for a key keeps the readings coming.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "follow/point_reader.h"
#include "link/meter.h"
#include "shell/clock.h"
#include "shell/screen.h"
#include "shell/terminal.h"

namespace qm::follow {

class ReadingTerminal final : public shell::Terminal {
 public:
  ReadingTerminal(shell::Terminal& inner, PointReader& reader, shell::Clock& clock)
      : inner_(inner), reader_(reader), clock_(clock) {}

  // The latest readings go into the window title beside the screen ("qm4620: TP7 75.000179 MHz")
  // whenever they change, and to on_title (when given), on the program's thread.
  std::function<void(const std::string&)> on_title;

  void show(const shell::Screen& screen) override;
  void bell() override { inner_.bell(); }
  void set_title(std::string_view text) override { inner_.set_title(text); }
  std::optional<int> poll_key() override;
  // The readings go on while the program waits (the technician turns a trimmer at an ENTER
  // prompt): the wait wakes when the next is due, and the key ends it as soon as it is typed.
  int wait_key() override;
  std::optional<int> wait_key_for(double timeout_s) override;

 private:
  std::optional<int> taken(std::optional<int> key);
  void tell_title();

  shell::Terminal& inner_;
  PointReader& reader_;
  shell::Clock& clock_;
  std::uint64_t title_told_ = 0;
};

}  // namespace qm::follow
