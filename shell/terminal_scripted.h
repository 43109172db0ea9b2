// The terminal of the tests: keys come from a script on the virtual clock, the screen is kept.
#pragma once

#include <cstdint>
#include <deque>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "shell/clock.h"
#include "shell/screen.h"
#include "shell/terminal.h"

namespace qm::shell {

// Thrown when the program waits for a key the script does not hold: the test's journey is over.
class ScriptEnded : public std::exception {
 public:
  const char* what() const noexcept override { return "the key script has ended"; }
};

class ScriptedTerminal final : public Terminal {
 public:
  // A live loop that polls this many times in a row without a key, while no key can still
  // come (none is queued, or the clock stands still), ends the script.
  static constexpr long kMaxEmptyPolls = 1'000'000;

  explicit ScriptedTerminal(VirtualClock& clock) : clock_(clock) {}

  // Each character is one key ("\r" is ENTER, "\b" backspace), available at once.
  void type(std::string_view keys) { type_at(0.0, keys); }
  // Keys that become available when the virtual clock reaches t_s (and the keys before them
  // have been taken).
  void type_at(double t_s, std::string_view keys);
  // One key by its code, such as kKeySpecial + an arrow's code.
  void press(int key) { press_at(0.0, key); }
  void press_at(double t_s, int key) { keys_.push_back({t_s, key}); }

  void show(const Screen& screen) override;
  void bell() override { ++bells_; }
  // Nothing is shown; the last title is kept for the test to read.
  void set_title(std::string_view text) override { title_ = std::string(text); }
  std::optional<int> poll_key() override;
  // Moves the clock on to the next key's time when needed; throws ScriptEnded when none is left.
  int wait_key() override;
  // The next key if its time comes within timeout_s, the clock moved on to it; else the clock
  // moved on by timeout_s. Throws ScriptEnded when no key is left.
  std::optional<int> wait_key_for(double timeout_s) override;

  // The screen as last shown.
  const Screen& screen() const { return shown_; }
  int bells() const { return bells_; }
  const std::string& title() const { return title_; }
  std::uint64_t shows() const { return shows_; }
  // Keys queued and not yet taken.
  std::size_t pending() const { return keys_.size(); }

 private:
  struct Key {
    double at_s;
    int code;
  };

  VirtualClock& clock_;
  std::deque<Key> keys_;
  Screen shown_;
  const Screen* last_source_ = nullptr;
  int bells_ = 0;
  std::string title_;
  std::uint64_t shows_ = 0;
  long empty_polls_ = 0;
  double empty_since_s_ = 0.0;
};

}  // namespace qm::shell
