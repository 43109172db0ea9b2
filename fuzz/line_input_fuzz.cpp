// Typed lines for the numeric and text inputs: the parsers alone, and the console's line input
// fed key by key through the scripted terminal.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "shell/clock.h"
#include "shell/console.h"
#include "shell/terminal.h"
#include "shell/terminal_scripted.h"
#include "shell/text_format.h"

namespace {

using qm::fuzz::require;
using qm::shell::NumericStatus;

// More keys than a typed line holds, so the length limit is reached too.
constexpr std::size_t kMaxInput = 600;

std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Characters that can take part in a number at all: digits, sign, point, exponent, &H and &O.
bool number_character(char c) {
  if (is_digit(c) || c == '+' || c == '-' || c == '.' || c == '&' || c == ' ') return true;
  const char l = static_cast<char>(c | 0x20);
  return (l >= 'a' && l <= 'f') || l == 'h' || l == 'o';
}

void check_numeric(std::string_view line) {
  const qm::shell::NumericLine n = qm::shell::parse_numeric_line(line);
  require(n.status == NumericStatus::kOk || n.status == NumericStatus::kRedo ||
              n.status == NumericStatus::kOverflow,
          "numeric status is one of ok, redo, overflow");
  if (n.status != NumericStatus::kOk) require(n.value == 0, "a refused line yields no value");

  const std::string_view s = trim(line);
  if (s.empty()) {
    require(n.status == NumericStatus::kOk && n.value == 0, "an empty line is 0");
    return;
  }
  for (char c : s) {
    if (!number_character(c)) {
      require(n.status == NumericStatus::kRedo, "a line with a non-number character is redone");
      return;
    }
  }
  // A plain integer: its value when it fits in 16 bits, "Overflow" otherwise.
  std::size_t i = (s[0] == '+' || s[0] == '-') ? 1 : 0;
  if (i == s.size()) return;
  long long magnitude = 0;
  for (std::size_t j = i; j < s.size(); ++j) {
    if (!is_digit(s[j])) return;
    magnitude = std::min<long long>(magnitude * 10 + (s[j] - '0'), 1'000'000);
  }
  const long long value = s[0] == '-' ? -magnitude : magnitude;
  if (value >= -32768 && value <= 32767) {
    require(n.status == NumericStatus::kOk && n.value == value, "a 16-bit integer reads as itself");
  } else {
    require(n.status == NumericStatus::kOverflow, "an integer outside 16 bits is an overflow");
  }
}

void check_text(std::string_view line) {
  const std::optional<std::string> t = qm::shell::parse_text_line(line);
  const std::string_view s = trim(line);
  const bool quoted = !s.empty() && s[0] == '"';
  if (!quoted) {
    if (s.find(',') != std::string_view::npos) {
      require(!t, "a comma outside quotes makes the line invalid");
    } else {
      require(t && *t == s, "a text without comma is the line without its outer blanks");
    }
    return;
  }
  if (!t) {
    require(s.find(',') != std::string_view::npos, "only a comma makes a quoted line invalid");
    return;
  }
  require(t->find('"') == std::string::npos, "a quoted text stops at the next quote");
  require(s.substr(1, t->size()) == *t, "a quoted text is what stands inside the quotes");
}

// The line the console's editor makes of the keys up to the first ENTER: control keys other than
// backspace are ignored, backspace takes the last character back, and at most 255 are kept.
std::string edited_line(std::string_view keys) {
  std::string line;
  for (char k : keys) {
    const auto key = static_cast<unsigned char>(k);
    if (key == qm::shell::kKeyBackspace) {
      if (!line.empty()) line.pop_back();
    } else if (key >= 32 && key != 127 && line.size() < qm::shell::Console::kMaxLineLength) {
      line += k;
    }
  }
  return line;
}

bool screen_shows(const qm::shell::Screen& screen, std::string_view text) {
  for (int r = 1; r <= qm::shell::Screen::kRows; ++r) {
    if (screen.row_text(r).find(text) != std::string::npos) return true;
  }
  return false;
}

// The console takes the typed keys, then (when the first line is refused) a good line after it.
void check_console(std::string_view keys) {
  const std::string line = edited_line(keys);
  {
    qm::shell::VirtualClock clock;
    qm::shell::ScriptedTerminal terminal(clock);
    qm::shell::Console console(terminal, clock);
    terminal.type(keys);
    terminal.type("\r7\r");
    const std::int16_t got = console.input_number("Value ", true);
    const qm::shell::NumericLine want = qm::shell::parse_numeric_line(line);
    if (want.status == NumericStatus::kOk) {
      require(got == want.value && terminal.pending() == 2, "a good number is taken at once");
    } else {
      require(got == 7 && terminal.pending() == 0, "a bad number asks again");
      require(screen_shows(terminal.screen(), "Redo from start"), "a bad number says so");
      if (want.status == NumericStatus::kOverflow) {
        require(screen_shows(terminal.screen(), "Overflow"), "an overflow says so");
      }
    }
  }
  {
    qm::shell::VirtualClock clock;
    qm::shell::ScriptedTerminal terminal(clock);
    qm::shell::Console console(terminal, clock);
    terminal.type(keys);
    terminal.type("\rok\r");
    const std::string got = console.input_text("Text ", false);
    const std::optional<std::string> want = qm::shell::parse_text_line(line);
    require(got == (want ? *want : std::string("ok")), "the text input returns the parsed line");
    require(terminal.pending() == (want ? 3u : 0u), "the text input reads as many lines as needed");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInput) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check_numeric(input);
  check_text(input);
  // The keys of one line: everything before the first ENTER.
  check_console(input.substr(0, input.find('\r')));
  return 0;
}
