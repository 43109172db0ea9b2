// The command-string interpreter.
#include "link/command_string.h"

#include <algorithm>
#include <cmath>

#include "link/receiver_map.h"
#include "link/serial_line.h"
#include "shell/program.h"
#include "shell/text_format.h"

namespace qm::link {

namespace {

// Turns dotted command strings into opcode bytes for the receiver and collects the replies. A
// string is cut at its dots, each word becomes at most three bytes, and a word whose last byte
// asks for an answer holds up the rest until that answer comes or its wait times out. A repeat
// count set by one string stays in the program state and governs the next one.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::uint8_t op(std::uint8_t operation, unsigned nibble) {
  return static_cast<std::uint8_t>(operation + (nibble & 0xF));
}

}  // namespace

std::uint16_t word_operand(std::string_view word) {
  std::uint16_t v = 0;
  for (std::size_t i = 1; i < word.size(); ++i) {
    const int d = hex_digit(word[i]);
    if (d < 0) break;
    // A fifth digit pushes the first one out: "a12345" gives 0x2345.
    v = static_cast<std::uint16_t>((v << 4) | d);
  }
  return v;
}

WordBytes encode_word(std::string_view word) {
  WordBytes out;
  if (word.empty()) return out;
  const std::uint16_t v = word_operand(word);
  const unsigned l = v & 0xF;
  const unsigned h = (v & 0xF0) / 16;
  const unsigned x = (v & 0xF00) / 256;
  auto add = [&out](std::uint8_t b) { out.bytes[out.count++] = b; };
  switch (word[0]) {
    case 'a':
      // The high nibble goes ahead of the opcode that carries the low one: "a1ff" gives 0x3F,
      // 0x4F, 0x11, and "a5" just 0x30, 0x45.
      add(op(kOpHighNibble, h));
      add(op(kOpSetAddress, l));
      if (x > 0) add(op(kOpAddressHigh, x));
      break;
    case 'p':
      add(op(kOpSetPage, l));
      break;
    case 'w':
      add(op(kOpHighNibble, h));
      add(op(kOpWrite, l));
      break;
    case 'r':
      add(op(kOpRead, l));
      break;
    case 'k':
      add(op(kOpHighNibble, h));
      add(op(kOpMask, l));
      break;
    case 'b':
      add(op(kOpButton, l));
      break;
    case 'x':
      add(op(kOpRoutine, l));
      break;
    case 'l':
      add(op(kOpLockout, l));
      break;
    default:
      break;
  }
  // The last byte decides: "r1" (0x71) and "xe" (0x2E) wait, "x0" (0x20) does not.
  out.awaits_reply = out.count > 0 && answers(out.bytes[out.count - 1]);
  return out;
}

void send_word(SerialLine& line, const WordBytes& word) {
  const int last = word.count - 1;
  for (int i = 0; i < last; ++i) line.send(word.bytes[i]);
  if (last < 0) return;
  if (word.awaits_reply) {
    line.send_request(word.bytes[last]);
  } else {
    line.send(word.bytes[last]);
  }
}

std::optional<std::int16_t> repeat_prefix(std::string_view command_string) {
  if (command_string.substr(0, 4) != "loop") return std::nullopt;
  double n = shell::round_half_even(shell::leading_number(command_string.substr(4)));
  // Counts beyond the 16-bit range never occur in the program's strings; they are held at its ends.
  n = std::clamp(n, -32768.0, 32767.0);
  return static_cast<std::int16_t>(n);
}

void send_command(Program& p, std::string_view command_string) {
  send_command(p, command_string, nullptr);
}

void send_command(Program& p, std::string_view command_string,
                  const std::function<void()>& meanwhile) {
  State& s = p.state;
  bool meanwhile_done = !meanwhile;
  s.last_reply = kNoReply;
  p.line.note_command_string(command_string);
  if (const auto count = repeat_prefix(command_string)) {
    s.repeat_count = *count;
    return;
  }
  for (int pass = 0; pass < s.repeat_count; ++pass) {
    std::string_view rest = command_string;
    while (true) {
      const std::size_t dot = rest.find('.');
      const std::string_view word = rest.substr(0, dot);
      if (word.empty()) break;
      rest = dot == std::string_view::npos ? std::string_view{} : rest.substr(dot + 1);
      const WordBytes wb = encode_word(word);
      send_word(p.line, wb);
      if (!wb.awaits_reply) continue;
      if (!meanwhile_done) {
        meanwhile_done = true;
        meanwhile();
      }
      s.last_reply = p.line.wait_reply();
    }
  }
  s.repeat_count = 1;
}

}  // namespace qm::link
