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
// the value is rounded half away from zero; digits right-aligned, at least one digit. A leading
// "+" is one more place and shows "+" or "-" left of the digits, a trailing "+" shows it behind
// them; without "+" a "-" takes one of the "#" places. A value too wide for the field is
// printed whole behind "%". Characters after the field part of the template are copied
// unchanged.
std::string format_field(std::string_view tmpl, double value);

// Rounds to the nearest integer, a half to the even neighbour (2.5 -> 2, 3.5 -> 4).
double round_half_even(double v);

// Reads a number (decimal, or &H / &O) from the start of text: leading blanks skipped, reading
// stops at the first character that does not belong to a number, no number gives 0.
double leading_number(std::string_view text);

enum class NumericStatus { kOk, kRedo, kOverflow };
struct NumericLine {
  NumericStatus status = NumericStatus::kOk;
  std::int16_t value = 0;
};
// A typed line for a numeric input: one number (sign, digits, fraction, exponent E or D, or
// &H / &O with at least one digit), blanks around it ignored, empty is 0. A fraction is rounded
// a half to even; outside -32768..32767 is kOverflow, anything else that is not one number kRedo.
NumericLine parse_numeric_line(std::string_view line);

// A typed line for a text input, blanks at both ends removed. A line that starts with a double
// quote gives the text up to the next one (or the end); otherwise a comma makes the line invalid.
// nullopt when it must be typed again ("Redo from start").
std::optional<std::string> parse_text_line(std::string_view line);

}  // namespace qm::shell
