// The command-string interpreter: dotted command words turned into opcode bytes on the line.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace qm {
struct Program;
}

namespace qm::link {

class SerialLine;

// The opcode bytes of one command word ("a1ff", "w0", "xe") and whether a reply wait follows.
struct WordBytes {
  std::array<std::uint8_t, 3> bytes{};
  int count = 0;
  bool awaits_reply = false;
};

// A word's operand: hexadecimal digits from the second character on, up to the first other
// character; none gives 0. Only the low 16 bits are kept.
std::uint16_t word_operand(std::string_view word);

// The bytes for a word by its first character; any other letter (upper case too) sends nothing.
WordBytes encode_word(std::string_view word);

// Hands a word's bytes to the line; the byte that asks for an answer goes as a request, so
// nothing left in the receive queue can be taken for its reply.
void send_word(SerialLine& line, const WordBytes& word);

// The repeat count a "loop" string sets, or nothing when the string is not a "loop" string.
std::optional<std::int16_t> repeat_prefix(std::string_view command_string);

// Sends a command string: the repeat prefix, then each pass's words up to the first empty one,
// a reply wait after each read word. Leaves the last reply in p.state.last_reply.
void send_command(Program& p, std::string_view command_string);

// As above; `meanwhile` runs once, when the bytes of the first read word have been handed to the
// line and before its reply is awaited: work that can be done while the reply travels.
void send_command(Program& p, std::string_view command_string,
                  const std::function<void()>& meanwhile);

}  // namespace qm::link
