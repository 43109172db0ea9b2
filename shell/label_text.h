// Text that reaches the service record from outside the program: what a technician types on the
// command line, and what an instrument answers. The record, its JSON export and its HTML report
// must show it as it is, so it may hold neither bytes that are no UTF-8 nor characters that act
// instead of showing: the controls, and the bidirectional formatting characters that turn the
// order of what follows them ("evil" shown as "live").
#pragma once

#include <string>
#include <string_view>

namespace qm::shell {

// The C0 controls, DEL and the C1 controls.
bool is_control(char32_t ch);

// U+061C, U+200E and U+200F, U+202A to U+202E, U+2066 to U+2069.
bool is_bidi_control(char32_t ch);

// What keeps a typed text out of the record, in the order a reader meets it.
enum class TextFault { kNone, kNotUtf8, kControl, kBidiControl };

// The first fault of text: the first character that is no UTF-8, a control or a bidirectional
// control decides.
TextFault text_fault(std::string_view text);

// Outside text as the record keeps it: valid UTF-8 that shows every character it has. A byte
// that is no part of a character is U+FFFD, a C0 control or DEL its picture (U+2400 to U+241F,
// U+2421: "\x1b" is shown as the symbol for escape), a C1 control or a bidirectional control
// U+FFFD. Everything else is kept as it came.
std::string record_text(std::string_view outside);

// The one spelling of a unit's serial number, so that a receiver has one history however it was
// typed: no blanks before or after, each run of blanks inside as one, the letters a to z in
// capitals ("a-1234 " and "A-1234" are one unit). Other characters stay as typed.
std::string unit_spelling(std::string_view typed);

}  // namespace qm::shell
