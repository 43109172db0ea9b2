// Real bench instruments: the dialect table, the command lines, the error queue's answers, the
// limits, and the clean start every instrument takes.
#include "instruments/scpi.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "instruments/transport.h"

namespace qm::instruments {

namespace {

using K = InstrumentKind;
using R = ScpiDialect::ReadingForm;
// SCPI 1999's MEASure queries: each configures the instrument for its quantity and reads once.
constexpr std::array<R, 4> kCounterReadings = {R{{}, ":MEAS:FREQ?"}, R{{}, ":MEAS:PER?"}, R{}, R{}};
constexpr std::array<R, 4> kVoltmeterReadings = {R{}, R{}, R{{}, ":MEAS:VOLT:DC?"},
                                                 R{{}, ":MEAS:VOLT:AC?"}};
constexpr ScpiDialect kDialects[] = {
    // Instruments whose *IDN? answer says what they are, whatever they are asked for as.
    {.name = "frequency counter",
     .kind = K::kFrequencyCounter,
     .identity_contains = "COUNTER",
     .probe = ":MEAS:FREQ?",
     .readings = kCounterReadings},
    {.name = "multimeter",
     .kind = K::kVoltmeter,
     .identity_contains = "MULTIMETER",
     .probe = ":MEAS:VOLT:DC?",
     .readings = kVoltmeterReadings},
    {.name = "oscilloscope",
     .kind = K::kVoltmeter,
     .identity_contains = "OSCILLOSCOPE",
     .probe = ":MEAS:VOLT:DC?",
     .readings = kVoltmeterReadings},
    // The standard forms of a counter and of a voltmeter (SCPI 1999's MEASure), last of theirs.
    {.name = "SCPI frequency counter",
     .kind = K::kFrequencyCounter,
     .identity_contains = "",
     .probe = ":MEAS:FREQ?",
     .readings = kCounterReadings},
    {.name = "SCPI voltmeter",
     .kind = K::kVoltmeter,
     .identity_contains = "",
     .probe = ":MEAS:VOLT:DC?",
     .readings = kVoltmeterReadings},
    // The standard forms of a generator (SCPI 1999, SOURce and its subsystems left implied),
    // last of the generators.
    {.name = "SCPI signal generator",
     .kind = K::kSignalGenerator,
     .identity_contains = "",
     .probe = ":FREQ?",
     .frequency = ":FREQ ",
     .level = ":POW ",
     .level_unit = " DBM",
     .output_on = ":OUTP ON",
     .output_off = ":OUTP OFF"},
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

std::string_view kind_words(InstrumentKind kind) {
  switch (kind) {
    case K::kSignalGenerator:
      return "a signal generator";
    case K::kFrequencyCounter:
      return "a frequency counter";
    case K::kVoltmeter:
      return "a voltmeter";
  }
  return "an instrument";
}

const ScpiDialect* dialect_for(std::string_view identity, InstrumentKind kind,
                               std::span<const ScpiDialect> table) {
  for (const ScpiDialect& d : table) {
    if (d.kind != kind && d.identity_contains.empty()) continue;
    if (!contains_ignoring_case(identity, d.identity_contains)) continue;
    return d.kind == kind ? &d : nullptr;
  }
  return nullptr;
}

std::string frequency_command(const ScpiDialect& d, double frequency_hz) {
  return std::string(d.frequency) + number(frequency_hz, 3);
}

std::string level_command(const ScpiDialect& d, double level_dbm) {
  return std::string(d.level) + number(level_dbm, 2) + std::string(d.level_unit);
}

std::vector<SettingStep> setting_steps(const InstrumentState& told,
                                       const link::GeneratorSetting& wanted) {
  using S = SettingStep;
  if (!wanted.output_on) return told.output_on ? std::vector<S>{S::kOutputOff} : std::vector<S>{};
  const bool frequency = told.frequency_hz != wanted.frequency_hz;
  const bool level = told.level_dbm != wanted.level_dbm;
  const bool level_first = !told.level_dbm || wanted.level_dbm < *told.level_dbm;
  std::vector<S> steps;
  if (level && level_first) steps.push_back(S::kLevel);
  if (frequency) steps.push_back(S::kFrequency);
  if (level && !level_first) steps.push_back(S::kLevel);
  if (!told.output_on) steps.push_back(S::kOutputOn);
  return steps;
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

std::string error_words(const ScpiError& e) {
  return "error " + std::to_string(e.code) + " \"" + printable(e.text) + "\"";
}

std::optional<double> parse_number_answer(std::string_view answer) {
  while (!answer.empty() && std::isspace(static_cast<unsigned char>(answer.back())))
    answer.remove_suffix(1);
  while (!answer.empty() && std::isspace(static_cast<unsigned char>(answer.front())))
    answer.remove_prefix(1);
  if (answer.empty() || answer.size() > 64) return std::nullopt;
  const std::string text(answer);
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !std::isfinite(v)) return std::nullopt;
  return v;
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

namespace {

// One query and its answer within the time-out.
std::optional<std::string> ask(Transport& t, std::string_view query, double timeout_s,
                               const InstrumentNote& note, std::string& why) {
  if (note) note("->", query);
  std::string lost;
  if (!t.send(query, timeout_s, lost)) {
    why = "no answer to " + std::string(query) + ": " + lost;
    return std::nullopt;
  }
  std::optional<std::string> answer = t.receive(timeout_s, lost);
  if (!answer) {
    why = "no answer to " + std::string(query) + ": " + lost;
    return std::nullopt;
  }
  if (note) note("<-", printable(*answer));
  return answer;
}

}  // namespace

std::optional<CleanStart> start_clean(Transport& transport, InstrumentKind kind, double timeout_s,
                                      const InstrumentNote& note, std::string& why,
                                      std::span<const ScpiDialect> table) {
  const std::optional<std::string> idn = ask(transport, "*IDN?", timeout_s, note, why);
  if (!idn) return std::nullopt;
  if (idn->empty()) {
    why = "an empty answer to *IDN?";
    return std::nullopt;
  }
  CleanStart start{idn->substr(0, 256), dialect_for(*idn, kind, table)};
  if (!start.dialect) {
    why = "not " + std::string(kind_words(kind)) + ": its *IDN? answer \"" +
          printable(start.identity) + "\" names another instrument";
    return std::nullopt;
  }
  const ScpiDialect& d = *start.dialect;
  if (note) note("->", d.clear_status);
  std::string lost;
  if (!transport.send(d.clear_status, timeout_s, lost)) {
    why = "it did not take " + std::string(d.clear_status) + ": " + lost;
    return std::nullopt;
  }
  // The queue may keep errors that *CLS does not reach (some instruments log them apart): they
  // are read off, each said in the trace, until the queue is empty.
  auto queue_empty = [&](std::string_view after) -> bool {
    for (int i = 0; i <= kMostStaleErrors; ++i) {
      const std::optional<std::string> answer = ask(transport, d.next_error, timeout_s, note, why);
      if (!answer) return false;
      const std::optional<ScpiError> e = parse_error_answer(*answer);
      if (!e) {
        why = "an answer to " + std::string(d.next_error) + " that is none: " + printable(*answer);
        return false;
      }
      if (e->code == 0) return true;
      if (!after.empty()) {
        why = error_words(*e) + " after " + std::string(after);
        return false;
      }
      if (note) note("stale", error_words(*e));
    }
    why = "its error queue does not empty: more than " + std::to_string(kMostStaleErrors) +
          " errors after " + std::string(d.clear_status);
    return false;
  };
  if (!queue_empty({})) return std::nullopt;
  const std::optional<std::string> probe = ask(transport, d.probe, timeout_s, note, why);
  if (!probe) {
    why = "not " + std::string(kind_words(kind)) + "? " + why;
    return std::nullopt;
  }
  if (!parse_number_answer(*probe)) {
    why = "not " + std::string(kind_words(kind)) + "? an answer to " + std::string(d.probe) +
          " that is no number: " + printable(*probe);
    return std::nullopt;
  }
  if (!queue_empty(d.probe)) return std::nullopt;
  return start;
}

}  // namespace qm::instruments
