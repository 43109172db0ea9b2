// The bench's eyes: a terminal that passes every frame and key through to the real one
// and shows each frame to the bench on the way.
#pragma once

#include <optional>

#include "follow/screen_follower.h"
#include "shell/clock.h"
#include "shell/screen.h"
#include "shell/terminal.h"

namespace qm::follow {

class FollowingTerminal final : public shell::Terminal {
 public:
  FollowingTerminal(shell::Terminal& inner, ScreenFollower& follower, shell::Clock& clock)
      : inner_(inner), follower_(follower), clock_(clock) {}

  void show(const shell::Screen& screen) override;
  void bell() override { inner_.bell(); }
  void set_title(std::string_view text) override { inner_.set_title(text); }
  std::optional<int> poll_key() override;
  // A screen that waits for ENTER while the technician still sets the generator gets his key
  // once he has done so and the generator has it: the wait sleeps on the clock until then, keys
  // typed meanwhile wait.
  int wait_key() override;

 private:
  // A generator lost is told at once, beside the screen: the bell, and the window's title.
  void tell_lost();

  shell::Terminal& inner_;
  ScreenFollower& follower_;
  shell::Clock& clock_;
};

}  // namespace qm::follow
