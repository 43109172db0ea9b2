// Real bench instruments: the SCPI an instrument is spoken to in, its clean start, and the limits
// that protect the receiver on its antenna input. Pure rules, but for the start.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "link/generator.h"
#include "link/meter.h"

namespace qm::instruments {

class Transport;

// What an instrument on the bench is for.
enum class InstrumentKind { kSignalGenerator, kFrequencyCounter, kVoltmeter };

// "a signal generator", "a frequency counter", "a voltmeter".
std::string_view kind_words(InstrumentKind kind);

// The forms one family of instruments takes. The standard SCPI forms serve most; an instrument
// that wants others is one more entry in the table, chosen by its *IDN? answer.
struct ScpiDialect {
  std::string_view name;
  InstrumentKind kind = InstrumentKind::kSignalGenerator;
  // Matched against the *IDN? answer (case-insensitive); empty matches every instrument of the
  // kind asked for. An entry that matches tells the instrument's kind.
  std::string_view identity_contains;
  // A query that every instrument of the kind answers with a number, asked before the first
  // setting ("is it one?").
  std::string_view probe;
  std::string_view frequency = {};  // followed by the frequency in Hz
  std::string_view level = {};      // followed by the level, then level_unit
  std::string_view level_unit = {};
  std::string_view output_on = {};
  std::string_view output_off = {};
  std::string_view clear_status = "*CLS";
  std::string_view next_error = ":SYST:ERR?";  // the query of the instrument's error queue
  // A measuring instrument's readings, one for each link::Quantity in its order (frequency,
  // period, DC volts, AC volts): the configuration sent whenever the quantity changes (empty for
  // none: the query configures itself, as :MEAS does) and the query of one reading (empty for a
  // quantity the instrument does not read).
  struct ReadingForm {
    std::string_view configure = {};
    std::string_view query = {};
  };
  std::array<ReadingForm, 4> readings = {};

  const ReadingForm& reading(link::Quantity q) const {
    return readings[static_cast<std::size_t>(q)];
  }
};

// The table: the entries of one kind in the order they are tried, each kind's standard forms
// (identity_contains empty) last of their kind.
std::span<const ScpiDialect> scpi_dialects();

// The entry for an instrument asked for as kind: the first entry whose identity_contains the
// answer holds. Nothing when that entry is of another kind (the answer names, say, a counter
// where a generator was asked for); an entry of another kind that names nothing is passed over.
const ScpiDialect* dialect_for(std::string_view identity, InstrumentKind kind,
                               std::span<const ScpiDialect> table = scpi_dialects());

// The command lines (without their line end), each value with its unit where the instrument may
// take another (a level in dBuV or mV).
std::string frequency_command(const ScpiDialect& d, double frequency_hz);
std::string level_command(const ScpiDialect& d, double level_dbm);

// What a generator was last told: frequency and level unknown until they have been sent.
struct InstrumentState {
  std::optional<double> frequency_hz;
  std::optional<double> level_dbm;  // at the antenna input
  bool output_on = false;
};

// The settings that bring a generator from what it was told to what is wanted, in the order they
// are sent: the output off alone; otherwise only what differs, the output on last. A level that
// goes down (or was never told) is set before a new frequency, so that the receiver never sees
// the old, higher level at the new frequency; a level that goes up, after it.
enum class SettingStep { kOutputOff, kFrequency, kLevel, kOutputOn };
std::vector<SettingStep> setting_steps(const InstrumentState& told,
                                       const link::GeneratorSetting& wanted);

// An answer of the error queue: "0,\"No error\"" (or "+0,...") is none; otherwise the code
// and the text, as the instrument gave them. Nothing when the answer is not of that form.
struct ScpiError {
  int code = 0;
  std::string text;
};
std::optional<ScpiError> parse_error_answer(std::string_view answer);

// "error -113 \"Undefined header\"", the text printable.
std::string error_words(const ScpiError& e);

// An answer that is one number (blanks around it), as a query of a value gives it.
std::optional<double> parse_number_answer(std::string_view answer);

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

// Every instrument's start, before its first setting: its *IDN? answer, checked against the
// table for the kind asked for; *CLS, and the error queue read until it reports no error (what
// an earlier user left there is not ours), kMostStaleErrors answers at most; then the kind's
// probe, which must answer with a number and leave no error. Each line goes to note ("->",
// "<-", "stale" for an error found in the queue). Nothing, and the reason in why, when the
// instrument does not answer in timeout_s, is not of the kind, or its queue does not empty.
struct CleanStart {
  std::string identity;  // the *IDN? answer, as the instrument gave it (256 bytes at most)
  const ScpiDialect* dialect = nullptr;
};
inline constexpr int kMostStaleErrors = 32;
using InstrumentNote = std::function<void(std::string_view what, std::string_view text)>;
std::optional<CleanStart> start_clean(Transport& transport, InstrumentKind kind, double timeout_s,
                                      const InstrumentNote& note, std::string& why,
                                      std::span<const ScpiDialect> table = scpi_dialects());

}  // namespace qm::instruments
