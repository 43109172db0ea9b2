// The RF filter check as a technician runs it: the generator moved on the bench to each frequency
// the screen asks for, four results, and the mark it earns in both menus.
#include <gtest/gtest.h>

#include "tests/e2e/journeys.h"

namespace qm::e2e {
namespace {

constexpr const char* kSignalPrompt = "Press ENTER when signal is present";

// The check waits with its signal line on row 5 and its prompt on row 8.
bool wait_signal_prompt(TermSession& t, const std::string& signal_line) {
  return t.wait_until(
      [&](const TermSession& s) { return s.row(5) == signal_line && s.row(8) == kSignalPrompt; });
}

TEST(Journey, RfFilterCheckWithTheGeneratorAtEachFrequency) {
  // A receiver with its IF peaked, so that each reading is the one the S-meter table gives.
  SimHost sim({"--aligned"});
  TermSession t({QM_BINARY, "--com1=" + sim.device(), "1"});
  ASSERT_TRUE(log_on(t, kIdentityB, true));
  t.enter("0");
  ASSERT_TRUE(wait_main_menu(t)) << t.dump();
  t.enter("6");
  ASSERT_TRUE(t.wait_row(9, kItemPrompt)) << t.dump();
  expect_rows(t, 1, rf_stage_menu_rows(false, false));

  t.enter("2");
  const struct {
    const char* bench;  // the generator, as the bench command sets it
    std::string signal_line;
  } steps[] = {
      {"signal 7100000,-40", "Apply signal to antenna input  : 7.1MHz at -40dBm"},
      {"signal 29900000,-40", "Apply signal to antenna input  : 29.9MHz at -40dBm"},
      {"signal 500000,-40", "Apply signal to antenna input  : 500kHz at -40dBm"},
      {"signal 1700000,-40", "Apply signal to antenna input  : 1.7MHz at -40dBm"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.bench);
    ASSERT_TRUE(wait_signal_prompt(t, step.signal_line)) << t.dump();
    expect_rows(t, 1, {"CHECK RF FILTERS", "================", "", ""});
    expect_rows(
        t, 20,
        {"Note:", "Displayed level values will only be accurate", "if the S-Meter is calibrated."});
    ASSERT_TRUE(sim.command(step.bench, "antenna input set"));
    t.enter("");
  }

  // The last step stays at 1.7 MHz and needs no prompt: the four results, then the last prompt.
  ASSERT_TRUE(t.wait_row(18, kEnterPrompt)) << t.dump();
  EXPECT_EQ(t.row(8), "Checking level ...");
  expect_rows(t, 10, {"", "", ""});
  expect_rows(t, 13, rf_filter_results_sim());
  t.enter("");
  ASSERT_TRUE(t.wait_row(9, kItemPrompt)) << t.dump();
  expect_rows(t, 1, rf_stage_menu_rows(false, true));

  // The main menu's item 6: one of its two checks done.
  t.enter("0");
  ASSERT_TRUE(wait_main_menu(t)) << t.dump();
  EXPECT_EQ(t.row(11), "  *   6)  Check RF stages.");
  end_program(t);
}

}  // namespace
}  // namespace qm::e2e
