// UTF-8, the one encoder of the floor.
#include "shell/utf8.h"

namespace qm::shell {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

char32_t encodable(char32_t ch) {
  const bool surrogate = ch >= 0xD800 && ch <= 0xDFFF;
  return (surrogate || ch > 0x10FFFF) ? kReplacement : ch;
}

}  // namespace

int utf8_length(char32_t ch) {
  ch = encodable(ch);
  return ch < 0x80 ? 1 : ch < 0x800 ? 2 : ch < 0x10000 ? 3 : 4;
}

void append_utf8(std::string& out, char32_t ch) {
  ch = encodable(ch);
  const int n = utf8_length(ch);
  if (n == 1) {
    out += static_cast<char>(ch);
    return;
  }
  // The lead byte carries the length in its high bits, each following byte six bits.
  static constexpr unsigned char kLead[] = {0, 0, 0xC0, 0xE0, 0xF0};
  out += static_cast<char>(kLead[n] | (ch >> (6 * (n - 1))));
  for (int k = n - 2; k >= 0; --k) out += static_cast<char>(0x80 | ((ch >> (6 * k)) & 0x3F));
}

}  // namespace qm::shell
