// Journeys through the setup items of LOGON / SETUP / DEBUG: the display and controls test with
// the virtual receiver's front panel worked from its bench.
#include <gtest/gtest.h>

#include "tests/e2e/journeys.h"

namespace qm::e2e {
namespace {

// Rows 8 to 18 of the display test as the terminal shows them.
bool panel_shows(const TermSession& t, const PanelView& view) {
  const std::vector<std::string> rows = display_test_rows(view);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (t.row(8 + static_cast<int>(i)) != rows[i]) return false;
  }
  return true;
}

TEST(Journey, DisplayTestWithAButtonHeldAndTheSpinWheelTurned) {
  SimHost sim;
  TermSession t({QM_BINARY, "--com1=" + sim.device(), "1"});
  ASSERT_TRUE(log_on(t, kIdentityB, true));
  t.enter("4");
  ASSERT_TRUE(t.wait_row(5, "   Receiver display should clear ...")) << t.dump();
  expect_rows(t, 1, {"TEST DISPLAY AND CONTROLS", "=========================", "", ""});
  ASSERT_TRUE(t.wait_row(5, "   All segments on LCD should be black.")) << t.dump();
  ASSERT_TRUE(t.wait_until([](const TermSession& s) {
    return panel_shows(s, {0, {}, 0, 0, 0});
  })) << t.dump();

  ASSERT_TRUE(sim.command("hold 5", "button 5 held"));
  ASSERT_TRUE(t.wait_until([](const TermSession& s) {
    return panel_shows(s, {0x35, {}, 0, 0, 0});
  })) << t.dump();
  ASSERT_TRUE(sim.command("spin -3", "spin turned -3"));
  ASSERT_TRUE(t.wait_until([](const TermSession& s) {
    return panel_shows(s, {0x35, {}, -3, 0, 0});
  })) << t.dump();
  // Let go: the button's line keeps the last "*" of its marker.
  ASSERT_TRUE(sim.command("release", "buttons released"));
  ASSERT_TRUE(t.wait_until([](const TermSession& s) {
    return panel_shows(s, {0, {0x35}, -3, 0, 0});
  })) << t.dump();

  t.enter("");
  ASSERT_TRUE(t.wait_row(20, kRestarting)) << t.dump();
  ASSERT_TRUE(wait_logon_menu(t, true)) << t.dump();
  EXPECT_EQ(t.row(9), "   *  4)  Test Display and Controls.");
  t.enter("0");
  end_program(t);
}

}  // namespace
}  // namespace qm::e2e
