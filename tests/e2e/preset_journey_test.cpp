// The whole memory preset and test against qm4620-sim, at the line's pace: some 17,700 bytes
// out and 267 samples back, two and a half minutes. It runs under the label "slow".
#include <gtest/gtest.h>

#include "tests/e2e/journeys.h"

namespace qm::e2e {
namespace {

// The line's time for the whole run, with room for a slow machine.
constexpr double kPresetDeadline_s = 300.0;

TEST(SlowJourney, FullMemoryPresetAndTest) {
  SimHost sim;
  TermSession t({QM_BINARY, "--com1=" + sim.device(), "1"});
  ASSERT_TRUE(log_on(t, kIdentityB, true));
  t.enter("2");
  ASSERT_TRUE(t.wait_row(21, "  Enter 1 to continue (or anthing else to stop) ?")) << t.dump();
  t.enter("1");

  // The dots are the progress: the base section is done in some 13 s, then the additional one.
  ASSERT_TRUE(t.wait_row(5, "Presetting memory " + std::string(14, '.'), 30.0)) << t.dump();
  expect_rows(t, 1, {"PRESET AND TEST MEMORY", "======================", "", ""});
  ASSERT_TRUE(t.wait_until(
      [](const TermSession& s) { return s.row(6).rfind("Additional EEPROM .", 0) == 0; }, 30.0))
      << t.dump();
  const std::vector<std::string> passed = preset_passed_rows(true);
  ASSERT_TRUE(t.wait_row(static_cast<int>(passed.size()), kRestarting, kPresetDeadline_s))
      << t.dump();
  expect_rows(t, 1, passed);

  ASSERT_TRUE(wait_logon_menu(t, true)) << t.dump();
  EXPECT_EQ(t.row(7), "   *  2)  Preset and Test Memory.");
  // The monitor reads back the default calibration table, 0x14 and the option byte 00.
  ASSERT_TRUE(open_monitor(t));
  t.enter("p2");
  t.enter("a1f4");
  t.enter("dc");  // twelve values
  ASSERT_TRUE(t.wait_row(8, kMonitorPrompt)) << t.dump();
  EXPECT_EQ(t.row(7), "  --->  40 0A 0A 0A 0A 0F 1E 14 18 04 14 00");
  t.enter("q");
  ASSERT_TRUE(wait_logon_menu(t, true)) << t.dump();
  t.enter("0");
  end_program(t);
}

}  // namespace
}  // namespace qm::e2e
