// The floor's side of the service record: what a procedure showed, handed to a sink that the
// roof chooses. A procedure only names its results; where they go is not its concern.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm {
class Fault;
}

namespace qm::shell {

enum class Outcome { kCompleted, kFailed, kInterrupted, kNothingSaved };

// "completed", "failed", "interrupted", "nothing saved": the words the record keeps.
std::string_view outcome_word(Outcome o);

// A result's value, kept as its JSON text so that a sink can store it as it is.
class ResultValue {
 public:
  struct LabelledDb {
    std::string label;
    int db = 0;
  };

  static ResultValue null();
  static ResultValue number(long long v);
  static ResultValue number_or_null(std::optional<long long> v);
  static ResultValue boolean(bool b);
  // Text in code page 437 (as the console shows it), written as its glyphs in UTF-8.
  static ResultValue text(std::string_view cp437);
  static ResultValue numbers(const std::vector<int>& values);
  template <std::size_t N>
  static ResultValue numbers(const std::array<std::int16_t, N>& values) {
    return numbers(std::vector<int>(values.begin(), values.end()));
  }
  static ResultValue texts(const std::vector<std::string>& values);
  // [{"label": ..., "db": ...}, ...] in the order given.
  static ResultValue labelled_db(const std::vector<LabelledDb>& values);

  const std::string& json() const { return json_; }
  bool operator==(const ResultValue&) const = default;

 private:
  explicit ResultValue(std::string json) : json_(std::move(json)) {}
  std::string json_;
};

// Text in code page 437 as the UTF-8 of its glyphs (0x00 a blank, control bytes their pictures).
std::string glyphs_utf8(std::string_view cp437);

// A JSON string literal of UTF-8 text: quotes, backslashes and control characters escaped.
std::string json_quoted(std::string_view utf8);

// What the logon learnt about the receiver: the start of a job.
struct JobStart {
  std::string identity;        // the identity text, as the screen shows it (code page 437)
  std::string identity_bytes;  // the identity bytes as read, in upper-case hex
  bool extended_memory = false;
  int port_number = 0;
};

// A short write into the receiver's memory, as the technician is told of it when a fault of the
// line cuts it short: "<what> was cut short by a fault of the line (<fault>): <consequence>".
struct ShortWrite {
  const char* what;         // "the calibration table's save"
  const char* consequence;  // "the receiver's table may be half written; save it again"
};

// The window a figure must lie in, bounds included; a side without a bound is open.
struct Limit {
  std::optional<double> low, high;
  // Where it comes from: "screen" (an alignment screen's window as its text states it), "check"
  // (a check's own rule), "limits file" (the workshop's).
  std::string origin;
  bool operator==(const Limit&) const = default;
};

// One reading of a figure, and what took it: "counter", "voltmeter", "virtual bench",
// "receiver" (a level reading of the receiver), "screen" (what the screen showed).
struct Reading {
  double value = 0;
  std::string by;
  bool operator==(const Reading&) const = default;
};

// A figure the record judges: a number with its unit, before the technician turned anything (as
// found) and when the technician accepted it (as left). A figure with neither was not measured.
struct Figure {
  std::string name;  // "ip3_dbm", "tp5_range1_high_v"
  std::string unit;  // "dBm", "V", "Hz", "s", "dB"
  std::optional<Reading> as_found, as_left;
  std::optional<Limit> limit;  // the program's own: the screen's window or the check's rule
  bool operator==(const Figure&) const = default;
};

// One procedure's entry as it ended.
struct ProcedureResults {
  std::string title;
  Outcome outcome = Outcome::kCompleted;
  // Empty, or what the technician must be told of a write that a fault of the line cut short.
  std::string cut_short;
  // In the order first set; a value set again replaces the earlier one in its place.
  std::vector<std::pair<std::string, ResultValue>> values;
  // A failure's reason as its screen said it (UTF-8), e.g. "Input outside +/-5dB of expected
  // level."; empty when the procedure did not fail or its screen gave none.
  std::string reason;
  // What the record must say of the entry beside its results (UTF-8): a generator lost, a level
  // the limit would have cut and so not sent.
  std::vector<std::string> notes;
  // In the order first named.
  std::vector<Figure> figures;

  const ResultValue* find(std::string_view name) const;
  const Figure* figure(std::string_view name) const;
};

// Where the results go. Every call comes outside every timed loop and wait, may take the time
// of a small file write, and never throws: a sink that cannot keep something says so itself.
class ResultsSink {
 public:
  virtual ~ResultsSink() = default;
  virtual void job_begins(const JobStart& job) noexcept = 0;
  virtual void procedure_begins(std::string_view title) noexcept = 0;
  virtual void procedure_ends(const ProcedureResults& entry) noexcept = 0;
};

using CalibrationTable = std::array<std::int16_t, 10>;

// The program context's part: the sink (none: results are not kept), the entry of the procedure
// that runs, and the calibration table as last loaded from the receiver during the job.
class Results {
 public:
  void attach(ResultsSink* sink) { sink_ = sink; }

  void job_begins(const JobStart& job);
  // A result of the procedure that runs; without one, nothing is kept. Memory only: this may be
  // called inside a live loop.
  void set(std::string_view name, ResultValue value);
  // A fault of the line cut a short write short: the entry keeps the fault as the result
  // "write_cut_short" and the notice for the technician. Memory only.
  void write_cut_short(const ShortWrite& write, const Fault& fault);

  // The figures of the procedure that runs, memory only (these may be called inside a live loop):
  // a reading as found replaces an earlier one only while the figure has none; as left, always.
  void found(std::string_view name, std::string_view unit, double value, std::string_view by);
  void left(std::string_view name, std::string_view unit, double value, std::string_view by);
  void limit(std::string_view name, Limit limit);
  // Named, with no instrument to read it.
  void not_measured(std::string_view name, std::string_view unit);
  // The current entry's figures (empty without a procedure).
  const std::vector<Figure>& figures() const;
  // A line the record keeps with the entry (UTF-8). Memory only.
  void note(std::string_view text);
  // The reason of a failure, as its screen said it (code page 437). Memory only.
  void failure_reason(std::string_view cp437);
  // An outcome the procedure says in place of the completion flag's, when no exception ends it:
  // kNothingSaved for a look that wrote nothing.
  void outcome_instead(Outcome o);
  // A whole load of the calibration table from the receiver.
  void table_loaded(const CalibrationTable& table) { last_loaded_table_ = table; }
  const std::optional<CalibrationTable>& last_loaded_table() const { return last_loaded_table_; }

 private:
  friend class ProcedureEntry;
  ResultsSink* sink_ = nullptr;
  ProcedureResults* current_ = nullptr;
  std::optional<Outcome> outcome_instead_;
  std::optional<CalibrationTable> last_loaded_table_;

  Figure* figure_named(std::string_view name, std::string_view unit);
};

}  // namespace qm::shell
