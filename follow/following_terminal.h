// The bench's eyes: a terminal that passes every frame and key through to the real one and shows
// each frame to the bench on the way.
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
  // A screen that waits for ENTER while the technician still sets the generator (or, on the
  // virtual bench, turns a trimmer) gets his key once he has done so and the generator has it:
  // the wait sleeps on the clock until then, and a key typed meanwhile waits in the inner
  // terminal, taken from it only afterwards.
  int wait_key() override;
  // The same wait, over at timeout_s on the clock: nothing then, even while the bench is still at
  // work (what is due goes on at the next wait, and a key typed stays where it was), so that a
  // terminal outside this one has its say while the bench works.
  std::optional<int> wait_key_for(double timeout_s) override;

 private:
  // The wait of wait_key and wait_key_for, up to deadline_s (+inf: none).
  std::optional<int> wait_until(double deadline_s);
  // What the bench asked of the generators may take them kApplyWait_s from now.
  void acted() { apply_left_s_ = ScreenFollower::kApplyWait_s; }
  // A generator lost is told at once, beside the screen: the bell, and the window's title.
  void tell_lost();

  shell::Terminal& inner_;
  ScreenFollower& follower_;
  shell::Clock& clock_;
  // How long the generators may still take to have what the bench asked of them; 0 once they
  // have it.
  double apply_left_s_ = ScreenFollower::kApplyWait_s;
};

}  // namespace qm::follow
