// What the procedures hand the service record: the results each one showed, its title and its
// outcome, and the job a logon begins. The record's own file is tested apart.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "align/if_system.h"
#include "align/local_oscillator.h"
#include "align/notch_filter.h"
#include "align/reference_oscillator.h"
#include "align/sync_detector.h"
#include "collecting_sink.h"
#include "link/logon.h"
#include "measure/attenuator_check.h"
#include "measure/cal_editor.h"
#include "measure/rf_filter_check.h"
#include "measure/s_meter_calibration.h"
#include "records/database.h"
#include "records/recorder.h"
#include "shell/end_signal.h"
#include "shell/fault.h"
#include "shell/procedure_entry.h"
#include "technician.h"
#include "temp_dir.h"
#include "tests/sim_program.h"

namespace qm {
namespace {

using shell::Outcome;
using shell::ResultValue;

// The result lines of an RF stage check as the screen shows them ("Preamplifier Gain     :
// +12dB"), as the record would keep them.
std::string shown_level_changes(const testing::SimFixture& f, int first_row, int last_row) {
  std::vector<ResultValue::LabelledDb> shown;
  for (int r = first_row; r <= last_row; ++r) {
    const std::string row = f.row(r);
    const std::size_t colon = row.find(':');
    std::string label = row.substr(0, colon);
    label.erase(label.find_last_not_of(' ') + 1);
    shown.push_back({label, std::stoi(row.substr(colon + 1))});
  }
  return ResultValue::labelled_db(shown).json();
}

TEST(ResultValues, AsJsonText) {
  const struct {
    ResultValue value;
    const char* json;
  } cases[] = {
      {ResultValue::null(), "null"},
      {ResultValue::number(-113), "-113"},
      {ResultValue::number_or_null(std::nullopt), "null"},
      {ResultValue::boolean(true), "true"},
      {ResultValue::text("Range 1 high"), "\"Range 1 high\""},
      // Quotes and backslashes escaped; bytes outside ASCII and control bytes as their glyphs.
      {ResultValue::text("a\"b\\c"), "\"a\\\"b\\\\c\""},
      {ResultValue::text(std::string("\x01\x1b\x7f\xe1", 4)), "\"\u263a\u2190\u2302\u00df\""},
      {ResultValue::numbers(std::vector<int>{64, 10, -3}), "[64,10,-3]"},
      {ResultValue::numbers(std::vector<int>{}), "[]"},
      {ResultValue::texts({"Power", "[*]"}), "[\"Power\",\"[*]\"]"},
      {ResultValue::labelled_db({{"Preamplifier Gain", 12}, {"1st step attenuator", -20}}),
       "[{\"label\":\"Preamplifier Gain\",\"db\":12},{\"label\":\"1st step "
       "attenuator\",\"db\":-20}]"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value.json(), c.json);
  EXPECT_EQ(shell::json_quoted(std::string("\n\t", 2)), "\"\\u000A\\u0009\"");
}

enum class Ending { kReturn, kFault, kEndSignal };

// A procedure of its own: the completion flag as the test sets it, two results, one set twice;
// then a return, or a fault or an end signal passing through.
void little_procedure(Program& p, Flag completion, Ending ending,
                      std::optional<Outcome> instead = std::nullopt) {
  const shell::ProcedureEntry entry(p, "LITTLE");
  p.state.completion = kTrue;
  if (instead) p.results.outcome_instead(*instead);
  p.results.set("first", ResultValue::number(1));
  p.results.set("second", ResultValue::number(2));
  p.results.set("first", ResultValue::number(3));
  p.state.completion = completion;
  if (ending == Ending::kFault) throw Fault("Device I/O error");
  if (ending == Ending::kEndSignal) throw shell::EndSignal{15};
}

// Runs it as the main loop would, which catches both.
void run_little(Program& p, Flag completion, Ending ending,
                std::optional<Outcome> instead = std::nullopt) {
  try {
    little_procedure(p, completion, ending, instead);
  } catch (const Fault&) {
  } catch (const shell::EndSignal&) {
  }
}

TEST(ProcedureEntry, OutcomeByTheCompletionFlagOrTheExceptionPassing) {
  const struct {
    Flag completion;
    Ending ending;
    std::optional<Outcome> instead;
    Outcome outcome;
  } cases[] = {{kTrue, Ending::kReturn, {}, Outcome::kCompleted},
               {kFalse, Ending::kReturn, {}, Outcome::kFailed},
               {kTrue, Ending::kFault, {}, Outcome::kInterrupted},
               {kFalse, Ending::kFault, {}, Outcome::kInterrupted},
               {kTrue, Ending::kEndSignal, {}, Outcome::kInterrupted},
               // A look that saved nothing says so whatever the flag, unless it was cut off.
               {kFalse, Ending::kReturn, Outcome::kNothingSaved, Outcome::kNothingSaved},
               {kTrue, Ending::kReturn, Outcome::kNothingSaved, Outcome::kNothingSaved},
               {kTrue, Ending::kFault, Outcome::kNothingSaved, Outcome::kInterrupted}};
  for (const auto& c : cases) {
    testing::SimFixture f;
    testing::CollectingSink sink(f.p);
    run_little(f.p, c.completion, c.ending, c.instead);
    ASSERT_EQ(sink.begun, std::vector<std::string>{"LITTLE"});
    EXPECT_EQ(sink.only().outcome, c.outcome);
    ASSERT_EQ(sink.only().values.size(), 2u) << "a value set again keeps its place";
    EXPECT_EQ(sink.only().values[0].first, "first");
    EXPECT_EQ(sink.json("first"), "3");
    EXPECT_EQ(sink.json("second"), "2");
  }
  // Outside a procedure a result has nowhere to go, and without a sink nothing is kept; an
  // outcome said by one procedure is not the next one's.
  testing::SimFixture f;
  f.p.results.set("stray", ResultValue::number(1));
  f.p.results.outcome_instead(Outcome::kNothingSaved);
  f.p.results.found("stray", "V", 1.0, "voltmeter");
  f.p.results.note("stray");
  EXPECT_TRUE(f.p.results.figures().empty());
  {
    testing::CollectingSink first(f.p);
    run_little(f.p, kTrue, Ending::kReturn, Outcome::kNothingSaved);
    run_little(f.p, kTrue, Ending::kReturn);
    ASSERT_EQ(first.entries.size(), 2u);
    EXPECT_EQ(first.entries[1].outcome, Outcome::kCompleted);
    EXPECT_TRUE(first.entries[0].figures.empty());
    EXPECT_TRUE(first.entries[0].notes.empty());
  }
  f.p.results.attach(nullptr);
  little_procedure(f.p, kTrue, Ending::kReturn);
  testing::CollectingSink sink(f.p);
  EXPECT_TRUE(sink.entries.empty());
}

// As found is the first reading of a figure, as left the last; a limit, a note and a reason go with
// the entry they were given in.
TEST(ProcedureEntry, FiguresAsFoundAndAsLeftNotesAndReason) {
  testing::SimFixture f;
  testing::CollectingSink sink(f.p);
  {
    const shell::ProcedureEntry entry(f.p, "FIGURES");
    f.p.results.found("tp5_v", "V", 13.2, "voltmeter");
    f.p.results.left("tp5_v", "V", 13.9, "voltmeter");
    f.p.results.found("tp5_v", "V", 14.0, "voltmeter");
    f.p.results.left("tp5_v", "V", 14.1, "voltmeter");
    f.p.results.limit("tp5_v", {14.0, 14.3, "screen"});
    f.p.results.not_measured("tp7_hz", "Hz");
    f.p.results.left("ip3_dbm", "dBm", 22, "screen");
    f.p.results.note("the generator was lost: set the level by hand");
    f.p.results.failure_reason("Input outside +/-5dB of expected level.");
    EXPECT_EQ(f.p.results.figures().size(), 3u);
  }
  const shell::ProcedureResults& e = sink.only();
  ASSERT_EQ(e.figures.size(), 3u);
  const shell::Figure tp5{"tp5_v", "V", shell::Reading{13.2, "voltmeter"},
                          shell::Reading{14.1, "voltmeter"}, shell::Limit{14.0, 14.3, "screen"}};
  EXPECT_EQ(e.figures[0], tp5);
  EXPECT_EQ(*e.figure("tp7_hz"), (shell::Figure{"tp7_hz", "Hz", {}, {}, {}}));
  EXPECT_FALSE(e.figure("ip3_dbm")->as_found);
  EXPECT_EQ(e.figure("ip3_dbm")->as_left->value, 22);
  EXPECT_EQ(e.notes, std::vector<std::string>{"the generator was lost: set the level by hand"});
  EXPECT_EQ(e.reason, "Input outside +/-5dB of expected level.");
}

// Every procedure opens the same way: its entry begun, the completion flag TRUE over whatever an
// earlier one left, and the screen as the procedure asks for it.
TEST(ProcedureOpening, BeginsTheEntrySetsTheFlagAndOpensTheScreen) {
  const struct {
    shell::Opening screen;
    const char* row1;
    const char* row2;
    int text_row;  // where the cursor is left for the procedure's own text
  } cases[] = {
      {shell::Opening::kTitled, "LITTLE", "======", 5},
      {shell::Opening::kTitleOnly, "LITTLE", "======", 3},
      // Left as it was: the earlier screen and the cursor below it.
      {shell::Opening::kOwnScreen, "earlier screen", "", 2},
  };
  for (const auto& c : cases) {
    testing::SimFixture f;
    testing::CollectingSink sink(f.p);
    f.p.console.print_line("earlier screen");
    f.p.state.completion = kFalse;
    {
      const shell::ProcedureOpening opening(f.p, "LITTLE", c.screen);
      EXPECT_EQ(f.p.state.completion, kTrue);
      EXPECT_EQ(sink.begun, std::vector<std::string>{"LITTLE"});
      EXPECT_TRUE(sink.entries.empty()) << "the entry lasts as long as the opening";
      EXPECT_EQ(f.row(1), c.row1);
      EXPECT_EQ(f.row(2), c.row2);
      EXPECT_EQ(f.p.console.screen().row(), c.text_row);
      f.p.state.completion = kFalse;
    }
    EXPECT_EQ(sink.only().outcome, Outcome::kFailed);
  }
}

TEST(ProcedureEntry, AnEndSignalPassingLeavesTheEntryInTheFile) {
  testing::TempDir dir;
  std::string error;
  auto db =
      records::Database::open(dir.file("r.sqlite"), records::Database::Mode::kReadWrite, error);
  ASSERT_TRUE(db) << error;
  records::Recorder recorder(*db, records::RunInfo{});
  testing::SimFixture f;
  f.p.results.attach(&recorder);
  f.p.results.job_begins({"QM-4620RV2.4 B", "34363230523234", true, 1});
  run_little(f.p, kTrue, Ending::kEndSignal);
  EXPECT_EQ(recorder.failed_writes(), 0) << recorder.first_failure();
  records::Statement s(*db, "SELECT title || ' ' || outcome FROM procedures");
  ASSERT_TRUE(s.step());
  EXPECT_EQ(s.text(0), "LITTLE interrupted");
}

TEST(Recording, TheLogonBeginsAJobWithTheIdentityAndItsBytes) {
  for (const bool extended : {true, false}) {
    sim::ReceiverSettings settings;
    settings.extended_memory = extended;
    testing::SimFixture f(settings);
    testing::CollectingSink sink(f.p);
    f.p.state.port_number = 2;
    f.run(link::logon_item);
    ASSERT_EQ(sink.jobs.size(), 1u);
    EXPECT_EQ(sink.jobs[0].identity, f.p.state.identity);
    std::string bytes;
    for (const std::uint8_t b : sim::default_identity(extended)) bytes += static_cast<char>(b);
    EXPECT_EQ(sink.jobs[0].identity_bytes, link::hex_bytes(bytes));
    EXPECT_EQ(sink.jobs[0].extended_memory, extended);
    EXPECT_EQ(sink.jobs[0].port_number, 2);
  }
  // A logon the receiver does not answer begins none.
  testing::SimFixture f;
  testing::CollectingSink sink(f.p);
  f.p.state.port_number = 1;
  f.receiver.set_powered(false);
  f.terminal.type("\r");
  f.run(link::logon_item);
  EXPECT_TRUE(sink.jobs.empty());
  EXPECT_EQ(link::hex_bytes(std::string("\x00\x7f\xff<", 4)), "007FFF3C");
}

TEST(Recording, TheIfAlignmentKeepsItsHighestAndLastReading) {
  testing::BenchFixture f;
  testing::CollectingSink sink(f.p);
  std::vector<int> shown;
  f.technician.on_show = [&shown](const shell::Screen& s) {
    const std::string bar = s.row_text(12).substr(32, 3);
    if (bar != "   ") shown.push_back(std::stoi(bar));
  };
  f.generator(-61);
  // A key other than ENTER is dropped; it lets the readings at -61 dBm go by first.
  f.technician.then({17, "Press ENTER to continue", {}, 3, " "});
  f.technician.then({0, "", [&f] { f.generator(-80); }, 3, "\r"});
  f.run(align::if_system_alignment);
  ASSERT_TRUE(f.technician.done());
  ASSERT_GE(shown.size(), 4u);
  EXPECT_GT(shown.front(), shown.back()) << "the generator was turned down";
  EXPECT_EQ(sink.only().title, "ALIGN IF SYSTEM");
  EXPECT_EQ(sink.only().outcome, Outcome::kCompleted);
  EXPECT_EQ(sink.json("peak_reading"),
            std::to_string(*std::max_element(shown.begin(), shown.end())));
  EXPECT_EQ(sink.json("last_reading"), std::to_string(shown.back()));
}

TEST(Recording, AProcedureThatFailsAndOneThatIsInterrupted) {
  // The receiver silent: the notice, and the entry failed, with no readings to keep.
  testing::SimFixture f;
  testing::CollectingSink sink(f.p);
  f.receiver.set_powered(false);
  f.terminal.type_at(5.0, "\r");
  f.run(align::if_system_alignment);
  EXPECT_EQ(sink.only().outcome, Outcome::kFailed);
  EXPECT_EQ(sink.json("peak_reading"), "null");

  // The run ends while the procedure waits for ENTER.
  testing::SimFixture g;
  testing::CollectingSink interrupted(g.p);
  g.run(align::sync_detector);
  EXPECT_EQ(interrupted.only().title, "ADJUST SYNCHRONOUS DETECTOR");
  EXPECT_EQ(interrupted.only().outcome, Outcome::kInterrupted);
}

TEST(Recording, TheRfStageChecksKeepTheirLinesAsShown) {
  testing::SimFixture f;
  testing::CollectingSink sink(f.p);
  f.receiver.set_antenna(sim::AntennaSignal::one_tone(7.1e6, -40.0));
  f.terminal.type("\r\r");
  f.run(measure::attenuator_check);
  EXPECT_EQ(sink.only().title, "CHECK ATTENUATOR AND PRE-AMPLIFIER");
  EXPECT_EQ(sink.only().outcome, Outcome::kCompleted);
  EXPECT_EQ(sink.json("steps"), shown_level_changes(f, 10, 14));
  EXPECT_EQ(f.row(10).substr(0, 17), "Preamplifier Gain");
  const int reference = std::stoi(sink.json("reference_dbm"));
  EXPECT_GE(reference, -45);
  EXPECT_LE(reference, -35);

  testing::SimFixture g;
  testing::CollectingSink filters(g.p);
  sim::AntennaSignal bench;
  for (double hz : {7.1e6, 29.9e6, 0.5e6, 1.7e6}) bench.tones.push_back({hz, -40.0});
  g.receiver.set_antenna(bench);
  g.terminal.type("\r\r\r\r\r");
  g.run(measure::rf_filter_check);
  EXPECT_EQ(filters.only().title, "CHECK RF FILTERS");
  EXPECT_EQ(filters.only().outcome, Outcome::kCompleted);
  EXPECT_EQ(filters.json("filters"), shown_level_changes(g, 13, 16));
  // The filter byte the receiver held, with the low-pass section's bit.
  EXPECT_EQ(filters.json("filter_byte_written"), std::to_string(g.receiver.peek(0, 0x28) | 0x40));

  // A reference outside its limits fails the check, with the reference not kept.
  testing::SimFixture h;
  testing::CollectingSink rejected(h.p);
  h.receiver.set_antenna(sim::AntennaSignal::one_tone(7.1e6, -60.0));
  h.terminal.type("\r\r\r");
  h.run(measure::attenuator_check);
  EXPECT_EQ(rejected.only().outcome, Outcome::kFailed);
  EXPECT_EQ(rejected.json("steps"), "(missing)");
}

TEST(Recording, TheEditorKeepsTheTableLoadedAndTheCalibrationTheTableBeforeIt) {
  testing::SimFixture f;
  testing::CollectingSink sink(f.p);
  const int table[10] = {64, 10, 10, 10, 10, 15, 30, 20, 24, 4};
  for (int k = 0; k < 10; ++k) f.receiver.poke(2, 0x1F4 + k, static_cast<std::uint8_t>(table[k]));
  const std::string table_json = "[64,10,10,10,10,15,30,20,24,4]";
  // The editor: entry 2 changed to 12, then left without saving.
  f.terminal.type("2\r12\r11\r");
  f.run(measure::view_edit_cal_values);
  ASSERT_EQ(sink.entries.size(), 1u);
  EXPECT_EQ(sink.entries[0].title, "VIEW / EDIT CALIBRATION VALUES");
  EXPECT_EQ(sink.json("table_before"), table_json);
  EXPECT_EQ(sink.json("table_after"), "[64,12,10,10,10,15,30,20,24,4]");
  EXPECT_EQ(sink.json("saved"), "false");
  EXPECT_EQ(sink.entries[0].outcome, Outcome::kFailed) << "item 11 clears the completion flag";

  // The calibration that follows in the same job starts from the table as it was loaded, not as
  // the editor left it; here the run ends at its first point.
  f.run(measure::s_meter_calibration);
  ASSERT_EQ(sink.entries.size(), 2u);
  EXPECT_EQ(sink.entries[1].title, "CALIBRATE S-METER");
  EXPECT_EQ(sink.entries[1].outcome, Outcome::kInterrupted);
  EXPECT_EQ(sink.entries[1].find("table_before")->json(), table_json);

  // Saved: the table as written.
  f.terminal.type("0\r");
  f.run(measure::view_edit_cal_values);
  ASSERT_EQ(sink.entries.size(), 3u);
  EXPECT_EQ(sink.entries[2].find("saved")->json(), "true");
  EXPECT_EQ(sink.entries[2].find("table_after")->json(), table_json);
  EXPECT_EQ(sink.entries[2].outcome, Outcome::kCompleted);

  // A new job has loaded nothing yet.
  f.p.results.job_begins({});
  f.run(measure::s_meter_calibration);
  EXPECT_EQ(sink.entries.back().find("table_before")->json(), "null");
}

TEST(Recording, TheNotchFrequencyLeftSetAndTheRangeEndsChosen) {
  testing::SimFixture f;
  testing::CollectingSink sink(f.p);
  f.terminal.type("\r++-+\r\r");
  f.run(align::notch_filter);
  EXPECT_EQ(f.row(8), "Notch Frequency = 2502 Hz");
  EXPECT_EQ(sink.only().title, "ADJUST NOTCH FILTER");
  EXPECT_EQ(sink.json("notch_frequency_hz"), "2502");
  EXPECT_EQ(sink.only().outcome, Outcome::kCompleted);

  testing::SimFixture g;
  testing::CollectingSink ranges(g.p);
  g.terminal.type("1\r9\r4\r0\r");
  g.run(align::local_oscillator);
  EXPECT_EQ(ranges.only().title, "ADJUST LOCAL OSCILLATOR");
  EXPECT_EQ(ranges.json("items"), "[\"Range 1 high\",\"Range 2 low\"]");
}

TEST(Recording, ProceduresWithoutResultsKeepTheirTitleAndOutcome) {
  const struct {
    void (*procedure)(Program&);
    const char* keys;
    const char* title;
  } cases[] = {
      {align::reference_oscillator, "\r", "ADJUST REFERENCE FREQUENCY"},
      {align::clock_frequency, "\r", "ADJUST CLOCK FREQUENCY"},
      {align::sync_detector, "\r\r", "ADJUST SYNCHRONOUS DETECTOR"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    testing::SimFixture f;
    testing::CollectingSink sink(f.p);
    f.terminal.type(c.keys);
    f.run(c.procedure);
    EXPECT_EQ(f.row(1), c.title);
    EXPECT_EQ(sink.only().title, c.title);
    EXPECT_EQ(sink.only().outcome, Outcome::kCompleted);
    EXPECT_TRUE(sink.only().values.empty());
  }
}

}  // namespace
}  // namespace qm
