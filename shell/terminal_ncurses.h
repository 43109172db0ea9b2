// The terminal of real runs: the 80x25 model drawn with ncurses, keys from the keyboard.
#pragma once

#include <signal.h>

#include <array>
#include <cstdint>
#include <cwchar>
#include <deque>
#include <optional>
#include <stdexcept>
#include <thread>

#include "shell/screen.h"
#include "shell/terminal.h"

// ncurses' SCREEN, kept out of this header so that curses' macros stay in the .cpp.
struct screen;

namespace qm::shell {

// Puts the terminal back as it was before the program started (saved line settings, keypad
// off, cursor shown, below the last screen). Async-signal-safe: only tcsetattr and write, on
// data prepared in advance. Does nothing when no NcursesTerminal is open.
void ncurses_emergency_restore();

// A terminal the program cannot draw its screens on (no cursor addressing, such as TERM=dumb),
// refused before anything is written to it.
struct TerminalRefused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class NcursesTerminal final : public Terminal {
 public:
  // Takes over the terminal on stdin/stdout; throws TerminalRefused for a terminal without
  // cursor addressing, std::runtime_error when they are not a terminal that ncurses can drive.
  NcursesTerminal();
  ~NcursesTerminal() override;
  NcursesTerminal(const NcursesTerminal&) = delete;
  NcursesTerminal& operator=(const NcursesTerminal&) = delete;

  // Gives the terminal back, the last screen left standing and the cursor on the row below
  // its last text. Called by the destructor; a second call does nothing.
  void close();

  void show(const Screen& screen) override;
  void bell() override;
  // With the terminfo's status line (tsl, fsl) when it is a window title, else the xterm form
  // (OSC 0) where terminfo says the terminal takes it (XT); the title before is put back at the
  // end where the terminal keeps it (xterm's title stack).
  void set_title(std::string_view text) override;
  std::optional<int> poll_key() override;
  int wait_key() override;
  // A negative time-out waits for the key.
  std::optional<int> wait_key_for(double timeout_s) override;

 private:
  // A key from ncurses, or nothing. A resize is handled here (the screen redrawn, or the
  // size notice shown until the terminal is large enough), so it never comes out as a key.
  // Waiting, timeout_s at most when it is not negative.
  std::optional<int> read_key(bool wait, double timeout_s = -1.0);
  // ENTER 13, backspace 8, other keys without a character kKeySpecial and above; typed
  // characters as their code page 437 byte.
  static int map_key(int status, unsigned int ch);
  // A key's status and character from ncurses, or ERR: none waiting, or a signal came in while
  // waiting (the caller looks at the resize or stop and asks again). Waits only when given the
  // signal mask to wait with; throws std::runtime_error when the terminal has gone.
  int next_wch(wint_t& ch, const sigset_t* let_in, double timeout_s = -1.0);
  bool large_enough() const;
  // Blocks with the size notice until the terminal holds 80x25; keys meanwhile are kept.
  void wait_for_size();
  void redraw_all();
  void draw(const Screen& screen);
  // Moves the terminal's cursor from (row, col) to column 1 of the row below.
  void line_end(int row, int col);
  void prepare_emergency_reset();
  // Watches, once an end signal has come, for a write to the terminal that no longer moves.
  void watch_stuck_output();

  ::screen* screen_ = nullptr;
  bool open_ = false;
  bool utf8_ = false;
  Screen last_;
  const Screen* last_source_ = nullptr;
  bool have_last_ = false;
  int failed_reads_ = 0;
  std::array<std::array<std::uint8_t, Screen::kCols>, Screen::kRows> drawn_{};
  bool drawn_valid_ = false;
  // Where the last draw left the terminal's cursor.
  int drawn_row_ = 0;
  int drawn_col_ = 0;
  std::deque<int> pending_;
  bool title_pushed_ = false;
  std::thread watcher_;
  int watcher_stop_[2] = {-1, -1};
};

}  // namespace qm::shell
