// The reference oscillator and the clock frequency: their screens, the strings they send and the
// marks of ADJUST FREQUENCIES.
#include "align/reference_oscillator.h"

#include <gtest/gtest.h>

#include "app/menus.h"
#include "command_bytes.h"
#include "tests/sim_program.h"

namespace qm::align {
namespace {

using testing::command_bytes;
using testing::SimFixture;

TEST(ReferenceOscillator, ScreenStringsAndTheReceiverLeftAtLevelZero) {
  SimFixture f;
  f.terminal.type("not yet\r");  // typed text has no effect
  f.run(reference_oscillator);
  const char* rows[] = {"ADJUST REFERENCE FREQUENCY",
                        "==========================",
                        "",
                        "",
                        "Local frequency        : 75.00000 MHz at TP7",
                        "(adjust Q45 TCXO)",
                        "Press ENTER to continue not yet",
                        ""};
  // Screen rows count from 1 and the array from 0. Row 7 also shows that the typed text is echoed
  // after the prompt and stays there.
  for (int r = 1; r <= 8; ++r) EXPECT_EQ(f.row(r), rows[r - 1]) << "row " << r;
  EXPECT_EQ(f.row(16), "Note:");
  EXPECT_EQ(f.row(17), "If the frequency error is more than a few kHz then");
  EXPECT_EQ(f.row(18), "it is possible that the local osc PLL is unlocked.");
  EXPECT_EQ(f.row(19), "Adjust L50 / L51 for 14.0 to 14.3V on TP5.");
  // The whole byte sequence is compared, so a missing, extra or reordered opcode fails here even
  // if the receiver ends up in the right state.
  EXPECT_EQ(f.received(), command_bytes({"l3.p0.a59.w0.w0.w0.w0", "w03.w5e.w0c.wb3.xa",
                                         "a28.w00.w08.wce.x9", "a4a.wff.l0.x4"}));
  EXPECT_EQ(f.p.state.completion, kTrue);
  // 75.000 MHz on range 1 while the technician measured; lock-out level 0 afterwards.
  EXPECT_EQ(f.receiver.loaded().local_oscillator_word, 0x035E0CB3u);
  // The word is the four bytes written by the second string, w03.w5e.w0c.wb3, with the first as
  // the highest. The range bytes come from w00.w08.wce in the third string in the same way.
  EXPECT_NEAR(sim::local_oscillator_hz(f.receiver.loaded().local_oscillator_word), 75.0e6, 1.0);
  EXPECT_EQ(f.receiver.loaded().range_bytes, 0x0008CEu);
  // The first string raises the level with l3, and the l0 in the last one brings it back to 0. The
  // same last string writes the 0xFF checked next, with a4a.wff.
  EXPECT_EQ(f.receiver.lock_out_level(), 0);
  EXPECT_EQ(f.receiver.peek(0, 0x4A), 0xFF);
}

TEST(ClockFrequency, SendsBeforeItsInstructionsAndPutsTheClockBack) {
  SimFixture f;
  f.terminal.type("\r");
  f.run(clock_frequency);
  const char* rows[] = {"ADJUST CLOCK FREQUENCY",
                        "======================",
                        "",
                        "",
                        "Clock period    : 1.00000 s pulse period at TP1",
                        "(adjust TC1)",
                        "",
                        "Press ENTER to continue"};
  for (int r = 1; r <= 8; ++r) EXPECT_EQ(f.row(r), rows[r - 1]) << "row " << r;
  EXPECT_EQ(f.row(16), "Note:");
  EXPECT_EQ(f.row(17), "Test point and adjustment are on front panel PCB.");
  // The first string goes out before the prompt and the second after ENTER. The second one's w4
  // leaves the 0x04 checked below, and its l0 ends the lock-out that l3 began.
  EXPECT_EQ(f.received(), command_bytes({"l3.p1.a0.w0", "p1.a0.w4.l0"}));
  EXPECT_EQ(f.receiver.peek(1, 0x00), 0x04);
  EXPECT_EQ(f.receiver.lock_out_level(), 0);
  EXPECT_EQ(f.p.state.completion, kTrue);
}

TEST(ClockFrequency, TestStateHoldsWhileThePromptWaits) {
  SimFixture f;
  f.run(clock_frequency);  // no ENTER: the prompt is still waiting
  // Only the first string has been sent, so its w0 and l3 still hold. Once ENTER is taken, the
  // same two readings become 0x04 and 0, as the test above shows.
  EXPECT_EQ(f.receiver.peek(1, 0x00), 0x00);
  EXPECT_EQ(f.receiver.lock_out_level(), 3);
  EXPECT_EQ(f.row(8), "Press ENTER to continue");
}

TEST(AdjustFrequencies, BothItemsEarnTheirMarksWithNoReceiverOnTheLine) {
  SimFixture f;
  f.receiver.set_powered(false);
  // For each item, the digit and the first ENTER choose it, and the second ENTER answers the
  // procedure's own prompt.
  f.terminal.type("1\r\r2\r\r");
  f.run(app::adjust_frequencies_menu);
  EXPECT_EQ(f.row(1), "ADJUST FREQUENCIES");
  EXPECT_EQ(f.row(5), "   *  1)  Adjust Reference Oscillator.");
  EXPECT_EQ(f.row(6), "   *  2)  Adjust Clock.");
  EXPECT_EQ(f.p.state.marks.reference_oscillator, kTrue);
  EXPECT_EQ(f.p.state.marks.clock_frequency, kTrue);
  // The clock time has a mark of its own, which adjusting the clock frequency must leave alone.
  EXPECT_EQ(f.p.state.marks.clock_time, kFalse);
}

}  // namespace
}  // namespace qm::align
