/*
 * Runs the number and line functions of the shell over tables, each row one input and the result
 * it must give. The first tests turn numbers into printed text, the later ones turn typed text
 * back into values. The two directions round differently: 2.5 prints as 3 in a field but is read
 * as 2 when typed. Table text goes through blanks() on its way to a call or comparison, so a real
 * underscore cannot be tested here.
 */
#include "shell/text_format.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qm::shell {
namespace {

// In the tables '_' stands for one printed or typed blank.
std::string blanks(std::string s) {
  for (char& c : s) {
    if (c == '_') c = ' ';
  }
  return s;
}

// A minus takes the place of the leading blank, so 5 and -1 both come out three characters wide.
TEST(PlainNumber, SignPlaceDigitsAndOneBlank) {
  const struct {
    int value;
    const char* text;
  } cases[] = {{0, "_0_"},    {5, "_5_"},         {-1, "-1_"},
               {-12, "-12_"}, {32767, "_32767_"}, {-32768, "-32768_"}};
  for (const auto& c : cases) EXPECT_EQ(plain_number(c.value), blanks(c.text)) << c.value;
}

// A leading minus uses up one of the # places: -12 fills ### exactly, while -123 needs four and is
// printed whole behind a %. A leading + is a place too, so +## holds 12 but not 100. A trailing +
// puts the sign after the digits, leaving all three places to them.
TEST(FormatField, TheProgramsTemplates) {
  const struct {
    const char* tmpl;
    double value;
    const char* text;
  } cases[] = {
      {"###", 5, "__5"},         {"###", 255, "255"},
      {"###", -12, "-12"},       {"###", -5, "_-5"},
      {"###", 1000, "%1000"},    {"###", -123, "%-123"},
      {"###", 0, "__0"},         {"### ", 5, "__5_"},
      {"###   ", 5, "__5___"},   {"###   ", -99, "-99___"},
      {"###+   ", 5, "__5+___"}, {"###+   ", -5, "__5-___"},
      {"###+   ", 0, "__0+___"}, {"###+   ", 1234, "%1234+___"},
      {"+##", 5, "_+5"},         {"+##", -5, "_-5"},
      {"+##", 12, "+12"},        {"+##", -12, "-12"},
      {"+##", 0, "_+0"},         {"+##", 100, "%+100"},
      {"+##", -7, "_-7"},        {"+###", 5, "__+5"},
      {"+###", -40, "_-40"},     {"+###", 123, "+123"},
      {"+###", -1000, "%-1000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_field(c.tmpl, c.value), blanks(c.text)) << c.tmpl << " " << c.value;
  }
}

// Rounding comes before the width check: 999.5 becomes 1000 and no longer fits ###. A value that
// rounds to zero loses its minus.
TEST(FormatField, RoundsAHalfAwayFromZero) {
  const struct {
    double value;
    const char* text;
  } cases[] = {{50.5, "_51"}, {-2.5, "_-3"}, {2.5, "__3"},    {2.49, "__2"},
               {-0.4, "__0"}, {-0.5, "_-1"}, {999.5, "%1000"}};
  for (const auto& c : cases) EXPECT_EQ(format_field("###", c.value), blanks(c.text)) << c.value;
  EXPECT_EQ(format_field("+##", -0.4), blanks("_+0"));
}

TEST(RoundHalfEven, HalvesGoToTheEvenNeighbour) {
  const struct {
    double in, out;
  } cases[] = {{2.5, 2}, {3.5, 4}, {-2.5, -2}, {-3.5, -4}, {0.5, 0},
               {2.6, 3}, {2.4, 2}, {-2.6, -3}, {7, 7},     {32767.5, 32768}};
  for (const auto& c : cases) EXPECT_EQ(round_half_even(c.in), c.out) << c.in;
}

TEST(ParseNumericLine, TypedLines) {
  using S = NumericStatus;
  const struct {
    const char* typed;
    S status;
    int value;
  } cases[] = {
      {"", S::kOk, 0},
      {"___", S::kOk, 0},
      {"_4_", S::kOk, 4},
      {"4", S::kOk, 4},
      {"-4", S::kOk, -4},
      {"+4", S::kOk, 4},
      {"2.6", S::kOk, 3},
      {"2.5", S::kOk, 2},
      {"3.5", S::kOk, 4},
      {"-2.5", S::kOk, -2},
      {".5", S::kOk, 0},
      {"5.", S::kOk, 5},
      {"1e3", S::kOk, 1000},
      {"1.5E+1", S::kOk, 15},
      {"2D2", S::kOk, 200},
      {"&H5", S::kOk, 5},
      {"&h1f", S::kOk, 31},
      {"&O17", S::kOk, 15},
      {"&H7FFF", S::kOk, 32767},
      {"32767", S::kOk, 32767},
      {"-32768", S::kOk, -32768},
      {"-32768.5", S::kOk, -32768},
      {"abc", S::kRedo, 0},
      {"4a", S::kRedo, 0},
      {"1,2", S::kRedo, 0},
      {"1.2.3", S::kRedo, 0},
      {"4_4", S::kRedo, 0},
      {"-", S::kRedo, 0},
      {".", S::kRedo, 0},
      {"&H", S::kRedo, 0},
      {"&O8", S::kRedo, 0},
      {"&HG", S::kRedo, 0},
      {"1e", S::kRedo, 0},
      {"--1", S::kRedo, 0},
      {"\"5\"", S::kRedo, 0},
      {"40000", S::kOverflow, 0},
      {"32768", S::kOverflow, 0},
      {"-32769", S::kOverflow, 0},
      {"32767.5", S::kOverflow, 0},
      {"1e400", S::kOverflow, 0},
      {"-1e400", S::kOverflow, 0},
      {"&H8000", S::kOverflow, 0},
      {"1e-400", S::kOk, 0},
  };
  for (const auto& c : cases) {
    const NumericLine r = parse_numeric_line(blanks(c.typed));
    EXPECT_EQ(r.status, c.status) << '"' << c.typed << '"';
    // Checked for refused lines too: their value must be 0.
    EXPECT_EQ(r.value, c.value) << '"' << c.typed << '"';
  }
}

// A comma outside quotes refuses the line. A quote counts only as the first character after the
// blanks, and its closing partner may be missing.
TEST(ParseTextLine, BlanksQuotesAndCommas) {
  const struct {
    const char* typed;
    std::optional<std::string> result;
  } cases[] = {
      {"", ""},
      {"___", ""},
      {"__1__", "1"},
      {"yes_please", "yes_please"},
      {"a,b", std::nullopt},
      {",", std::nullopt},
      {"\"a,b\"", "a,b"},
      {"__\"_a_\"__", "_a_"},
      {"\"open,end", "open,end"},
      {"\"a\",b", std::nullopt},
      {"ab\"c", "ab\"c"},
  };
  for (const auto& c : cases) {
    // A refused row stays nullopt; only real text has its underscores turned.
    auto expected = c.result;
    if (expected) expected = blanks(*expected);
    EXPECT_EQ(parse_text_line(blanks(c.typed)), expected) << '"' << c.typed << '"';
  }
}

// Unlike a typed line, trailing rubbish is no error here, and text without a number gives 0.
TEST(LeadingNumber, ReadsUpToTheFirstForeignCharacter) {
  const struct {
    const char* text;
    double value;
  } cases[] = {{"12:30", 12}, {"__-7x", -7}, {"abc", 0}, {"", 0}, {"2.5e1s", 25}, {"&HFF.", 255}};
  for (const auto& c : cases) EXPECT_EQ(leading_number(blanks(c.text)), c.value) << c.text;
}

}  // namespace
}  // namespace qm::shell
