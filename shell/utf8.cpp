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

// The lead byte gives the number of continuations and the range of the first one, which shuts
// out the overlong forms (E0, F0), the surrogates (ED) and the values past U+10FFFF (F4); every
// later continuation is 80 to BF.
std::optional<char32_t> next_utf8(std::string_view text, std::size_t& pos) {
  const auto lead = static_cast<unsigned char>(text[pos++]);
  if (lead < 0x80) return lead;
  int more = 0;
  unsigned char low = 0x80, high = 0xBF;
  char32_t ch = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    more = 1;
    ch = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    more = 2;
    ch = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    more = 3;
    ch = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return std::nullopt;
  }
  for (int k = 0; k < more; ++k) {
    if (pos >= text.size()) return std::nullopt;
    const auto b = static_cast<unsigned char>(text[pos]);
    if (b < low || b > high) return std::nullopt;
    ch = (ch << 6) | (b & 0x3F);
    ++pos;
    low = 0x80;
    high = 0xBF;
  }
  return ch;
}

}  // namespace qm::shell
