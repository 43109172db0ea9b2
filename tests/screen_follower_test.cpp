// The bench that follows the screen, against generators that only record what they are asked:
// only what differs is set, one generator serves where two are asked for, and without hands the
// trimmers and the front panel stay the technician's.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "follow/screen_follower.h"
#include "link/generator.h"
#include "shell/clock.h"
#include "shell/screen.h"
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

  link::GeneratorSetting s;
  std::vector<std::string> calls;
};

using Calls = std::vector<std::string>;

struct Fixture {
  explicit Fixture(bool second_generator)
      : bench(first, second_generator ? &second : nullptr, nullptr, clock) {}
  void show_row(int row, std::string_view text) {
    testing_bench::show_row(bench, screen, row, text);
  }
  void wait(double seconds) { testing_bench::wait(bench, clock, seconds); }
  shell::VirtualClock clock;
  RecordingGenerator first, second;
  ScreenFollower bench;
  shell::Screen screen;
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

}  // namespace
}  // namespace qm::follow
