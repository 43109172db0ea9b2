// The virtual bench: the screen texts it recognises and the generator each one leads to, how it
// reads live screens and turns its knobs, and whole procedures run against it on the virtual
// clock with only ENTER pressed.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "align/if_system.h"
#include "align/local_oscillator.h"
#include "align/mixer_bias.h"
#include "align/notch_filter.h"
#include "align/reference_oscillator.h"
#include "align/sync_detector.h"
#include "expected_screens.h"
#include "follow/following_terminal.h"
#include "follow/screen_follower.h"
#include "link/serial_line.h"
#include "measure/attenuator_check.h"
#include "measure/level.h"
#include "measure/rf_filter_check.h"
#include "measure/s_meter_calibration.h"
#include "setup/display_test.h"
#include "shell/clock.h"
#include "shell/console.h"
#include "shell/program.h"
#include "shell/terminal_scripted.h"
#include "sim/firmware.h"
#include "sim/sim_port.h"
#include "sim/test_points.h"
#include "sim/virtual_instruments.h"
#include "tests/sim_program.h"
#include "watched_screen.h"

namespace qm::sim {
namespace {

using follow::LevelKnob;
using follow::match_row;
using follow::PeakSearch;
using follow::read_field;
using follow::screen_texts;
using follow::ScreenText;
using follow::trim_score;
using follow::trim_text;
using follow::TrimText;

// The generator before each case: one tone away from every frequency the screens name.
const AntennaSignal kBefore = AntennaSignal::one_tone(3.0e6, -60.0);

struct SignalCase {
  const char* row;
  std::vector<Tone> after;  // the generator a second after the row came into view
};

const std::vector<SignalCase>& signal_cases() {
  static const std::vector<SignalCase> cases = {
      {"Apply signal to antenna input  : 7.1MHz at -113dBm", {{7.1e6, -113}}},
      {"Apply signal to antenna input  : 7.1MHz at -103dBm", {{7.1e6, -103}}},
      {"Apply signal to antenna input  : 7.1MHz at  -93dBm", {{7.1e6, -93}}},
      {"Apply signal to antenna input  : 7.1MHz at  -83dBm", {{7.1e6, -83}}},
      {"Apply signal to antenna input  : 7.1MHz at  -73dBm", {{7.1e6, -73}}},
      {"Apply signal to antenna input  : 7.1MHz at  -63dBm", {{7.1e6, -63}}},
      {"Apply signal to antenna input  : 7.1MHz at  -43dBm", {{7.1e6, -43}}},
      {"Apply signal to antenna input  : 7.1MHz at  -23dBm", {{7.1e6, -23}}},
      {"Apply signal to antenna input  : 7.1MHz", {{7.1e6, -60}}},
      {"Applied signal   :  Reduce level by 10dB", {{3.0e6, -70}}},
      {"Applied signal   :  Reduce level by a further 10dB", {{3.0e6, -70}}},
      {"Apply signal to antenna input  : 7.1MHz at -40dBm", {{7.1e6, -40}}},
      {"Apply signal to antenna input  : 29.9MHz at -40dBm", {{29.9e6, -40}}},
      {"Apply signal to antenna input  : 500kHz at -40dBm ", {{500e3, -40}}},
      {"Apply signal to antenna input  : 1.7MHz at -40dBm ", {{1.7e6, -40}}},
      {"Apply signal to antenna input  : 7.1MHz at -90dBm", {{7.1e6, -90}}},
      {"Apply two signals    :  11.000MHz AND 11.060MHz each at 0 dBm",
       {{11.0e6, 0}, {11.06e6, 0}}},
  };
  return cases;
}

// Rows that look like requests but ask for nothing the bench knows.
const char* const kNoMatch[] = {
    "",
    "Apply signal to antenna input  : 7.1MHz at",
    "Apply signal to antenna input  : 7.1MHz at -41dBm",
    "Apply signal to antenna input  : 7.1MHz at -40dBm and more",
    " Apply signal to antenna input  : 7.1MHz at -40dBm",
    "Applied signal   :  Reduce level by 20dB",
    "Press ENTER when signal is present",
    "Cal marker level error",
};

struct Bench {
  shell::VirtualClock clock;
  Receiver receiver;
  VirtualInstruments equipment{receiver};
  follow::ScreenFollower bench{equipment.first, &equipment.second, &equipment.hands, clock};
  shell::Screen screen;

  explicit Bench(AntennaSignal start = kBefore) { receiver.set_antenna(start); }
  void show_row(int row, std::string_view text) {
    testing_bench::show_row(bench, screen, row, text);
  }
  void wait(double seconds) { testing_bench::wait(bench, clock, seconds); }
};

void expect_tones(const AntennaSignal& got, const std::vector<Tone>& want) {
  ASSERT_EQ(got.tones.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_DOUBLE_EQ(got.tones[i].frequency_hz, want[i].frequency_hz) << i;
    EXPECT_DOUBLE_EQ(got.tones[i].level_dbm, want[i].level_dbm) << i;
  }
}

TEST(VirtualInstruments, EachSignalLineSetsTheGeneratorAfterAHumanDelay) {
  for (const SignalCase& c : signal_cases()) {
    SCOPED_TRACE(c.row);
    Bench b;
    b.show_row(5, c.row);
    b.wait(follow::ScreenFollower::kHumanDelay_s - 0.1);
    expect_tones(b.receiver.antenna(), kBefore.tones);
    b.wait(0.1);
    expect_tones(b.receiver.antenna(), c.after);
  }
}

// Two generators on a real bench's SCPI come on and go off in either order: each keeps its own
// tone, at its own frequency and level.
TEST(VirtualInstruments, EachGeneratorKeepsItsOwnToneWhicheverIsSwitchedFirst) {
  for (const bool second_first : {false, true}) {
    SCOPED_TRACE(second_first ? "second on first" : "first on first");
    Receiver receiver;
    receiver.set_antenna(AntennaSignal::off());
    VirtualInstruments equipment{receiver};
    VirtualGenerator* order[] = {&equipment.first, &equipment.second};
    if (second_first) std::swap(order[0], order[1]);
    equipment.first.set_frequency(11.000e6);
    equipment.first.set_level(0.0);
    equipment.second.set_frequency(11.060e6);
    equipment.second.set_level(-3.0);
    for (VirtualGenerator* g : order) g->set_output(true);
    expect_tones(receiver.antenna(), {{11.000e6, 0.0}, {11.060e6, -3.0}});
    EXPECT_TRUE(equipment.first.setting().output_on);
    EXPECT_DOUBLE_EQ(equipment.first.setting().frequency_hz, 11.000e6);
    EXPECT_DOUBLE_EQ(equipment.second.setting().frequency_hz, 11.060e6);

    // The one switched on first goes off first: the other's tone stays as it was.
    order[0]->set_output(false);
    order[1]->set_level(-6.0);
    const link::GeneratorSetting left = order[1]->setting();
    EXPECT_TRUE(left.output_on);
    EXPECT_DOUBLE_EQ(left.frequency_hz, second_first ? 11.000e6 : 11.060e6);
    EXPECT_DOUBLE_EQ(left.level_dbm, -6.0);
    EXPECT_FALSE(order[0]->setting().output_on);
    ASSERT_EQ(receiver.antenna().tones.size(), 1u);
    EXPECT_DOUBLE_EQ(receiver.antenna().tones[0].frequency_hz, left.frequency_hz);
  }
}

TEST(VirtualInstruments, EveryTextOfTheTableIsRecognisedAndNothingElse) {
  for (const ScreenText& t : screen_texts()) EXPECT_EQ(match_row(t.text), &t) << t.text;
  for (const char* row : kNoMatch) {
    SCOPED_TRACE(row);
    EXPECT_EQ(match_row(row), nullptr);
    Bench b;
    b.show_row(5, row);
    b.wait(5.0);
    expect_tones(b.receiver.antenna(), kBefore.tones);
  }
}

TEST(VirtualInstruments, ALineActsOnceWhileItStaysAndAgainWhenItComesBack) {
  Bench b;
  b.show_row(5, "Applied signal   :  Reduce level by 10dB");
  b.wait(1.0);
  // Other rows change, the line stays: lowered once.
  b.show_row(7, "Press ENTER to continue");
  b.show_row(8, "Applied signal   :  Reduce level by a further 10dB");
  b.wait(1.0);
  expect_tones(b.receiver.antenna(), {{3.0e6, -80}});
  b.screen.clear();
  b.bench.look(b.screen);
  b.show_row(5, "Applied signal   :  Reduce level by 10dB");
  b.wait(1.0);
  expect_tones(b.receiver.antenna(), {{3.0e6, -90}});

  // A level lowered with the generator off leaves it off; a line without a level switches it on.
  Bench off(AntennaSignal::off());
  off.show_row(5, "Applied signal   :  Reduce level by 10dB");
  off.wait(1.0);
  EXPECT_TRUE(off.receiver.antenna().tones.empty());
  off.show_row(5, "Apply signal to antenna input  : 7.1MHz");
  off.wait(1.0);
  expect_tones(off.receiver.antenna(), {{7.1e6, -40}});
}

TEST(VirtualInstruments, ReadsTheNumbersOfLiveScreens) {
  const struct {
    const char* field;
    std::optional<int> value;
  } cases[] = {
      {"  0+", 0},  {" 12+", 12},  {"  3-", -3}, {"123 ", 123}, {" -5 ", -5},
      {"    ", {}}, {"%1234", {}}, {" 1 2", {}}, {"  +", {}},   {"abc", {}},
  };
  for (const auto& c : cases) {
    const std::string row = std::string("prefix:") + c.field;
    EXPECT_EQ(read_field(row, 8, 4), c.value) << c.field;
  }
  EXPECT_EQ(read_field("short", 10, 3), std::nullopt);
  EXPECT_EQ(read_field("ab12", 3, 10), 12);
}

TEST(VirtualInstruments, APeakSearchSettlesAtThePeak) {
  // A reading in whole counts that peaks at 0.62, as a trimmer's reading does.
  auto reading = [](double x) {
    return static_cast<int>(std::lround(100.0 - 60.0 * (x - 0.62) * (x - 0.62)));
  };
  for (double start : {0.1, 0.9, 0.62}) {
    SCOPED_TRACE(start);
    PeakSearch search(0.1, 0.01);
    double x = start;
    int turns = 0;
    for (; turns < 100 && !search.settled(); ++turns) x += search.next(reading(x));
    EXPECT_TRUE(search.settled());
    EXPECT_LT(turns, 30);
    EXPECT_EQ(reading(x), 100) << x;
    EXPECT_EQ(search.next(reading(x)), 0.0);
  }
}

TEST(VirtualInstruments, TheLevelKnobTurnsStepByStepToZeroError) {
  // About 1.5 counts per dB, as near the calibration marker; the target lies between steps.
  for (double start : {-23.0, -80.0, -50.4}) {
    SCOPED_TRACE(start);
    LevelKnob knob;
    double level = start;
    auto error = [&] { return static_cast<int>(std::lround(1.5 * (level + 50.3))); };
    int turns = 0;
    for (; turns < 100 && error() != 0; ++turns) {
      const double turn = knob.next(error());
      EXPECT_LE(std::fabs(turn), 5.0);
      EXPECT_GT(std::fabs(turn), 0.0);
      level += turn;
    }
    EXPECT_EQ(error(), 0);
    EXPECT_LT(turns, 40);
    EXPECT_EQ(knob.next(0), 0.0);
  }
}

// The parts of a program whose screen the bench watches: the virtual clock, the scripted keys,
// the receiver with its virtual bench, and the terminal that shows the bench every frame.
struct BenchParts {
  explicit BenchParts(const ReceiverSettings& settings) : receiver(settings) {}
  shell::VirtualClock clock;
  shell::ScriptedTerminal keys{clock};
  Receiver receiver;
  VirtualInstruments equipment{receiver};
  follow::ScreenFollower bench{equipment.first, &equipment.second, &equipment.hands, clock};
  follow::FollowingTerminal terminal{keys, bench, clock};
};

// A logged-on program on the virtual clock whose screen the bench watches; the receiver comes
// with its trimmers as found (or aligned) and the generator off.
struct BenchProgram : BenchParts, testing::SimProgram {
  explicit BenchProgram(ReceiverSettings settings = {}, bool as_found = true)
      : BenchParts(settings), SimProgram(clock, terminal, receiver) {
    if (as_found) trimmers_as_found(receiver.hardware());
    log_on(settings.extended_memory);
  }
};

TEST(VirtualBenchProcedures, TheAttenuatorCheckShowsTheFrontEndWithOnlyEnterPressed) {
  for (bool ten_db : {false, true}) {
    SCOPED_TRACE(ten_db);
    ReceiverSettings settings;
    settings.attenuator_10db = ten_db;
    BenchProgram t(settings);
    t.p.state.option_byte = ten_db ? 0x04 : 0x00;
    t.keys.type("\r\r");
    t.run(measure::attenuator_check);
    EXPECT_EQ(t.p.state.completion, kTrue);
    expect_tones(t.receiver.antenna(), {{7.1e6, -40}});
    std::vector<std::string> want = {
        "Preamplifier Gain     :   +12dB", "1st step attenuator   :   -20dB",
        "2nd step attenuator   :   -40dB", "3rd step attenuator   :   -60dB",
        "4th step attenuator   :   -79dB"};
    if (ten_db)
      want = {want[0], "1st step attenuator   :   -10dB", "2nd step attenuator   :   -20dB"};
    for (std::size_t i = 0; i < want.size(); ++i)
      EXPECT_EQ(t.row(10 + static_cast<int>(i)), want[i]);
    EXPECT_EQ(t.row(10 + static_cast<int>(want.size())), "");
  }
}

TEST(VirtualBenchProcedures, TheRfFilterCheckFollowsEachSignalLine) {
  // With the IF aligned, as a technician has it by then.
  BenchProgram t({}, false);
  t.keys.type("\r\r\r\r\r");
  t.run(measure::rf_filter_check);
  EXPECT_EQ(t.p.state.completion, kTrue);
  expect_tones(t.receiver.antenna(), {{1.7e6, -40}});
  for (int i = 0; i < 4; ++i) EXPECT_EQ(t.row(13 + i), expected::rf_filter_results_sim()[i]);
}

TEST(VirtualBenchProcedures, TheDisplayTestSeesEveryButtonAndEachControlTurned) {
  BenchProgram t;
  // ENTER once the technician has had half a minute with the front panel.
  t.keys.type_at(30.0, "\r");
  t.run([&](Program& p) { setup::test_display_and_controls(p); });
  EXPECT_EQ(t.p.state.completion, kTrue);
  // Every button was reported, one after the other, and let go; the counters stand where the
  // controls were turned: spin wheel 3 steps, volume 4, tuning 25 (two places).
  const std::vector<std::string> want = expected::display_test_rows(
      {0, {0x39, 0x38, 0x37, 0x36, 0x35, 0x34, 0x33, 0x32, 0x31}, 3, 4, 2});
  for (std::size_t i = 0; i < want.size(); ++i)
    EXPECT_EQ(t.row(8 + static_cast<int>(i)), want[i]) << i;
  EXPECT_EQ(t.row(20), "Restarting receiver ...");
}

// The reading a tone gives in the measuring state at 7.1 MHz, on the receiver as it stands.
int reading_at_7100k(const Receiver& r, double level_dbm) {
  return level_reading(AntennaSignal::one_tone(7.1e6, level_dbm), SignalPath{0x28CDBE, 0x10, 1},
                       r.hardware());
}

TEST(VirtualBenchProcedures, AnSMeterCalibrationWithOnlyEnterStoresATableThatReadsTrue) {
  BenchProgram t;
  // The IF first, as a technician aligns it before he calibrates the meter behind it.
  t.keys.type_at(20.0, "\r");
  t.run(align::if_system_alignment);
  ASSERT_NEAR(t.receiver.hardware().if_peak, kIfPeakBest, 0.05);
  // ENTER two and a half seconds into each point, ten seconds into the marker's screen, then at
  // the two level steps and at the editor's item number, where the bench has its key wait.
  const double start_s = t.clock.now_s();
  for (int point = 1; point <= 8; ++point) t.keys.type_at(start_s + 2.5 * point, "\r");
  t.keys.type_at(start_s + 30.0, "\r\r\r\r");
  t.run(measure::s_meter_calibration);
  EXPECT_EQ(t.p.state.completion, kTrue);
  EXPECT_EQ(t.row(23), "Restarting receiver ...");

  measure::Table stored{};
  for (int k = 0; k < 10; ++k) stored[k] = t.receiver.peek(kPageEeprom, kCalibrationTable + k);
  // The receiver's meter as the table has it: -40 dBm converts back to -40 dBm, the steps are the
  // preset's, and the references are counts for 20 dB and for 10 dB less.
  EXPECT_NEAR(measure::level_to_dbm(reading_at_7100k(t.receiver, -40.0), stored), -40, 1);
  for (int dbm : {-113, -93, -73, -53, -33}) {
    EXPECT_NEAR(measure::level_to_dbm(reading_at_7100k(t.receiver, dbm), stored), dbm, 1) << dbm;
  }
  const measure::Table preset{64, 10, 10, 10, 10, 15, 30, 20, 24, 4};
  for (int k = 1; k < 8; ++k) EXPECT_NEAR(stored[k], preset[k], 1) << k;
  EXPECT_NEAR(stored[0], preset[0], 4);
  EXPECT_NEAR(stored[8], 20, 1);
  EXPECT_NEAR(stored[9], 6, 1);
  // The generator was matched to the marker, then lowered twice by 10 dB.
  ASSERT_EQ(t.receiver.antenna().tones.size(), 1u);
  EXPECT_NEAR(t.receiver.antenna().tones[0].level_dbm, t.receiver.hardware().marker_dbm - 20, 1);
}

TEST(VirtualBenchProcedures, TheIfAlignmentPeaksL26) {
  BenchProgram t;
  t.keys.type_at(20.0, "\r");
  t.run(align::if_system_alignment);
  EXPECT_EQ(t.p.state.completion, kTrue);
  expect_tones(t.receiver.antenna(), {{7.1e6, -90}});
  const double l26 = t.receiver.hardware().if_peak;
  EXPECT_NEAR(l26, kIfPeakBest, 0.05);
  // The bar shows the peak's reading.
  Receiver peaked;
  const int peak = reading_at_7100k(peaked, -90.0);
  EXPECT_GT(peak, reading_at_7100k(BenchProgram().receiver, -90.0));
  EXPECT_EQ(read_field(t.console.screen().row_text(12), 33, 3), peak);
}

TEST(VirtualBenchProcedures, TheMixerScreenSettlesAtAMinimumAsVr1NearsItsBest) {
  BenchProgram t;
  t.keys.type_at(60.0, "\r");
  t.run(align::mixer_bias);
  EXPECT_EQ(t.p.state.completion, kTrue);
  expect_tones(t.receiver.antenna(), {{11.0e6, 0}, {11.06e6, 0}});
  // Between the best settings for the third-order products (0.5) and the sum product (0.45).
  const double vr1 = t.receiver.hardware().mixer_bias;
  EXPECT_GT(vr1, 0.40);
  EXPECT_LT(vr1, 0.55);

  // The worst third-order product and the sum product shown are no higher than VR1's best
  // settings give, within a count.
  auto product = [&](std::uint32_t word, double bias) {
    Hardware hw = t.receiver.hardware();
    hw.mixer_bias = bias;
    return level_reading(t.receiver.antenna(), SignalPath{word, 0x10, 1}, hw);
  };
  const std::string imd3 = t.console.screen().row_text(9);
  const std::optional<int> lower = read_field(imd3, 26, 3), upper = read_field(imd3, 30, 3);
  const std::optional<int> sum = read_field(t.console.screen().row_text(11), 30, 3);
  ASSERT_TRUE(lower && upper && sum) << imd3;
  EXPECT_LE(std::max(*lower, *upper), product(0x3EDF45, 0.5) + 1);
  EXPECT_LE(*sum, product(0x7EC75D, 0.45) + 1);
  EXPECT_GT(product(0x3EDF45, kMixerBiasAsFound), product(0x3EDF45, 0.5) + 5);
}

// The alignment screens on the bench with only the keys a procedure needs to reach its step: the
// bench turns the trimmer the screen names until its instrument reads inside the window, before
// the program gets its ENTER.
struct TrimCase {
  const char* screen;
  void (*procedure)(Program&);
  const char* keys;
  TestPoint point;
  const char* trimmer;
  double enter_at_s = 0.0;  // a live screen's ENTER, when the bench has long finished
};
const TrimCase kTrimCases[] = {
    {"reference oscillator", align::reference_oscillator, "", TestPoint::kTp7, "Q45"},
    {"clock", align::clock_frequency, "", TestPoint::kTp1, "TC1"},
    {"range 1 high", align::local_oscillator, "1\r", TestPoint::kTp5, "L50"},
    {"range 2 high", align::local_oscillator, "3\r", TestPoint::kTp5, "C153"},
    {"range 3 high", align::local_oscillator, "5\r", TestPoint::kTp5, "C154"},
    // Range 4 has no trimmer of its own: the others turned before it bring it into its window.
    {"range 4 high after the others", align::local_oscillator, "1\r3\r5\r7\r", TestPoint::kTp5,
     nullptr},
    {"range 4 low after the others", align::local_oscillator, "1\r3\r5\r8\r", TestPoint::kTp5,
     nullptr},
    {"phase null", align::sync_detector, "", TestPoint::kTp3Tp4, "VR2"},
    {"VCO centre", align::sync_detector, "\r", TestPoint::kTp3Tp4, "VR3"},
    {"HET tune", align::if_system_alignment, "", TestPoint::kTp2, "TC2", 30.0},
    // The first pole is the program's: ten presses of "-" find its minimum.
    {"second notch pole", align::notch_filter, "\r----------\r", TestPoint::kAudio, "NVR2"},
    {"notch tracking", align::notch_filter, "\r----------\r", TestPoint::kNotchTp2, "NVR1"},
};

TEST(VirtualBenchProcedures, EachAlignmentTrimmerEndsInTheWindowItsScreenNames) {
  for (const TrimCase& c : kTrimCases) {
    SCOPED_TRACE(c.screen);
    BenchProgram t;
    t.keys.type(c.keys);
    if (c.enter_at_s > 0.0) t.keys.type_at(c.enter_at_s, "\r");
    t.run(c.procedure);
    const Reading after = read_point(c.point, t.receiver);
    EXPECT_EQ(after.in_window(), std::optional<bool>(true)) << reading_text(after);
    if (c.trimmer) {
      Hardware as_found;
      trimmers_as_found(as_found);
      EXPECT_NE(*trimmer(t.receiver.hardware(), c.trimmer), *trimmer(as_found, c.trimmer));
    }
    // A technician's pace, not an instant.
    EXPECT_GT(t.clock.now_s(), follow::ScreenFollower::kHumanDelay_s);
    EXPECT_LT(t.clock.now_s(), 120.0);
  }
}

TEST(VirtualBenchProcedures, TheVolumeScreenTurnsNotchVr2FullyCounterClockwise) {
  BenchProgram t;
  t.run(align::notch_filter);
  EXPECT_EQ(t.receiver.hardware().trimmers.notch_vr2, 0.0);
  EXPECT_EQ(t.row(5), "Turn Notch VR2 fully CCW.");
}

TEST(VirtualBenchProcedures, ATrimmerIsTurnedOnceWhileItsRowStays) {
  // The oscillator menu drawn again over the same item's lines leaves the trimmer where the bench
  // left it: the same item chosen again needs nothing more.
  BenchProgram t;
  t.keys.type("1\r");
  t.run(align::local_oscillator);
  const double l50 = t.receiver.hardware().trimmers.l50;
  const double when = t.clock.now_s();
  BenchProgram again;
  again.keys.type("1\r1\r");
  again.run(align::local_oscillator);
  EXPECT_DOUBLE_EQ(again.receiver.hardware().trimmers.l50, l50);
  EXPECT_LT(again.clock.now_s(), when + 1.0);
}

TEST(VirtualBenchProcedures, TrimScoresFavourTheAim) {
  const ScreenText* reference = match_row("Local frequency        : 75.00000 MHz at TP7");
  ASSERT_NE(reference, nullptr);
  const TrimText* t = trim_text(*reference);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->trimmer, "Q45");
  EXPECT_EQ(t->point, "TP7");
  EXPECT_EQ(trim_score(*t, 75.000010), -10);
  EXPECT_EQ(trim_score(*t, 74.999900), -100);
  EXPECT_LT(trim_score(*t, std::nullopt), trim_score(*t, 74.999900));
  // Rows of other kinds lead to no trimmer.
  EXPECT_EQ(trim_text(*match_row("Apply signal to antenna input  : 7.1MHz at -90dBm")), nullptr);
}

}  // namespace
}  // namespace qm::sim
