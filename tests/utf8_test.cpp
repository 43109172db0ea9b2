// The one UTF-8 encoder: a glyph's bytes, from one to four, and what no character has.
#include "shell/utf8.h"

#include <gtest/gtest.h>

#include <string>

#include "shell/cp437.h"

namespace qm::shell {
namespace {

TEST(Utf8, EachLengthAtItsEdges) {
  const struct {
    char32_t ch;
    std::string bytes;
  } cases[] = {
      {U'A', "A"},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0xE1, "\xC3\xA1"},  // á
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0x263A, "\xE2\x98\xBA"},  // ☺, the glyph of 0x01
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x1F600, "\xF0\x9F\x98\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      // No characters: a surrogate half and a value past the last plane.
      {0xD800, "\xEF\xBF\xBD"},
      {0xDFFF, "\xEF\xBF\xBD"},
      {0x110000, "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<unsigned>(c.ch));
    std::string out = "<";
    append_utf8(out, c.ch);
    EXPECT_EQ(out, "<" + c.bytes);
    EXPECT_EQ(utf8_length(c.ch), static_cast<int>(c.bytes.size()));
  }
}

// Reads one character back: the lead byte gives the length, each continuation six bits.
char32_t decoded(const std::string& bytes) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  const int n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  if (static_cast<int>(bytes.size()) != n) return 0xFFFFFFFF;
  char32_t ch = n == 1 ? lead : lead & (0x3F >> (n - 1));
  for (int k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(bytes[static_cast<std::size_t>(k)]);
    if ((b & 0xC0) != 0x80) return 0xFFFFFFFF;
    ch = (ch << 6) | (b & 0x3F);
  }
  return ch;
}

// Every glyph of the code page reads back as itself, in as many bytes as its length says, and
// none of them is a terminal's control byte.
TEST(Utf8, EveryGlyphOfTheCodePageReadsBack) {
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    const char32_t ch = cp437_to_unicode(static_cast<std::uint8_t>(b));
    std::string out;
    append_utf8(out, ch);
    EXPECT_EQ(static_cast<int>(out.size()), utf8_length(ch));
    EXPECT_EQ(decoded(out), ch);
    const auto lead = static_cast<unsigned char>(out[0]);
    EXPECT_FALSE(lead < 0x20 || lead == 0x7F);
  }
}

}  // namespace
}  // namespace qm::shell
