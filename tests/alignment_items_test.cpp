// The alignment items of the main menu: each stores its completion flag as its mark.
#include <gtest/gtest.h>

#include <string>

#include "app/main_loop.h"
#include "app/menus.h"
#include "expected_screens.h"
#include "tests/sim_program.h"

namespace qm::app {
namespace {

using testing::SimFixture;

// The main loop of a logged-on program until the keys run out.
void run_main_loop(SimFixture& f, std::string_view keys) {
  f.terminal.type(keys);
  f.run(main_loop);
}

TEST(AlignmentItems, LocalOscillatorSyncDetectorAndMixerEarnTheirMarks) {
  SimFixture f;
  f.receiver.set_antenna(sim::AntennaSignal::mixer_two_tone());
  // 3 and straight back; 4 through both steps; 7 and ENTER at the end of its first pass.
  run_main_loop(f, "3\r0\r4\r\r\r7\r\r");
  EXPECT_EQ(f.p.state.marks.local_oscillator, kTrue);
  EXPECT_EQ(f.p.state.marks.sync_detector, kTrue);
  EXPECT_EQ(f.p.state.marks.mixer, kTrue);
  EXPECT_EQ(f.row(1), expected::kTitle);
  EXPECT_EQ(f.row(8), "  **  3)  Local oscillator.");
  EXPECT_EQ(f.row(9), "  **  4)  Sync detector.");
  EXPECT_EQ(f.row(12), "  **  7)  Mixer.");
}

TEST(AlignmentItems, AFailedMixerRunClearsItsMarkAndBringsBackTheVr1Note) {
  SimFixture f;
  f.p.state.marks.mixer = kTrue;
  run_main_loop(f, "5\r");
  EXPECT_EQ(f.row(16), "");
  // The receiver goes quiet: the table read misses its first byte.
  f.receiver.set_powered(false);
  run_main_loop(f, "7\r\r5\r");
  EXPECT_EQ(f.p.state.marks.mixer, kFalse);
  EXPECT_EQ(f.row(1), "ADJUST IF AND S-METER");
  EXPECT_EQ(f.row(16), "Note:");
  EXPECT_EQ(f.row(18), "ensure that mixer bias pot VR1 is set to mid-position");
}

TEST(AlignmentItems, NotchOnlyWhileItsLineIsShown) {
  // Without the notch option 8 names no item: nothing is sent, the menu comes again.
  SimFixture f;
  run_main_loop(f, "8\r");
  EXPECT_TRUE(f.received().empty());
  EXPECT_EQ(f.row(1), expected::kTitle);

  SimFixture g;
  g.p.state.option_byte = 3;
  run_main_loop(g, "8\r\r\r\r");
  EXPECT_EQ(g.p.state.marks.notch, kTrue);
  EXPECT_EQ(g.row(13), "  **  8)  Notch Filter.");
  EXPECT_FALSE(g.received().empty());
}

}  // namespace
}  // namespace qm::app
