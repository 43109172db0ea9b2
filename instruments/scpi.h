// Real bench instruments: the SCPI a generator is spoken to in, and the limits that protect the
// receiver on its antenna input. Pure rules, no instrument needed.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qm::instruments {

// The forms one family of generators takes. The standard SCPI forms serve most; a generator that
// wants others is one more entry in the table, chosen by its *IDN? answer.
struct ScpiDialect {
  std::string_view name;
  // Matched against the *IDN? answer (case-insensitive); empty matches every instrument.
  std::string_view identity_contains;
  std::string_view frequency;  // followed by the frequency in Hz
  std::string_view level;      // followed by the level in dBm
  std::string_view output_on;
  std::string_view output_off;
  std::string_view next_error;  // the query of the instrument's error queue
};

std::span<const ScpiDialect> scpi_dialects();

// The first entry whose identity_contains the answer holds.
const ScpiDialect& dialect_for(std::string_view identity);

// The command lines (without their line end).
std::string frequency_command(const ScpiDialect& d, double frequency_hz);
std::string level_command(const ScpiDialect& d, double level_dbm);

// An answer of the error queue: "0,\"No error\"" (or "+0,...") is none; otherwise the code
// and the text, as the instrument gave them. Nothing when the answer is not of that form.
struct ScpiError {
  int code = 0;
  std::string text;
};
std::optional<ScpiError> parse_error_answer(std::string_view answer);

// Text from an instrument as it may be shown or written anywhere: bytes outside printable ASCII
// as \xNN, at most max_chars of it.
std::string printable(std::string_view text, std::size_t max_chars = 200);

// What stands between the generator and the receiver, and what the receiver may be given.
struct Limits {
  double offset_db = 0.0;  // loss of the cables and pads: added to every level set
  double max_dbm = 0.0;    // the highest level at the antenna input
};

inline constexpr double kLowestFrequency_hz = 100e3;
inline constexpr double kHighestFrequency_hz = 30e6;

bool frequency_allowed(double frequency_hz);
// The level at the antenna input a screen's level becomes: never above the limit.
double antenna_level(double asked_dbm, const Limits& limits);
// The level set on the generator for a level at the antenna input.
double generator_level(double antenna_dbm, const Limits& limits);

}  // namespace qm::instruments
