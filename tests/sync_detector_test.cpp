// The synchronous detector: the two steps on one screen, the second written over the first.
#include "align/sync_detector.h"

#include <gtest/gtest.h>

#include "command_bytes.h"
#include "tests/sim_program.h"

namespace qm::align {
namespace {

using testing::command_bytes;
using testing::SimFixture;

constexpr const char* kPhaseNull[] = {"p0.l2.a59.w09.wfe.w3c.w64.w02.w05.w3a.wd2.xa",
                                      "a28.w08.w88.w3a.x9"};

TEST(SyncDetector, PhaseNullStep) {
  SimFixture f;
  f.run(sync_detector);  // waits at the first prompt
  const char* rows[] = {"ADJUST SYNCHRONOUS DETECTOR",
                        "===========================",
                        "",
                        "",
                        "Phase null             : Zero volts between TP3 and TP4",
                        "(adjust VR2) (aim for below +/-10mV)",
                        "",
                        "",
                        "Press ENTER to continue"};
  for (int r = 1; r <= 9; ++r) EXPECT_EQ(f.row(r), rows[r - 1]) << "row " << r;
  EXPECT_EQ(f.received(), command_bytes({kPhaseNull[0], kPhaseNull[1]}));
  EXPECT_EQ(f.receiver.loaded().range_bytes, 0x08883Au);
  EXPECT_NEAR(sim::local_oscillator_hz(f.receiver.loaded().local_oscillator_word), 45.0e6, 1.0);
  EXPECT_EQ(f.receiver.lock_out_level(), 2);
}

TEST(SyncDetector, VcoCentreOverThePhaseNull) {
  SimFixture f;
  f.terminal.type("done\r");  // what was typed at the first prompt does not stay beside the second
  f.run(sync_detector);
  const char* rows[] = {"VCO centre             : Zero volts between TP3 and TP4",
                        "(adjust VR3) (aim for below +/-30mV)",
                        "(ensure audio output is at zero beat)",
                        "",
                        "Press ENTER to continue",
                        ""};
  for (int r = 5; r <= 10; ++r) EXPECT_EQ(f.row(r), rows[r - 5]) << "row " << r;
  // The same lengths as the phase null's lines, so they cover them.
  EXPECT_EQ(f.row(5).size(), 55u);
  EXPECT_EQ(f.row(6).size(), 36u);
  EXPECT_EQ(f.receiver.loaded().range_bytes, 0x0888BAu);
  EXPECT_EQ(f.console.screen().row(), 9);
}

TEST(SyncDetector, BothStepsWithNoReceiverEndTrue) {
  SimFixture f;
  f.receiver.set_powered(false);
  f.terminal.type("\r\r");
  f.p.state.completion = kFalse;
  sync_detector(f.p);
  EXPECT_EQ(f.p.state.completion, kTrue);

  SimFixture g;
  g.terminal.type("\r\r");
  sync_detector(g.p);
  EXPECT_EQ(g.received(),
            command_bytes({kPhaseNull[0], kPhaseNull[1], "a28.w08.w88.wba.x9", "a4a.wff.l0.x4"}));
  EXPECT_EQ(g.receiver.lock_out_level(), 0);
}

}  // namespace
}  // namespace qm::align
