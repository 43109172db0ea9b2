// Outside text for the service record: the strict UTF-8 reading, what a typed text may hold, and
// an instrument's answer cleaned so that it shows every character it has and hides none.
#include "shell/label_text.h"

#include <gtest/gtest.h>

#include <string>

#include "shell/utf8.h"

namespace qm::shell {
namespace {

using namespace std::string_literals;

TEST(LabelText, AnAnswerIsKeptAsItShows) {
  const struct {
    std::string outside;
    std::string kept;
  } cases[] = {
      {"QM4620-SIM,GENERATOR,0,3.1", "QM4620-SIM,GENERATOR,0,3.1"},
      {"J\u00fcrgen \u05d0\u05d1 \u4e2d \U0001F600", "J\u00fcrgen \u05d0\u05d1 \u4e2d \U0001F600"},
      // C0 and DEL as their pictures: escape, bell, NUL, carriage return.
      {"\x1b[31mred", "\u241b[31mred"},
      {"a\x07"s + '\0' + "\r", "a\u2407\u2400\u240d"},
      {"x\x7f", "x\u2421"},
      // C1 (CSI, NEL) and the bidirectional controls: the replacement character.
      {"\xc2\x9b"
       "2J\xc2\x85",
       "\ufffd2J\ufffd"},
      {"kim\u202eevil", "kim\ufffdevil"},
      {"\u2066a\u2069\u200e\u200f\u061c\u202a", "\ufffda\ufffd\ufffd\ufffd\ufffd\ufffd"},
      // Bytes that are no UTF-8: one replacement for each ill-formed piece.
      {"A\xff", "A\ufffd"},
      {"A\xe2\x80", "A\ufffd"},                // a character cut short is one piece
      {"A\xc0\xaf", "A\ufffd\ufffd"},          // an overlong form: no lead byte, a stray byte
      {"\xed\xa0\x80", "\ufffd\ufffd\ufffd"},  // a surrogate half
      {"\xf4\x90\x80\x80", "\ufffd\ufffd\ufffd\ufffd"},  // past U+10FFFF
      {"\x80z", "\ufffdz"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(record_text(c.outside), c.kept) << c.kept;
  }
}

// Whatever the bytes, what the record keeps is UTF-8 in which nothing acts: every single byte,
// every pair of bytes, and a lead byte before every pair.
TEST(LabelText, WhateverTheBytesTheKeptTextIsClean) {
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      const std::string two{static_cast<char>(a), static_cast<char>(b)};
      ASSERT_EQ(text_fault(record_text(two)), TextFault::kNone) << a << " " << b;
      for (const char lead : {'\xe2', '\xf0', '\xed'}) {
        ASSERT_EQ(text_fault(record_text(lead + two)), TextFault::kNone) << a << " " << b;
      }
    }
  }
}

// The strict reading gives back every character the encoder writes, at every length.
TEST(LabelText, TheStrictReadingTakesBackWhatTheEncoderWrites) {
  for (const char32_t ch : {U'\0', U'A', char32_t{0x7F}, char32_t{0x80}, char32_t{0x7FF},
                            char32_t{0x800}, char32_t{0xD7FF}, char32_t{0xE000}, char32_t{0xFFFD},
                            char32_t{0xFFFF}, char32_t{0x10000}, char32_t{0x10FFFF}}) {
    std::string bytes;
    append_utf8(bytes, ch);
    std::size_t pos = 0;
    EXPECT_EQ(next_utf8(bytes, pos), ch) << static_cast<unsigned>(ch);
    EXPECT_EQ(pos, bytes.size());
  }
}

}  // namespace
}  // namespace qm::shell
