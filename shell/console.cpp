// Console operations: every print goes to the screen model first, then to the terminal.
#include "shell/console.h"

#include <string>

#include "shell/end_signal.h"
#include "shell/text_format.h"

namespace qm::shell {

namespace {

constexpr char kBellChar = 7;

}  // namespace

void Console::cls() {
  screen_.clear();
  flush();
}

void Console::locate(int row, int col) {
  screen_.locate(row, col);
  flush();
}

void Console::print(std::string_view text) {
  std::size_t start = 0;
  for (;;) {
    const auto bell_at = text.find(kBellChar, start);
    // With no further bell, bell_at is npos and the huge length is cut to the rest of the text.
    // "A", 7, "B" puts "A", sounds the bell, then puts "B".
    screen_.put(text.substr(start, bell_at - start));
    if (bell_at == std::string_view::npos) break;
    bell();
    start = bell_at + 1;
  }
  flush();
}

void Console::print_glyphs(std::string_view text) {
  screen_.put(text);
  flush();
}

void Console::print_line(std::string_view text) {
  print(text);
  screen_.newline();
  flush();
}

void Console::print_number(int value) {
  print(plain_number(value));
}

void Console::print_field(std::string_view tmpl, double value) {
  print(format_field(tmpl, value));
}

void Console::blanks(int n) {
  // The test also keeps a negative n from turning into an enormous unsigned length.
  if (n > 0) print(std::string(static_cast<std::size_t>(n), ' '));
}

void Console::bell() {
  screen_.bell();
  // Text put before the bell is shown before it sounds; inside a Hold this flush does nothing, yet
  // the terminal still sounds at once.
  flush();
  terminal_.bell();
}

std::int16_t Console::input_number(std::string_view prompt, bool question) {
  for (;;) {
    print(prompt);
    if (question) print("? ");
    const NumericLine typed = parse_numeric_line(read_line());
    if (typed.status == NumericStatus::kOk) return typed.value;
    // Falls through on purpose: an overflow prints both lines, any other bad line only the second.
    if (typed.status == NumericStatus::kOverflow) print_line("Overflow");
    print_line("Redo from start");
  }
}

std::string Console::input_text(std::string_view prompt, bool question) {
  for (;;) {
    print(prompt);
    if (question) print("? ");
    if (auto text = parse_text_line(read_line())) return *std::move(text);
    print_line("Redo from start");
  }
}

std::string Console::input_raw(std::string_view prompt) {
  print(prompt);
  return read_line();
}

// Keys typed ahead while the program was busy (a terminal that held its output, a long write) are
// no orders once an end signal has come: every key is asked for only after a look for one, so no
// menu item and no procedure starts after it.
std::optional<int> Console::key_poll() {
  check_end_signal();
  flush();
  return terminal_.poll_key();
}

int Console::wait_key() {
  check_end_signal();
  flush();
  return terminal_.wait_key();
}

void Console::enter_prompt() {
  print_line();
  input_text("Press ENTER to continue ", false);
}

void Console::pause(double seconds) {
  flush();
  clock_.pause(seconds);
}

void Console::flush() {
  // Hold's destructor lowers the count before it calls here, so the outermost one gets past this
  // test.
  if (holds_ > 0) return;
  terminal_.show(screen_);
}

std::string Console::read_line() {
  std::string line;
  for (;;) {
    check_end_signal();
    flush();
    const int key = terminal_.wait_key();
    if (key == kKeyEnter) {
      screen_.newline();
      flush();
      return line;
    }
    if (key == kKeyBackspace) {
      if (!line.empty()) {
        line.pop_back();
        screen_.erase_back();
      }
      continue;
    }
    // Control characters and keys without a character have no place in a typed line.
    if (key < 32 || key == 127 || key > 255) continue;
    if (line.size() >= kMaxLineLength) continue;
    const char c = static_cast<char>(key);
    line += c;
    screen_.put(std::string_view(&c, 1));
  }
}

}  // namespace qm::shell
