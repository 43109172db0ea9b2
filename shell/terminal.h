// A terminal backend shows the screen model and delivers keys.
#pragma once

#include <optional>
#include <string_view>

namespace qm::shell {

class Screen;

// Keys: an ordinary key is its character code 0..255 (ENTER 13, backspace 8, ESC 27); a key
// without a character (arrows, function keys) is a value of kKeySpecial or above, which equals
// no character the program looks for.
inline constexpr int kKeyEnter = 13;
inline constexpr int kKeyBackspace = 8;
inline constexpr int kKeySpecial = 0x100;

class Terminal {
 public:
  virtual ~Terminal() = default;
  // Brings the terminal in line with the model (only what changed needs to be written).
  virtual void show(const Screen& screen) = 0;
  // Sounds the bell once.
  virtual void bell() = 0;
  // Puts text (printable ASCII; anything else is dropped) in the terminal window's title, outside
  // the 80x25 console, where the terminal has one; for what the technician must notice at once
  // without a change to the screen. Nothing where there is no title.
  virtual void set_title(std::string_view text) { (void)text; }
  // The oldest waiting key, or nothing; never waits, never echoes.
  virtual std::optional<int> poll_key() = 0;
  // Blocks (without using CPU) until a key is typed and returns it.
  virtual int wait_key() = 0;
  // Blocks until a key is typed or timeout_s has passed on the program's clock; nothing then. A
  // terminal that cannot wait with a time-out waits for the key.
  virtual std::optional<int> wait_key_for(double timeout_s) {
    (void)timeout_s;
    return wait_key();
  }
};

}  // namespace qm::shell
