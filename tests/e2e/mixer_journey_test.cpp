// The mixer bias adjustment in a real terminal against the virtual receiver with the two-signal
// source on its antenna input: the readings follow the trimmer VR1, SPACE switches the rapid
// update, ENTER ends the adjustment with its mark.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/journeys.h"

namespace qm::e2e {
namespace {

// The two readings of row 9 and the one of row 11 as the screen shows them ("" before they are
// drawn).
std::string cells(const TermSession& t, int row, std::size_t from, std::size_t n) {
  const std::string text = t.row(row);
  return text.size() >= from + n ? text.substr(from, n) : std::string();
}
std::string lower_reading(const TermSession& t) {
  return cells(t, 9, 25, 3);
}
std::string upper_reading(const TermSession& t) {
  return cells(t, 9, 29, 3);
}
std::string sum_reading(const TermSession& t) {
  return cells(t, 11, 29, 3);
}

bool row_starts_with(const TermSession& t, int row, std::string_view text) {
  return t.row(row).rfind(text, 0) == 0;
}

TEST(Journey, MixerBiasFollowsTheTrimmer) {
  // The receiver as built: its IF peaked, as the mixer screen's readings assume, and VR1 at best.
  SimHost sim({"--two-tone", "--aligned"});
  TermSession t({QM_BINARY, "--com1=" + sim.device(), "1"});
  ASSERT_TRUE(log_on(t, kIdentityB, true));
  t.enter("0");
  ASSERT_TRUE(wait_main_menu(t)) << t.dump();

  // Before the mixer is adjusted, ADJUST IF AND S-METER asks for VR1 at mid-position.
  t.enter("5");
  ASSERT_TRUE(t.wait_row(10, kItemPrompt)) << t.dump();
  EXPECT_EQ(t.row(16), "Note:");
  t.enter("0");
  ASSERT_TRUE(wait_main_menu(t)) << t.dump();

  // VR1 at its best: the intercept points of a strong HF mixer, and short bars.
  t.enter("7");
  ASSERT_TRUE(t.wait_row(14, "Calculated values :  IP3 = +40dBm      IP2 =  +79dBm")) << t.dump();
  ASSERT_TRUE(t.wait_until([](const TermSession& s) { return !sum_reading(s).empty(); }))
      << t.dump();
  expect_rows(t, 1, mixer_bias_heading());
  EXPECT_TRUE(row_starts_with(t, 9, kMixerImd3Label)) << t.dump();
  EXPECT_EQ(lower_reading(t), upper_reading(t)) << "symmetric tones, equal products";
  EXPECT_EQ(t.row(9).substr(35), mixer_bar(14)) << t.dump();
  EXPECT_TRUE(row_starts_with(t, 11, kMixerImd2Label)) << t.dump();
  expect_rows(t, 15,
              {"(calculated intercept point values", " assume that the S-Meter is calibrated)", "",
               kMixerSpaceSelectsImd3, kMixerEnterLine});

  // VR1 turned towards one end: the rapid update with IMD2 selected shows the sum product
  // rising at once; the third-order values stay those of the last full update.
  const std::string lower = lower_reading(t), sum = sum_reading(t);
  ASSERT_TRUE(sim.command("bias 0.1", "mixer bias 0.1"));
  ASSERT_TRUE(t.wait_until([&](const TermSession& s) { return sum_reading(s) != sum; }))
      << t.dump();
  EXPECT_GT(std::stoi(sum_reading(t)), std::stoi(sum));
  EXPECT_EQ(lower_reading(t), lower);

  // SPACE: IMD3 is selected (the line names IMD2 for the next SPACE) and a full update follows.
  t.type(" ");
  ASSERT_TRUE(t.wait_row(18, kMixerSpaceSelectsImd2)) << t.dump();
  ASSERT_TRUE(t.wait_row(14, "Calculated values :  IP3 = +22dBm      IP2 =  +56dBm")) << t.dump();
  EXPECT_GT(std::stoi(lower_reading(t)), std::stoi(lower));
  // The bar has grown with the product: from column 36, the reading less the S5 point's (84).
  EXPECT_EQ(t.row(9).substr(35), mixer_bar(40)) << t.dump();

  // Now the rapid update re-reads the worst third-order product (the lower one, on a tie): VR1
  // back at its best moves it while the upper one stays.
  const std::string upper_off_best = upper_reading(t);
  ASSERT_TRUE(sim.command("bias 0.5", "mixer bias 0.5"));
  ASSERT_TRUE(t.wait_until([&](const TermSession& s) { return lower_reading(s) == lower; }))
      << t.dump();
  EXPECT_EQ(upper_reading(t), upper_off_best);

  // ENTER: back at the main menu with the mixer's mark, and the note is gone.
  t.type("\r");
  ASSERT_TRUE(wait_main_menu(t)) << t.dump();
  EXPECT_EQ(t.row(12), "  **  7)  Mixer.");
  t.enter("5");
  ASSERT_TRUE(t.wait_row(10, kItemPrompt)) << t.dump();
  EXPECT_EQ(t.row(1), "ADJUST IF AND S-METER");
  EXPECT_EQ(t.row(16), "");
  EXPECT_EQ(t.row(18), "");
  t.enter("0");
  end_program(t);
}

}  // namespace
}  // namespace qm::e2e
