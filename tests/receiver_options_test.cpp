// The receiver options screen on the virtual receiver: what it shows for an option byte, what its
// items write, and how it ends.
#include "setup/receiver_options.h"

#include <gtest/gtest.h>

#include <string>

#include "collecting_sink.h"
#include "expected_screens.h"
#include "tests/sim_program.h"

namespace qm::setup {
namespace {

constexpr const char* kNotchLine = "      1)  Notch / Noise Blanker installed : ";
constexpr const char* kKivoLine = "      2)  RF attenuator step 10dB (KIVO)  : ";

// Puts the option byte into the receiver model before the screen runs, so its first reading
// already finds it. Page 2, address 0x1FF is the same cell that option_write_command addresses.
struct OptionsBench : testing::SimFixture {
  explicit OptionsBench(int option_byte) {
    receiver.poke(2, 0x1FF, static_cast<std::uint8_t>(option_byte));
  }
  int stored() const { return receiver.peek(2, 0x1FF); }
  void run_keys(std::string_view keys) {
    terminal.type(keys);
    run(setup_receiver_options);
  }
};

// Item 1 treats the two low bits as a pair: 0x03 becomes 0x0, while anything less, such as 0x01,
// counts as NO and becomes 0x3. Item 2 flips bit 2 alone, so 0x01 becomes 0x5. Bits above these
// three are dropped on a write: 0xFF gives 0x4 or 0x3.
TEST(ReceiverOptions, ScreensAndWritesForOptionBytes) {
  const struct {
    int byte;
    const char* notch;  // row 5's answer
    const char* kivo;   // row 6's answer
    int item1, item2;   // what each item writes, starting from the byte
  } cases[] = {
      {0x00, "NO", "NO", 0x3, 0x4},   {0x01, "NO", "NO", 0x3, 0x5},   {0x03, "YES", "NO", 0x0, 0x7},
      {0x07, "YES", "YES", 0x4, 0x3}, {0xFF, "YES", "YES", 0x4, 0x3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.byte);
    OptionsBench f(c.byte);
    f.run_keys("9\r");  // a number that names no item only draws the screen again
    EXPECT_EQ(f.row(1), "SETUP RECEIVER OPTIONS");
    EXPECT_EQ(f.row(2), "======================");
    EXPECT_EQ(f.row(5), kNotchLine + std::string(c.notch));
    EXPECT_EQ(f.row(6), kKivoLine + std::string(c.kivo));
    EXPECT_EQ(f.row(7), "      0)  Return to main menu.");
    EXPECT_EQ(f.row(9), expected::kItemPrompt);
    // Drawing the screen writes nothing back, so even 0xFF keeps its upper bits until an item is
    // chosen.
    EXPECT_EQ(f.stored(), c.byte);
    EXPECT_EQ(f.p.state.option_byte, c.byte);

    for (const auto& [keys, written] : {std::pair{"1\r", c.item1}, std::pair{"2\r", c.item2}}) {
      // A new bench for each item, so that item 2 starts from the case's byte and not from what
      // item 1 wrote.
      OptionsBench g(c.byte);
      testing::CollectingSink sink(g.p);
      g.run_keys(keys);
      EXPECT_EQ(g.stored(), written) << keys;
      EXPECT_EQ(g.p.state.option_byte, written) << keys;
      EXPECT_EQ(sink.json("option_byte_before"), std::to_string(c.byte));
      EXPECT_EQ(sink.json("option_byte_after"), std::to_string(written));
    }
  }
}

TEST(ReceiverOptions, EachPassShowsWhatTheReceiverHoldsAfterTheWrite) {
  OptionsBench f(0x00);
  // 0x00 becomes 0x03 with item 1, then 0x07 with item 2; the second result depends on the first
  // write having been taken up.
  f.run_keys("1\r2\r");
  EXPECT_EQ(f.stored(), 0x07);
  EXPECT_EQ(f.row(5), std::string(kNotchLine) + "YES");
  EXPECT_EQ(f.row(6), std::string(kKivoLine) + "YES");
  EXPECT_EQ(f.row(9), expected::kItemPrompt) << "the last entry does not stand behind the prompt";

  f.run_keys("1\r");
  EXPECT_EQ(f.row(5), std::string(kNotchLine) + "NO");  // "NO " covers the earlier "YES"
  // The label is 44 characters long, so the answer starts at offset 44. The untrimmed row is
  // needed here because row() cuts trailing blanks.
  EXPECT_EQ(f.console.screen().row_text(5).substr(44, 3), "NO ");
  EXPECT_EQ(f.stored(), 0x04);
}

TEST(ReceiverOptions, LeavingWithZeroRestartsTheReceiver) {
  OptionsBench f(0x07);
  // Empties the log, so the last byte checked below comes from this run.
  f.receiver.clear_received();
  f.run_keys("0\r");
  EXPECT_EQ(f.p.state.completion, kTrue);
  EXPECT_EQ(f.row(14), expected::kRestarting);
  // 0x20 is the byte for x0, and it must be the last one sent.
  EXPECT_EQ(f.receiver.received().back(), 0x20);
  EXPECT_EQ(f.p.state.option_byte, 0x07);
  EXPECT_EQ(f.stored(), 0x07);
}

TEST(ReceiverOptions, MissingReplyKeepsTheProgramsCopy) {
  OptionsBench f(0x07);
  // Differs from the receiver's 0x07, so a copy that was overwritten would be noticed.
  f.p.state.option_byte = 0x03;
  f.receiver.set_powered(false);
  f.run_keys("\r");
  EXPECT_EQ(f.p.state.completion, kFalse);
  EXPECT_EQ(f.p.state.option_byte, 0x03);
  EXPECT_EQ(f.row(9), expected::kCommError);
  EXPECT_EQ(f.terminal.bells(), 1);
  EXPECT_EQ(f.console.screen().row(), 12) << "returned after the notice's ENTER, not restarted";
  EXPECT_EQ(f.row(12), "");
}

// The value is written as an upper-case hex digit without a leading zero.
TEST(ReceiverOptions, WriteCommand) {
  EXPECT_EQ(option_write_command(0), "p2.a1ff.w0");
  EXPECT_EQ(option_write_command(7), "p2.a1ff.w7");
  EXPECT_EQ(option_write_command(0xA), "p2.a1ff.wA");
}

}  // namespace
}  // namespace qm::setup
