// Pure rules of the console: how numbers are spelled and how typed lines are read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qm::shell {

// " 5 ", "-12 ", " 0 ".
std::string plain_number(int value);

// Formatted numeric field for the program's templates ("###", "### ", "+##", "###+   ", ...):
// the value is rounded half away from zero; a value too wide for the field is printed whole
// behind "%". Characters after the field part of the template are copied unchanged.
std::string format_field(std::string_view tmpl, double value);

// Rounds to the nearest integer, a half to the even neighbour (2.5 -> 2, 3.5 -> 4).
double round_half_even(double v);

// Reads a decimal number from the start of text the way the console's VAL does: leading blanks
// skipped, reading stops at the first character that does not belong to a number, no number 0.
double leading_number(std::string_view text);

enum class NumericStatus { kOk, kRedo, kOverflow };
struct NumericLine {
  NumericStatus status = NumericStatus::kOk;
  std::int16_t value = 0;
};
// A typed line for a numeric input: one number (sign, digits, fraction, exponent, or &H / &O),
// blanks around it ignored, empty is 0.
NumericLine parse_numeric_line(std::string_view line);

// A typed line for a text input: nullopt when it must be typed again ("Redo from start").
std::optional<std::string> parse_text_line(std::string_view line);

}  // namespace qm::shell
