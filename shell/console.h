// Console operations every screen is built from: print, fields, line input, keys, pauses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/clock.h"
#include "shell/screen.h"
#include "shell/terminal.h"

namespace qm::shell {

class Console {
 public:
  // A typed line holds at most this many characters; further keys are ignored until ENTER.
  static constexpr std::size_t kMaxLineLength = 255;

  Console(Terminal& terminal, Clock& clock) : terminal_(terminal), clock_(clock) {}

  Screen& screen() { return screen_; }
  const Screen& screen() const { return screen_; }
  Clock& clock() { return clock_; }
  Terminal& terminal() { return terminal_; }

  void cls();
  void locate(int row, int col);
  // Text without a line end: the cursor stays behind it. Every byte is drawn as its glyph,
  // except the character 7, which sounds the bell and takes no column.
  void print(std::string_view text);
  // Text from outside (the receiver's identity bytes): every byte, 7 included, is drawn as its
  // glyph, so nothing the receiver sends can ring the bell or act on the terminal.
  void print_glyphs(std::string_view text);
  // Text with a line end; print_line() alone ends the current line: at column 1 that leaves an
  // empty row, behind text printed without a line end it only ends that line.
  void print_line(std::string_view text = {});
  // Plain number: sign place (blank or "-"), digits, one blank. No line end.
  void print_number(int value);
  // Formatted numeric field (see format_field). No line end.
  void print_field(std::string_view tmpl, double value);
  void blanks(int n);
  // The character 7: sounds the bell, takes no column.
  void bell();

  // Numeric line input: prompt, "? " when question is set, then a typed line (see
  // parse_numeric_line). Repeats, prompt included, after "Redo from start" (or "Overflow" and
  // "Redo from start") until the line is a number.
  std::int16_t input_number(std::string_view prompt, bool question);
  // Text line input: blanks at both ends removed; quote and comma rules; never fails.
  std::string input_text(std::string_view prompt, bool question);
  // Raw line input: the prompt, then the line exactly as typed (no suffix, nothing removed).
  std::string input_raw(std::string_view prompt);
  // The oldest waiting key or nothing; no echo, no wait.
  std::optional<int> key_poll();
  // The next key, waiting (without using CPU) until one is typed; no echo.
  int wait_key();
  // Empty line, then "Press ENTER to continue " as a text line input; the text is dropped.
  void enter_prompt();
  // Waits at least the given seconds on the clock (blocking, measured as elapsed time).
  void pause(double seconds);

  // Shows the model on the terminal; called by every operation that changes the screen and
  // before every wait for a key, poll or pause.
  void flush();

  // While a Hold lives, the terminal is not shown the model; when the last one ends it is shown
  // once. A live reading drawn in several prints (cursor placed, number, bar, line end) thus
  // reaches the terminal as one update: only the cells that changed, the cursor where the
  // drawing left it. Nothing inside a hold may wait for a key.
  class Hold {
   public:
    explicit Hold(Console& c) : c_(c) { ++c_.holds_; }
    ~Hold() {
      if (--c_.holds_ == 0) c_.flush();
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    Console& c_;
  };

 private:
  // Reads one typed line with echo and backspace editing, ENTER ends it (cursor to next row).
  std::string read_line();

  Terminal& terminal_;
  Clock& clock_;
  Screen screen_;
  int holds_ = 0;
};

}  // namespace qm::shell
