// Real bench instruments: the dialect table, the command lines, the error queue's answers and the
// limits.
#include "instruments/scpi.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

namespace qm::instruments {

namespace {

// The order counts, as dialect_for takes the first match: an entry with an empty identity_contains
// matches any identity that is not empty, so more specific entries must stand before it.
constexpr ScpiDialect kDialects[] = {
    // The standard forms (SCPI 1999, SOURce and its subsystems left implied).
    {"SCPI", "", ":FREQ ", ":POW ", ":OUTP ON", ":OUTP OFF", ":SYST:ERR?"},
};

bool contains_ignoring_case(std::string_view text, std::string_view part) {
  return std::search(text.begin(), text.end(), part.begin(), part.end(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         }) != text.end();
}

// A number as short as it can be written without losing what matters: Hz to the mHz, dB to the
// hundredth.
std::string number(double value, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  std::string s = buf;
  // Zeros go only behind a decimal point, or 100 would shrink to 1. With three decimals
  // 7100000.500 becomes "7100000.5" and 7100000.000 becomes "7100000".
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  // A small negative value rounds to "-0.00" and is stripped to "-0".
  if (s == "-0") s = "0";
  return s;
}

}  // namespace

std::span<const ScpiDialect> scpi_dialects() {
  return kDialects;
}

const ScpiDialect& dialect_for(std::string_view identity) {
  for (const ScpiDialect& d : kDialects) {
    if (contains_ignoring_case(identity, d.identity_contains)) return d;
  }
  // Reached with an empty identity: the search then returns the end of the text even for an empty
  // part, which counts as no match.
  return kDialects[std::size(kDialects) - 1];
}

std::string frequency_command(const ScpiDialect& d, double frequency_hz) {
  return std::string(d.frequency) + number(frequency_hz, 3);
}

std::string level_command(const ScpiDialect& d, double level_dbm) {
  // The level is written as given: the limit and the cable loss must already be in it, as
  // generator_level leaves them.
  return std::string(d.level) + number(level_dbm, 2);
}

std::optional<ScpiError> parse_error_answer(std::string_view answer) {
  while (!answer.empty() && std::isspace(static_cast<unsigned char>(answer.back())))
    answer.remove_suffix(1);
  while (!answer.empty() && std::isspace(static_cast<unsigned char>(answer.front())))
    answer.remove_prefix(1);
  std::size_t i = 0;
  int sign = 1;
  if (i < answer.size() && (answer[i] == '+' || answer[i] == '-'))
    sign = answer[i++] == '-' ? -1 : 1;
  const std::size_t digits = i;
  long code = 0;
  // Six digits at most keep the code within an int. A seventh stops the loop and is then refused,
  // being no comma.
  while (i < answer.size() && std::isdigit(static_cast<unsigned char>(answer[i])) &&
         i - digits < 6) {
    code = code * 10 + (answer[i++] - '0');
  }
  // No digit at all, as in an empty answer or a lone sign.
  if (i == digits) return std::nullopt;
  if (i < answer.size() && answer[i] != ',') return std::nullopt;
  ScpiError e;
  e.code = static_cast<int>(sign * code);
  // A bare "0" is a valid answer and leaves the text empty; -113,"Undefined header" gives -113 and
  // the text without its quotes.
  if (i < answer.size()) {
    std::string_view text = answer.substr(i + 1);
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
      text = text.substr(1, text.size() - 2);
    e.text = std::string(text);
  }
  return e;
}

std::string printable(std::string_view text, std::size_t max_chars) {
  std::string out;
  for (unsigned char c : text.substr(0, max_chars)) {
    // The backslash is escaped as well, so a \x in the result always comes from an escaped byte.
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  // max_chars counts bytes of the input: each may become four characters, so 200 bytes can give
  // 803 with the dots.
  if (text.size() > max_chars) out += "...";
  return out;
}

bool frequency_allowed(double frequency_hz) {
  // Both ends of the range are allowed; NaN and the infinities are not.
  return std::isfinite(frequency_hz) && frequency_hz >= kLowestFrequency_hz &&
         frequency_hz <= kHighestFrequency_hz;
}

double antenna_level(double asked_dbm, const Limits& limits) {
  return std::min(asked_dbm, limits.max_dbm);
}

double generator_level(double antenna_dbm, const Limits& limits) {
  // The limit applies at the antenna, so it comes before the offset: 0 dBm asked with a limit of
  // -10 and 6 dB of loss sets -4. Limiting a level twice changes nothing.
  return antenna_level(antenna_dbm, limits) + limits.offset_db;
}

}  // namespace qm::instruments
