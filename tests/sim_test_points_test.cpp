// The virtual receiver's test points: each one read in the state the program's procedure sets,
// with its trimmer as the receiver came in and turned to its best; the PLL out of lock; the
// bench commands that turn and read them.
#include "sim/test_points.h"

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
#include "link/command_string.h"
#include "sim/sim_options.h"
#include "tests/sim_program.h"

namespace qm::sim {
namespace {

using Procedure = void (*)(Program&);

struct PointCase {
  const char* screen;  // what the procedure shows while the technician works
  Procedure procedure;
  const char* keys;  // typed before the procedure waits in the state of the case
  TestPoint point;
  const char* trimmer;
  bool in_as_found;  // the reading in its window on a receiver in for service
};

// The high ends of ranges 1 to 3 ask for their own trimmers; the low ends and range 4 ask to
// revise them, so some of those already hold their window as the receiver comes in.
const PointCase kCases[] = {
    {"Local frequency : 75.00000 MHz at TP7", align::reference_oscillator, "", TestPoint::kTp7,
     "Q45", false},
    {"Clock period : 1.00000 s pulse period at TP1", align::clock_frequency, "", TestPoint::kTp1,
     "TC1", false},
    {"Range 1 high : TP5 Voltage 14.0 to 14.3V", align::local_oscillator, "1\r", TestPoint::kTp5,
     "L50", false},
    {"Range 1 low : TP5 Voltage above 3V", align::local_oscillator, "2\r", TestPoint::kTp5, "L51",
     true},
    {"Range 2 high : TP5 Voltage below 15V", align::local_oscillator, "3\r", TestPoint::kTp5,
     "C153", false},
    {"Range 2 low : TP5 Voltage above 3V", align::local_oscillator, "4\r", TestPoint::kTp5, "C161",
     true},
    {"Range 3 high : TP5 Voltage below 15V", align::local_oscillator, "5\r", TestPoint::kTp5,
     "C154", false},
    {"Range 3 low : TP5 Voltage above 3V", align::local_oscillator, "6\r", TestPoint::kTp5, "C162",
     true},
    {"Range 4 high : TP5 Voltage below 15V", align::local_oscillator, "7\r", TestPoint::kTp5,
     "C153", false},
    {"Range 4 low : TP5 Voltage above 3V", align::local_oscillator, "8\r", TestPoint::kTp5, "C154",
     true},
    {"HET tune : Max 44.5MHz signal at TP2", align::if_system_alignment, "", TestPoint::kTp2, "TC2",
     false},
    {"Phase null : Zero volts between TP3 and TP4", align::sync_detector, "", TestPoint::kTp3Tp4,
     "VR2", false},
    {"VCO centre : Zero volts between TP3 and TP4", align::sync_detector, "\r", TestPoint::kTp3Tp4,
     "VR3", false},
    {"Notch tracking phase : 2.5V +/-0.5V on Notch TP2", align::notch_filter, "\r",
     TestPoint::kNotchTp2, "NVR1", false},
    {"Second notch pole : Minimum signal output", align::notch_filter, "\r-----------",
     TestPoint::kAudio, "NVR2", false},
};

struct Bench : testing::SimFixture {
  explicit Bench(const PointCase& c, Trimmers trimmers) {
    receiver.hardware().trimmers = trimmers;
    terminal.type(c.keys);
    run(c.procedure);
  }
  Reading read(TestPoint point) const { return read_point(point, receiver); }
};

TEST(TestPoints, EachPointInItsProceduresStateOutOfItsWindowAsFoundAndInItAtBest) {
  for (const PointCase& c : kCases) {
    SCOPED_TRACE(c.screen);
    Bench found(c, Trimmers::as_found());
    const Reading before = found.read(c.point);
    ASSERT_TRUE(before.in_window().has_value()) << reading_text(before);
    EXPECT_EQ(*before.in_window(), c.in_as_found) << reading_text(before);

    // The trimmer the screen names, alone turned to its best, brings the high ends, the clock,
    // the reference and the detector into their windows.
    Hardware as_built;
    Hardware with_one;
    with_one.trimmers = Trimmers::as_found();
    *trimmer(with_one, c.trimmer) = *trimmer(as_built, c.trimmer);
    Bench turned(c, with_one.trimmers);
    const Reading after_one = turned.read(c.point);
    if (c.point != TestPoint::kTp5) {
      EXPECT_EQ(after_one.in_window(), std::optional<bool>(true)) << reading_text(after_one);
    }

    Bench aligned(c, Trimmers{});
    const Reading best = aligned.read(c.point);
    EXPECT_EQ(best.in_window(), std::optional<bool>(true)) << reading_text(best);
    EXPECT_FALSE(best.unlocked);
  }
}

TEST(TestPoints, TheRangeTrimmersInOrderBringEveryEndIntoItsWindow) {
  // The technician's order: L50 / L51 on range 1, then C153 / C161, then C154 / C162; range 4
  // follows from them all.
  Trimmers t = Trimmers::as_found();
  const Trimmers best;
  t.l50 = best.l50;
  t.l51 = best.l51;
  t.c153 = best.c153;
  t.c161 = best.c161;
  t.c154 = best.c154;
  t.c162 = best.c162;
  for (const PointCase& c : kCases) {
    if (c.point != TestPoint::kTp5) continue;
    SCOPED_TRACE(c.screen);
    Bench b(c, t);
    EXPECT_EQ(b.read(TestPoint::kTp5).in_window(), std::optional<bool>(true))
        << reading_text(b.read(TestPoint::kTp5));
  }
}

TEST(TestPoints, ThePllUnlocksOutsideItsVoltageAndTheLocalFrequencyRunsAway) {
  const PointCase& reference = kCases[0];
  Trimmers t;
  struct Coil {
    double l50, l51;
    bool locked;
    const char* tp5;
  };
  const Coil coils[] = {
      {0.5, 0.5, true, "14.15 V"},
      {0.40, 0.45, true, "13.57 V"},
      {1.0, 1.0, false, "unlocked"},  // the VCO too low even at the top of the loop's range
      {0.0, 0.0, true, "9.98 V"},     // in lock, far below its window
  };
  for (const Coil& coil : coils) {
    SCOPED_TRACE(coil.l50);
    t.l50 = coil.l50;
    t.l51 = coil.l51;
    Bench b(reference, t);
    const Reading tp5 = b.read(TestPoint::kTp5);
    EXPECT_EQ(reading_text(tp5), coil.tp5);
    EXPECT_EQ(tp5.unlocked, !coil.locked);
    const double error_hz = std::fabs(*b.read(TestPoint::kTp7).value - 75.0) * 1e6;
    if (coil.locked) {
      EXPECT_LT(error_hz, 1.0);
      EXPECT_EQ(tp5.in_window(), std::optional<bool>(coil.l50 == 0.5));
    } else {
      // "If the frequency error is more than a few kHz then it is possible that the local osc
      // PLL is unlocked."
      EXPECT_GT(error_hz, 5e3);
      EXPECT_EQ(tp5.in_window(), std::optional<bool>(false));
      // The voltmeter sees the loop at a rail.
      EXPECT_TRUE(*tp5.value < 1.0 || *tp5.value > 17.0) << *tp5.value;
    }
  }
  // Range 4's high end on a receiver as it came in: its capacitors pull it out of lock.
  Bench r4(kCases[8], Trimmers::as_found());
  EXPECT_TRUE(r4.read(TestPoint::kTp5).unlocked);
}

TEST(TestPoints, TheTcxoIsAFewPpmOffAsFoundAndTheCounterShowsSingleHertz) {
  Bench b(kCases[0], Trimmers::as_found());
  const Reading tp7 = b.read(TestPoint::kTp7);
  const double ppm = (*tp7.value - 75.0) / 75.0 * 1e6;
  EXPECT_GT(std::fabs(ppm), 1.0);
  EXPECT_LT(std::fabs(ppm), 5.0);
  EXPECT_EQ(reading_text(tp7), "75.000179 MHz");
  // One step of the panel's key moves it by a few hertz, well inside the +/-30 Hz window.
  Trimmers t = Trimmers::as_found();
  t.q45 -= 0.01;
  Bench stepped(kCases[0], t);
  const double step_hz = (*tp7.value - *stepped.read(TestPoint::kTp7).value) * 1e6;
  EXPECT_GT(step_hz, 2.0);
  EXPECT_LT(step_hz, 15.0);
}

TEST(TestPoints, OutsideTheirStatesThePointsNameNoWindow) {
  // After each procedure's closing string, and on a receiver just switched on.
  struct After {
    const char* what;
    Procedure procedure;
    const char* keys;
    TestPoint point;
  };
  const After afters[] = {
      {"reference", align::reference_oscillator, "\r", TestPoint::kTp7},
      {"clock", align::clock_frequency, "\r", TestPoint::kTp1},
      {"oscillator", align::local_oscillator, "1\r0\r", TestPoint::kTp5},
      {"sync detector", align::sync_detector, "\r\r", TestPoint::kTp3Tp4},
  };
  for (const After& a : afters) {
    SCOPED_TRACE(a.what);
    testing::SimFixture f;
    EXPECT_FALSE(read_point(a.point, f.receiver).window.has_value());
    f.terminal.type(a.keys);
    f.run(a.procedure);
    EXPECT_FALSE(read_point(a.point, f.receiver).window.has_value());
  }
  testing::SimFixture f;
  EXPECT_EQ(reading_text(read_point(TestPoint::kTp1, f.receiver)), "no pulses");
  // Tuned to 7.1 MHz the oscillator runs at 52.1 MHz on range 3, in lock.
  const Oscillator o = local_oscillator(f.receiver);
  EXPECT_NEAR(o.actual_hz, 52.1e6, 1e3);
  EXPECT_EQ(o.range, 3);
  EXPECT_TRUE(o.locked);
}

TEST(TestPoints, TheNotchFollowsTheFrequencySetAndNotchVr2) {
  // The volume screen: no notch yet, the tone at full volume; the volume control moves it.
  testing::SimFixture f;
  f.run(align::notch_filter);
  const Reading open = read_point(TestPoint::kAudio, f.receiver);
  EXPECT_NEAR(*open.value, 300.0, 1.0);
  EXPECT_FALSE(open.window.has_value());
  f.receiver.turn_volume(-6);
  EXPECT_NEAR(*read_point(TestPoint::kAudio, f.receiver).value, 150.0, 2.0);

  // The first pole with Notch VR2 fully counter-clockwise: 2500 Hz is not yet the minimum, ten
  // presses of "-" find it; the window is the first pole's.
  struct Step {
    const char* keys;
    bool in;
  };
  const Step steps[] = {{"\r", false}, {"\r---", false}, {"\r----------", true}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.keys);
    testing::SimFixture g;
    g.receiver.hardware().trimmers.notch_vr2 = 0.0;
    g.terminal.type(s.keys);
    g.run(align::notch_filter);
    const Reading audio = read_point(TestPoint::kAudio, g.receiver);
    EXPECT_EQ(audio.in_window(), std::optional<bool>(s.in)) << reading_text(audio);
    EXPECT_LT(*audio.relative_db, -10.0);
    if (s.in) {
      EXPECT_LT(*audio.relative_db, -20.0);
    }
  }
  // Both poles on the tone take it down by more than 40 dB; the tracking voltage follows the
  // frequency set a little.
  testing::SimFixture h;
  h.terminal.type("\r----------");
  h.run(align::notch_filter);
  EXPECT_LT(*read_point(TestPoint::kAudio, h.receiver).relative_db, -40.0);
  const double at_2490 = *read_point(TestPoint::kNotchTp2, h.receiver).value;
  EXPECT_NEAR(at_2490, 2.5, 0.05);
}

TEST(TestPoints, TheHetPeaksAtTc2sBest) {
  testing::SimFixture f;
  f.run(align::if_system_alignment);
  Receiver& r = f.receiver;
  const double peak = *read_point(TestPoint::kTp2, r).value;
  for (double tc2 : {0.0, 0.3, 0.5, 0.65, 1.0}) {
    r.hardware().trimmers.tc2 = tc2;
    EXPECT_LT(*read_point(TestPoint::kTp2, r).value, peak) << tc2;
  }
  r.hardware().trimmers.tc2 = Trimmers{}.tc2;
  EXPECT_EQ(read_point(TestPoint::kTp2, r).in_window(), std::optional<bool>(true));
  r.hardware().trimmers = Trimmers::as_found();
  EXPECT_EQ(read_point(TestPoint::kTp2, r).in_window(), std::optional<bool>(false));
}

// TP2 has a window only while the IF alignment, the one screen that names it, has the receiver
// in its state; the screens that leave the receiver at 7.1 MHz as well name no window for it.
TEST(TestPoints, TheHetHasAWindowOnlyOnTheScreenThatNamesTp2) {
  const struct {
    const char* screens;
    std::vector<Procedure> procedures;
    const char* keys;
    bool window;
  } cases[] = {
      {"a receiver just switched on", {}, "", false},
      {"the IF alignment", {align::if_system_alignment}, "", true},
      {"the mixer bias", {align::mixer_bias}, "", false},
      {"the notch filter, ended", {align::notch_filter}, "\r\r", false},
      {"the reference oscillator, ended", {align::reference_oscillator}, "\r\r", false},
      {"the mixer bias after the IF alignment",
       {align::if_system_alignment, align::mixer_bias},
       "\r",
       false},
      {"the IF alignment after the notch filter",
       {align::notch_filter, align::if_system_alignment},
       "\r\r",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.screens);
    testing::SimFixture f;
    f.terminal.type(c.keys);
    for (Procedure run : c.procedures) f.run(run);
    const Reading het = read_point(TestPoint::kTp2, f.receiver);
    EXPECT_TRUE(het.value.has_value());
    EXPECT_EQ(het.window.has_value(), c.window);
  }
}

TEST(TestPoints, TrimmersByTheirScreenNames) {
  Hardware hw;
  for (std::string_view name : trimmer_names()) {
    EXPECT_NE(trimmer(hw, name), nullptr) << name;
  }
  EXPECT_EQ(trimmer(hw, "vr1"), &hw.mixer_bias);
  EXPECT_EQ(trimmer(hw, "L26"), &hw.if_peak);
  EXPECT_EQ(trimmer(hw, "nvr2"), &hw.trimmers.notch_vr2);
  for (const char* none : {"", "VR4", "Q4", "Q455", "TC", "C15"}) {
    EXPECT_EQ(trimmer(hw, none), nullptr) << none;
  }
  for (std::string_view code : {"TP7", "tp1", "TP5", "TP3-TP4", "TP3", "TP2", "NTP2", "audio"}) {
    EXPECT_TRUE(point_by_name(code).has_value()) << code;
  }
  for (std::string_view none : {"", "TP4", "TP8", "TP 7", "Notch TP2"}) {
    EXPECT_FALSE(point_by_name(none).has_value()) << none;
  }
}

TEST(TestPoints, BenchCommandsTrimAndMeasure) {
  testing::SimFixture f;
  f.receiver.hardware().trimmers = Trimmers::as_found();
  f.run(align::reference_oscillator);
  bool quit = false;
  struct Exchange {
    const char* line;
    const char* reply;
  };
  const Exchange exchanges[] = {
      {"measure TP7", "TP7 75.000179 MHz"},
      {"trim q45 0.46", "Q45 at 0.46"},
      {"measure tp7", "TP7 74.999999 MHz"},
      {"measure TP5", "TP5 13.57 V"},
      {"trim L50 1", "L50 at 1"},
      {"trim L51 1", "L51 at 1"},
      {"measure TP5", "TP5 unlocked"},
      {"measure TP1", "TP1 no pulses"},
      {"measure NTP2", "NTP2 1.630 V"},
      {"trim VR1 0.3", "VR1 at 0.3"},
      {"trim Q45 1.5", "? trim Q45 X takes X from 0 to 1"},
      {"trim Q45 x", "? trim Q45 X takes X from 0 to 1"},
      {"trim Q45", "? trim Q45 X takes X from 0 to 1"},
      {"trim Q45 0.5 7", "? too many words; type help"},
      {"trim XY\x1b 0.5",
       "? no trimmer XY?; the names are VR1 L26 Q45 TC1 L50 L51 C153 C161 "
       "C154 C162 VR2 VR3 TC2 NVR1 NVR2"},
      {"measure TP9", "? no test point TP9; TP7 TP1 TP5 TP3-TP4 TP2 NTP2 AUDIO"},
      {"bias 0.5", "mixer bias 0.5"},
      {"l26 0.4", "L26 at 0.4"},
  };
  for (const Exchange& e : exchanges) {
    EXPECT_EQ(bench_command(f.receiver, e.line, quit), e.reply) << e.line;
  }
  EXPECT_DOUBLE_EQ(f.receiver.hardware().mixer_bias, 0.5);
  EXPECT_DOUBLE_EQ(f.receiver.hardware().if_peak, 0.4);
  EXPECT_DOUBLE_EQ(f.receiver.hardware().trimmers.q45, 0.46);
  EXPECT_FALSE(quit);
}

}  // namespace
}  // namespace qm::sim
