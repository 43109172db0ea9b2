// The notch filter: the word for a frequency, the keys of the first-pole step and its screens.
#include "align/notch_filter.h"

#include <gtest/gtest.h>

#include <string>

#include "command_bytes.h"
#include "tests/sim_program.h"

namespace qm::align {
namespace {

using testing::command_bytes;
using testing::SimFixture;

// Its closing l0 returns the lock-out level to 0, so the first screen waits with the level
// released.
constexpr const char* kVolume = "l2.p0.a1a.w0.w3.wae.w6.a25.k4f.w0.a34.w4.x4.l0";
// There is no l0 here: the level set by l2 stays at 2 while the first pole is adjusted, until kEnd
// releases it.
constexpr const char* kFirstPole = "l2.a1a.w0.w3.wae.w6.a21.wf.a25.k4f.w10.x4";
// Writes the three bytes 28 CD BE, which the receiver model reports as tuning word 0x28CDBE. It
// has no "ade" part, so the notch word sent last stays in force.
constexpr const char* kEnd = "a1a.w28.wcd.wbe.w1.x4.l0";

// The word is hz * 65536 / 10000, rounded to nearest: 2501 gives 16390.55, so 16391 = 0x4007. The
// string carries the high byte first, and each byte drops its leading zero, hence "w40.w7" and not
// "w40.w07".
TEST(NotchWord, WordsAndStrings) {
  const struct {
    int hz;
    std::uint16_t word;
    const char* string;
  } cases[] = {{2000, 0x3333, "ade.w33.w33.x6"},
               {2500, 0x4000, "ade.w40.w0.x6"},
               {2501, 0x4007, "ade.w40.w7.x6"},
               {3000, 0x4CCD, "ade.w4C.wCD.x6"},
               {2001, 0x333A, "ade.w33.w3A.x6"}};  // 13113.75 rounds up
  for (const auto& c : cases) {
    EXPECT_EQ(notch_word(c.hz), c.word) << c.hz;
    EXPECT_EQ(notch_string(c.hz), c.string) << c.hz;
  }
}

// Steps are 1 Hz and both limits can be reached: 2999 goes up to 3000, and 3000 stays there. "="
// does not count as "+", and a code beyond one byte such as 0x100 changes nothing.
TEST(NotchWord, KeysAndLimits) {
  const struct {
    int hz, key, after;
  } cases[] = {{2500, '+', 2501}, {2500, '-', 2499}, {3000, '+', 3000}, {2000, '-', 2000},
               {2500, '=', 2500}, {2500, ' ', 2500}, {2999, '+', 3000}, {2500, 0x100, 2500}};
  for (const auto& c : cases) EXPECT_EQ(notch_after_key(c.hz, c.key), c.after) << c.key;
}

TEST(NotchFilter, ScreensStringsAndTheReceiverRetunedAtTheEnd) {
  SimFixture f;
  f.run(notch_filter);  // at the first prompt
  const char* volume[] = {"ADJUST NOTCH FILTER",
                          "===================",
                          "",
                          "",
                          "Turn Notch VR2 fully CCW.",
                          "",
                          "Monitor receiver output with APM or voltmeter.",
                          "Adjust volume control to suitable level now.",
                          "",
                          "",
                          "Press ENTER to continue"};
  for (int r = 1; r <= 11; ++r) EXPECT_EQ(f.row(r), volume[r - 1]) << "row " << r;
  EXPECT_EQ(f.received(), command_bytes({kVolume}));

  SimFixture g;
  // ENTER leaves the volume screen and "+" makes one step, so the routine is then left waiting for
  // a further key.
  g.terminal.type("\r+");
  g.run(notch_filter);  // waiting for the next key of the first pole
  const char* pole[] = {"ADJUST NOTCH FILTER",
                        "===================",
                        "",
                        "",
                        "First notch pole      :  Minimum signal output.",
                        "(use + and - keys)",
                        "",
                        "Notch Frequency = 2501 Hz",
                        "",
                        "Press ENTER when adjustment complete."};
  for (int r = 1; r <= 10; ++r) EXPECT_EQ(g.row(r), pole[r - 1]) << "row " << r;
  // The word for 2500 Hz goes out before any key is read; the step to 2501 then adds a second
  // string.
  EXPECT_EQ(g.received(), command_bytes({kVolume, kFirstPole, "ade.w40.w0.x6", "ade.w40.w7.x6"}));
  // One count of the word is about 0.153 Hz, so rounding is off by at most 0.077 Hz; 0.1 allows
  // for that but not for a neighbouring word.
  EXPECT_NEAR(sim::notch_hz(g.receiver.loaded().notch_word), 2501.0, 0.1);
  EXPECT_EQ(g.receiver.lock_out_level(), 2);

  SimFixture h;
  h.terminal.type("\r-\r\r");
  // Set to false first, so that the kTrue checked below can only come from this run.
  h.p.state.completion = kFalse;
  notch_filter(h.p);
  const char* last[] = {
      "Notch Frequency = 2499 Hz", "", "Second notch pole     :  Minimum signal output.",
      "(adjust Notch VR2)",        "", "Notch tracking phase  :  2.5V +/-0.5V on Notch TP2.",
      "(adjust Notch VR1)",        "", "",
      "Press ENTER to continue"};
  for (int r = 8; r <= 17; ++r) EXPECT_EQ(h.row(r), last[r - 8]) << "row " << r;
  EXPECT_EQ(h.received(),
            command_bytes({kVolume, kFirstPole, "ade.w40.w0.x6", "ade.w3F.wF9.x6", kEnd}));
  EXPECT_EQ(h.p.state.completion, kTrue);
  EXPECT_EQ(h.receiver.signal_path().tuning_word, 0x28CDBEu);
  EXPECT_EQ(h.receiver.lock_out_level(), 0);
  EXPECT_NEAR(sim::notch_hz(h.receiver.loaded().notch_word), 2499.0, 0.1);
}

TEST(NotchFilter, LimitsHoldAndEveryKeySendsTheWordAgain) {
  // 501 presses of "-": the value stops at 2000 after 500; the last press sends 2000 Hz again.
  SimFixture f;
  // 2500 - 500 = 2000, so the 500th press reaches the limit and the two keys after it leave the
  // value unchanged.
  f.terminal.type("\r" + std::string(501, '-') + "=");
  f.run(notch_filter);
  EXPECT_EQ(f.row(8), "Notch Frequency = 2000 Hz");
  const auto w2000 = command_bytes({"ade.w33.w33.x6"});
  auto got = f.received();
  int tail = 0;  // how many times the string for 2000 Hz ends what was sent
  // Strips whole copies from the end until another string is met, here the one for 2001 Hz, which
  // differs in its low byte (3A against 33). The size test must come first, or the iterator could
  // fall before the beginning.
  while (got.size() >= w2000.size() &&
         std::equal(w2000.begin(), w2000.end(), got.end() - w2000.size())) {
    got.resize(got.size() - w2000.size());
    ++tail;
  }
  EXPECT_EQ(tail, 3);  // reaching 2000, the 501st "-" and "="

  SimFixture g;
  g.terminal.type("\r" + std::string(600, '+'));
  g.run(notch_filter);
  EXPECT_EQ(g.row(8), "Notch Frequency = 3000 Hz");
  EXPECT_NEAR(sim::notch_hz(g.receiver.loaded().notch_word), 3000.0, 0.1);
}

TEST(NotchFilter, EveryRunStartsAt2500) {
  SimFixture f;
  // The first run ends at 2503 Hz. The second uses the same program and receiver, so a value kept
  // in either would show up on row 8.
  f.terminal.type("\r+++\r\r");
  notch_filter(f.p);
  f.terminal.type("\r");
  f.run(notch_filter);
  EXPECT_EQ(f.row(8), "Notch Frequency = 2500 Hz");
}

}  // namespace
}  // namespace qm::align
