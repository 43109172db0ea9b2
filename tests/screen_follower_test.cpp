// The bench that follows the screen, against generators that only record what they are asked:
// only what differs is set, one generator serves where two are asked for, and without hands the
// trimmers and the front panel stay the technician's.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "follow/following_terminal.h"
#include "follow/screen_follower.h"
#include "link/generator.h"
#include "shell/clock.h"
#include "shell/screen.h"
#include "shell/terminal_scripted.h"
#include "watched_screen.h"

namespace qm::follow {
namespace {

class RecordingGenerator final : public link::Generator {
 public:
  void set_frequency(double hz) override {
    calls.push_back("frequency " + std::to_string(static_cast<long>(hz)));
    s.frequency_hz = hz;
  }
  void set_level(double dbm) override {
    calls.push_back("level " + std::to_string(static_cast<int>(std::lround(dbm * 10))) + "/10");
    s.level_dbm = dbm;
  }
  void set_output(bool on) override {
    calls.push_back(on ? "on" : "off");
    s.output_on = on;
  }
  link::GeneratorSetting setting() const override { return s; }
  // As an instrument does: a level above max_dbm is not given, the output stays off.
  std::string refusal() const override {
    return s.level_dbm > max_dbm ? "above the limit: not sent, the output off" : "";
  }
  std::string failure() const override { return lost; }
  // As an instrument still busy with the setting: the wait's whole time passes on the clock.
  bool wait_applied(double timeout_s) override {
    if (unapplied_waits == 0) return true;
    --unapplied_waits;
    if (clock) clock->sleep_until(clock->now_s() + timeout_s);
    return false;
  }

  link::GeneratorSetting s;
  int unapplied_waits = 0;
  shell::VirtualClock* clock = nullptr;
  std::vector<std::string> calls;
  double max_dbm = 100.0;
  std::string lost;
};

using Calls = std::vector<std::string>;

struct Fixture {
  explicit Fixture(bool second_generator)
      : bench(first, second_generator ? &second : nullptr, nullptr, clock) {
    bench.note_to([this](const std::string& text) { notes.push_back(text); });
  }
  void show_row(int row, std::string_view text) {
    testing_bench::show_row(bench, screen, row, text);
  }
  void wait(double seconds) { testing_bench::wait(bench, clock, seconds); }
  shell::VirtualClock clock;
  RecordingGenerator first, second;
  ScreenFollower bench;
  shell::Screen screen;
  std::vector<std::string> notes;
};

TEST(ScreenFollower, OnlyWhatDiffersIsSetAndTheOutputComesOnLast) {
  Fixture f(true);
  f.show_row(5, "Apply signal to antenna input  : 7.1MHz at -113dBm");
  f.wait(ScreenFollower::kHumanDelay_s);
  EXPECT_EQ(f.first.calls, (Calls{"frequency 7100000", "level -1130/10", "on"}));
  EXPECT_EQ(f.second.calls, Calls{});  // off already
  f.first.calls.clear();
  f.show_row(5, "Apply signal to antenna input  : 7.1MHz at -103dBm");
  f.wait(ScreenFollower::kHumanDelay_s);
  EXPECT_EQ(f.first.calls, Calls{"level -1030/10"});
  f.first.calls.clear();
  f.show_row(7, "Applied signal   :  Reduce level by 10dB");
  f.wait(ScreenFollower::kHumanDelay_s);
  EXPECT_EQ(f.first.calls, Calls{"level -1130/10"});
}

TEST(ScreenFollower, TwoTonesOnTwoGeneratorsAndTheSecondOffForOneTone) {
  Fixture f(true);
  f.show_row(5, "Apply two signals    :  11.000MHz AND 11.060MHz each at 0 dBm");
  f.wait(ScreenFollower::kHumanDelay_s);
  EXPECT_EQ(f.first.calls, (Calls{"frequency 11000000", "level 0/10", "on"}));
  EXPECT_EQ(f.second.calls, (Calls{"frequency 11060000", "level 0/10", "on"}));
  f.second.calls.clear();
  f.show_row(5, "Apply signal to antenna input  : 7.1MHz at -40dBm");
  f.wait(ScreenFollower::kHumanDelay_s);
  EXPECT_EQ(f.second.calls, Calls{"off"});
}

TEST(ScreenFollower, WithOneGeneratorTheSecondToneIsTheTechnicians) {
  Fixture f(false);
  f.show_row(5, "Apply two signals    :  11.000MHz AND 11.060MHz each at 0 dBm");
  f.wait(ScreenFollower::kHumanDelay_s);
  EXPECT_EQ(f.first.calls, (Calls{"frequency 11000000", "level 0/10", "on"}));
}

TEST(ScreenFollower, WithoutHandsOnlyTheGeneratorFollowsTheLiveScreens) {
  Fixture f(false);
  f.show_row(5, "Apply signal to antenna input  : 7.1MHz");
  f.wait(ScreenFollower::kHumanDelay_s);
  f.first.calls.clear();
  // The IF alignment's and the display test's screens have nothing for a generator.
  f.show_row(12, "IF tune : Max signal strength  : 120 ###");
  f.wait(5.0);
  f.show_row(12, "   Buttons :-  Power  ");
  f.wait(5.0);
  EXPECT_EQ(f.first.calls, Calls{});
  // The marker's screen turns the level: 12 counts above the marker wants less signal.
  f.show_row(12, "");
  f.show_row(8, "Cal marker level error   :  12+   ----------*----------");
  f.wait(ScreenFollower::kHumanDelay_s);
  ASSERT_EQ(f.first.calls.size(), 1u);
  EXPECT_EQ(f.first.calls[0], "level -420/10");
}

// Where no procedure runs, no generator stays on: what the last screen asked for and has not yet
// been set is dropped too.
TEST(ScreenFollower, OutputsOffWhereNoProcedureRunsAndNothingDueIsSetAfter) {
  Fixture f(true);
  f.show_row(5, "Apply two signals    :  11.000MHz AND 11.060MHz each at 0 dBm");
  f.wait(ScreenFollower::kHumanDelay_s);
  f.show_row(6, "Apply signal to antenna input  : 7.1MHz at -40dBm");
  f.first.calls.clear();
  f.second.calls.clear();
  EXPECT_EQ(f.bench.outputs_off(), std::vector<std::string>{});
  EXPECT_EQ(f.first.calls, Calls{"off"});
  EXPECT_EQ(f.second.calls, Calls{"off"});
  f.wait(10.0);
  EXPECT_FALSE(f.first.s.output_on);
  EXPECT_FALSE(f.second.s.output_on);
  EXPECT_EQ(f.bench.outputs_off(), std::vector<std::string>{});
  EXPECT_EQ(f.first.calls, Calls{"off"});
}

// What a generator does not give is said in the record of the entry that runs, once; a lost one
// is told once, and every later entry that asks for its signal says so again.
TEST(ScreenFollower, AStepNotGivenIsSaidInTheRecordAndALostGeneratorIsToldOnce) {
  using Notes = std::vector<std::string>;
  Fixture f(false);
  f.first.max_dbm = -110.0;
  f.show_row(5, "Apply signal to antenna input  : 7.1MHz at -103dBm");
  f.wait(ScreenFollower::kHumanDelay_s);
  f.show_row(5, "Apply signal to antenna input  : 7.1MHz at -113dBm");
  f.wait(ScreenFollower::kHumanDelay_s);
  f.show_row(5, "Apply signal to antenna input  : 7.1MHz at -103dBm");
  f.wait(ScreenFollower::kHumanDelay_s);
  EXPECT_EQ(f.notes, (Notes{"generator 1: above the limit: not sent, the output off; that step "
                            "was left to the technician"}));
  EXPECT_EQ(f.bench.take_lost(), std::nullopt);

  f.notes.clear();
  EXPECT_EQ(f.bench.outputs_off(), Notes{});
  f.first.lost = "no answer to :SYST:ERR? after :POW -113 DBM";
  EXPECT_EQ(f.bench.take_lost(), "generator 1 lost: no answer to :SYST:ERR? after :POW -113 DBM");
  EXPECT_EQ(f.bench.take_lost(), std::nullopt);
  f.show_row(5, "Apply signal to antenna input  : 7.1MHz at  -93dBm");
  f.wait(ScreenFollower::kHumanDelay_s);
  f.show_row(5, "Apply signal to antenna input  : 7.1MHz at  -83dBm");
  f.wait(ScreenFollower::kHumanDelay_s);
  const Notes lost_here = {
      "generator 1 lost: no answer to :SYST:ERR? after :POW -113 DBM; from then on its signals "
      "were "
      "left to the technician",
      "generator 1 lost earlier (no answer to :SYST:ERR? after :POW -113 DBM): its signals were "
      "left "
      "to the technician"};
  EXPECT_EQ(f.notes, lost_here);
  // The next entry says it anew.
  f.notes.clear();
  EXPECT_EQ(f.bench.outputs_off(), Notes{});
  f.show_row(5, "Apply signal to antenna input  : 7.1MHz at  -73dBm");
  f.wait(ScreenFollower::kHumanDelay_s);
  EXPECT_EQ(f.notes, Notes{lost_here[1]});
}

// Lost on the way off: the entry that has ended is the one to say it.
TEST(ScreenFollower, AGeneratorLostOnTheWayOffIsGivenBackForTheEntryThatEnded) {
  Fixture f(false);
  f.show_row(5, "Apply signal to antenna input  : 7.1MHz at -40dBm");
  f.wait(ScreenFollower::kHumanDelay_s);
  f.first.lost = "cannot send: Broken pipe; its RF output may still be on";
  EXPECT_EQ(f.bench.outputs_off(),
            std::vector<std::string>{"generator 1 lost: cannot send: Broken pipe; its RF output "
                                     "may still be on; from then on its signals were left to the "
                                     "technician"});
  EXPECT_EQ(f.notes, std::vector<std::string>{});
}

// The technician learns of a lost generator at once, beside the screen: the bell, and the window
// title; the screen stays as the program drew it.
TEST(FollowingTerminal, ALostGeneratorRingsTheBellAndSaysSoInTheTitle) {
  Fixture f(false);
  shell::ScriptedTerminal inner(f.clock);
  FollowingTerminal terminal(inner, f.bench, f.clock);
  terminal.show(f.screen);
  EXPECT_EQ(inner.bells(), 0);
  EXPECT_EQ(inner.title(), "");
  f.first.lost = "error -222 \"Data out of range\" after :POW -40 DBM";
  EXPECT_EQ(terminal.poll_key(), std::nullopt);
  EXPECT_EQ(inner.bells(), 1);
  EXPECT_EQ(inner.title(),
            "qm4620: generator 1 lost: error -222 \"Data out of range\" after :POW -40 DBM - its "
            "signals are the technician's");
  terminal.show(f.screen);
  EXPECT_EQ(inner.bells(), 1);
  EXPECT_EQ(inner.screen().row_trimmed(1), "");
}

// A key typed while the bench is at work waits until it is done and comes then; a timed wait
// ends at its time, the bench at work or not, and the key stays for the next wait.
TEST(FollowingTerminal, AKeyTypedWhileTheBenchWorksComesAfterItAndATimedWaitEndsOnTime) {
  constexpr double kForever = -1.0;  // wait_key
  struct Wait {
    double timeout_s;
    std::optional<int> key;
    double at_s;
  };
  struct Case {
    const char* what;
    double typed_at_s;
    int unapplied_waits;  // the generator's waits before it has the setting
    std::vector<Wait> waits;
  };
  const Case cases[] = {
      {"typed before the bench sets the generator", 0.2, 0, {{kForever, 'x', 1.0}}},
      {"a timed wait over before the bench acts", 0.2, 0, {{0.5, {}, 0.5}, {kForever, 'x', 1.0}}},
      {"a timed wait long enough", 0.2, 0, {{2.0, 'x', 1.0}}},
      {"typed after the timed wait", 5.0, 0, {{2.0, {}, 2.0}, {kForever, 'x', 5.0}}},
      {"the generator still busy at the wait's end", 0.2, 1, {{2.0, {}, 2.0}, {1.0, 'x', 2.0}}},
      {"a generator never done is waited for so long only",
       0.2,
       100,
       {{kForever, 'x', 1.0 + ScreenFollower::kApplyWait_s}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f(false);
    f.first.clock = &f.clock;
    f.first.unapplied_waits = c.unapplied_waits;
    shell::ScriptedTerminal inner(f.clock);
    inner.press_at(c.typed_at_s, 'x');
    FollowingTerminal terminal(inner, f.bench, f.clock);
    f.show_row(5, "Apply signal to antenna input  : 7.1MHz at -40dBm");
    terminal.show(f.screen);
    for (const Wait& w : c.waits) {
      const std::optional<int> key =
          w.timeout_s == kForever ? terminal.wait_key() : terminal.wait_key_for(w.timeout_s);
      EXPECT_EQ(key, w.key);
      EXPECT_DOUBLE_EQ(f.clock.now_s(), w.at_s);
      // The generator has its signal before any key comes.
      if (key) {
        EXPECT_EQ(f.first.calls, (Calls{"frequency 7100000", "level -400/10", "on"}));
      }
    }
    EXPECT_EQ(inner.pending(), 0u);
  }
}

}  // namespace
}  // namespace qm::follow
