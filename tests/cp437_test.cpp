/*
 * Checks the mapping between code page 437 bytes and Unicode in both directions: sample glyphs,
 * distinct printable results for the whole byte range, and the way back for typed characters.
 */
#include "shell/cp437.h"

#include <gtest/gtest.h>

#include <set>

namespace qm::shell {
namespace {

TEST(Cp437, KnownGlyphs) {
  const struct {
    std::uint8_t byte;
    char32_t ch;
  } cases[] = {{0x00, U' '},      {0x01, U'\u263A'}, {0x0D, U'\u266A'}, {0x1B, U'\u2190'},
               {0x41, U'A'},      {0x7F, U'\u2302'}, {0x80, U'\u00C7'}, {0xB3, U'\u2502'},
               {0xDB, U'\u2588'}, {0xE1, U'\u00DF'}, {0xF8, U'\u00B0'}, {0xFE, U'\u25A0'}};
  for (const auto& c : cases) EXPECT_EQ(cp437_to_unicode(c.byte), c.ch) << int(c.byte);
}

TEST(Cp437, NoByteBecomesAControlCharacterAndNoTwoShareAGlyph) {
  std::set<char32_t> seen;
  for (int b = 0; b < 256; ++b) {
    const char32_t ch = cp437_to_unicode(static_cast<std::uint8_t>(b));
    // The excluded ranges are the C0 controls, DEL and the C1 controls; 0xA0, the no-break space,
    // is allowed.
    EXPECT_FALSE(ch < 0x20 || (ch >= 0x7F && ch < 0xA0)) << b;
    if (b != 0) seen.insert(ch);  // 0x00 shows as a blank, like 0x20
  }
  EXPECT_EQ(seen.size(), 255u);
}

TEST(Cp437, TypedCharactersMapBack) {
  for (int b = 0x20; b < 256; ++b) {
    if (b == 0x7F) continue;
    const auto back = unicode_to_cp437(cp437_to_unicode(static_cast<std::uint8_t>(b)));
    ASSERT_TRUE(back.has_value()) << b;
    EXPECT_EQ(*back, b);
  }
  EXPECT_FALSE(unicode_to_cp437(U'\u20AC').has_value());  // the euro sign is not in the set
  // Byte 0x1B is drawn as a left arrow, but the Escape character itself has no byte to map back
  // to.
  EXPECT_FALSE(unicode_to_cp437(U'\x1B').has_value());
}

}  // namespace
}  // namespace qm::shell
