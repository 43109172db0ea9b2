// Command strings through the interpreter to the virtual receiver: the receiver must take exactly
// the opcode bytes that the words' letters and operands call for, and nothing for any other word.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "link/command_string.h"
#include "sim/sim_port.h"
#include "tests/sim_program.h"

namespace {

using qm::fuzz::require;

// Short inputs keep each run's virtual line time small (a few seconds at 1200 bit/s).
constexpr std::size_t kMaxInput = 512;
constexpr std::size_t kMaxBytes = 4096;

struct Expected {
  std::vector<std::uint8_t> bytes;
  int reads = 0;
};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One word as the receiver's opcode table has it. Returns whether the word reads a reply.
bool expect_word(std::string_view word, std::vector<std::uint8_t>& out) {
  unsigned v = 0;
  for (std::size_t i = 1; i < word.size() && hex_digit(word[i]) >= 0; ++i) {
    v = ((v << 4) | static_cast<unsigned>(hex_digit(word[i]))) & 0xFFFF;
  }
  const auto l = static_cast<std::uint8_t>(v & 0xF);
  const auto h = static_cast<std::uint8_t>((v >> 4) & 0xF);
  const auto x = static_cast<std::uint8_t>((v >> 8) & 0xF);
  switch (word[0]) {
    case 'a':
      out.insert(out.end(),
                 {static_cast<std::uint8_t>(0x30 | h), static_cast<std::uint8_t>(0x40 | l)});
      if (x) out.push_back(static_cast<std::uint8_t>(0x10 | x));
      return false;
    case 'p':
      out.push_back(static_cast<std::uint8_t>(0x50 | l));
      return false;
    case 'w':
      out.insert(out.end(),
                 {static_cast<std::uint8_t>(0x30 | h), static_cast<std::uint8_t>(0x60 | l)});
      return false;
    case 'r':
      out.push_back(static_cast<std::uint8_t>(0x70 | l));
      return true;
    case 'k':
      out.insert(out.end(),
                 {static_cast<std::uint8_t>(0x30 | h), static_cast<std::uint8_t>(0x90 | l)});
      return false;
    case 'b':
      out.push_back(static_cast<std::uint8_t>(0xA0 | l));
      return false;
    case 'x':
      out.push_back(static_cast<std::uint8_t>(0x20 | l));
      return l >= 14;
    case 'l':
      out.push_back(static_cast<std::uint8_t>(0x80 | l));
      return false;
    default:
      return false;  // any other letter, upper case included, sends nothing
  }
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool one_of(char c, std::string_view set) {
  return set.find(c) != std::string_view::npos;
}

// The repeat count of a "loop" string, read from the text after "loop" on its own: blanks
// skipped, then the longest number that starts there (decimal with sign, fraction and an
// exponent E or D with digits, or &H / &O and digits; nothing gives 0), rounded to the nearest
// integer with a half to the even one (the C library's default rounding), held at the 16-bit
// ends as the program holds counts that never occur.
int expect_repeat(std::string_view rest) {
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  double value = 0.0;
  if (rest.size() >= 2 && rest[0] == '&' && one_of(rest[1], "HhOo")) {
    const int base = (rest[1] == 'H' || rest[1] == 'h') ? 16 : 8;
    for (std::size_t i = 2; i < rest.size(); ++i) {
      const int d = hex_digit(rest[i]);
      if (d < 0 || d >= base) break;
      value = value * base + d;
    }
  } else {
    std::size_t i = 0;
    if (i < rest.size() && (rest[i] == '+' || rest[i] == '-')) ++i;
    std::size_t digits = 0;
    for (; i < rest.size() && is_digit(rest[i]); ++i) ++digits;
    if (i < rest.size() && rest[i] == '.') {
      for (++i; i < rest.size() && is_digit(rest[i]); ++i) ++digits;
    }
    if (digits > 0) {
      std::string number(rest.substr(0, i));
      if (i < rest.size() && one_of(rest[i], "EeDd")) {
        std::size_t j = i + 1;
        if (j < rest.size() && (rest[j] == '+' || rest[j] == '-')) ++j;
        const std::size_t exponent_digits = j;
        while (j < rest.size() && is_digit(rest[j])) ++j;
        if (j > exponent_digits) number += "e" + std::string(rest.substr(i + 1, j - i - 1));
      }
      value = std::strtod(number.c_str(), nullptr);
    }
  }
  const double rounded = std::nearbyint(value);
  if (!(rounded >= -32768.0)) return -32768;
  if (rounded > 32767.0) return 32767;
  return static_cast<int>(rounded);
}

// One pass over a string: words up to the first empty one.
int expect_pass(std::string_view s, std::vector<std::uint8_t>& out) {
  int reads = 0;
  for (;;) {
    const std::size_t dot = s.find('.');
    const std::string_view word = s.substr(0, dot);
    if (word.empty()) return reads;
    s = dot == std::string_view::npos ? std::string_view{} : s.substr(dot + 1);
    if (expect_word(word, out)) ++reads;
  }
}

}  // namespace

// The input is one or more command strings, one a line.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInput) return 0;
  std::vector<std::string_view> strings;
  {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    for (;;) {
      const std::size_t nl = rest.find('\n');
      strings.push_back(rest.substr(0, nl));
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
    }
  }

  // The whole expectation first, so an input that would keep the line busy too long is skipped.
  Expected want;
  std::vector<int> last_reads(strings.size(), 0);
  int repeat = 1;
  for (std::size_t i = 0; i < strings.size(); ++i) {
    const std::string_view s = strings[i];
    const auto prefix = qm::link::repeat_prefix(s);
    require(prefix.has_value() == (s.substr(0, 4) == "loop"),
            "only \"loop\" sets the repeat count");
    if (prefix) {
      repeat = expect_repeat(s.substr(4));
      require(*prefix == repeat, "the repeat count is the number after \"loop\", rounded");
      continue;
    }
    std::vector<std::uint8_t> pass;
    const int reads = expect_pass(s, pass);
    const int passes = repeat > 0 ? repeat : 0;
    if (want.bytes.size() + pass.size() * static_cast<std::size_t>(passes) > kMaxBytes) return 0;
    if (static_cast<long>(reads) * passes > static_cast<long>(kMaxBytes)) return 0;
    for (int n = 0; n < passes; ++n) want.bytes.insert(want.bytes.end(), pass.begin(), pass.end());
    want.reads += reads * passes;
    last_reads[i] = reads * passes;
    repeat = 1;
  }

  qm::testing::ScriptedSimProgram s;
  s.line.open(1);

  for (std::size_t i = 0; i < strings.size(); ++i) {
    qm::link::send_command(s.p, strings[i]);
    const int reply = s.p.state.last_reply;
    if (last_reads[i] == 0) {
      require(reply == qm::kNoReply, "a string without a read leaves no reply");
    } else {
      require(reply >= 0 && reply <= 255, "a read the receiver answers leaves its reply");
    }
  }

  const std::vector<std::uint8_t>& got = s.receiver.received();
  require(got == want.bytes, "the receiver takes exactly the bytes of the known words");
  // Every read is answered one byte time after its opcode: no reply wait may run into its 2.0 s.
  const double line_s =
      (static_cast<double>(want.bytes.size()) + 2.0 * want.reads + 4.0) * qm::sim::kByteTime_s;
  require(s.clock.now_s() <= line_s + 1e-9, "the strings take no longer than the line needs");
  return 0;
}
