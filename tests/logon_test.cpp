/*
 * Runs the logon, the receiver restart and the communication error notice against a scripted
 * serial line, keyboard and clock, then checks the bytes sent, the program's state and the screen
 * rows. Replies and keys must be in place before the code under test runs, since it takes them as
 * it goes. A port number set beforehand skips the question for the port.
 */
#include "link/logon.h"

#include <gtest/gtest.h>

#include "app/menus.h"
#include "program_fixture.h"

namespace qm::link {
namespace {

using testing::ProgramFixture;
using Bytes = std::vector<std::uint8_t>;

// The receiver answers the two button queries, then its identity bytes.
void identity(ProgramFixture& f, const Bytes& bytes) {
  // The assignment replaces the whole script, so extra replies, or gaps without one, have to be
  // added after this call.
  f.script.replies = {std::uint8_t{0}, std::uint8_t{0}};
  for (std::uint8_t b : bytes) f.script.replies.push_back(b);
}

// ScriptEnded means the program wanted more keys than were typed. Caught here, it becomes a plain
// failure and the test's remaining checks still run.
void run_logon(ProgramFixture& f) {
  try {
    logon_item(f.p);
  } catch (const shell::ScriptEnded&) {
    ADD_FAILURE() << "the logon waited for a key that was not typed";
  }
}

TEST(Logon, ReadsTheIdentity) {
  const struct {
    std::uint8_t last;
    const char* text;
    Flag extended;
  } cases[] = {{0x38, "QM-12345V6.7 8", kFalse}, {0x42, "QM-12345V6.7 B", kTrue}};
  // The bytes are ASCII digits placed into a fixed pattern: five for the number, two for the
  // version, then the last character. That last one alone decides the extended memory: B sets it,
  // 8 does not.
  for (const auto& c : cases) {
    ProgramFixture f;
    f.p.state.port_number = 1;
    identity(f, {0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, c.last});
    run_logon(f);
    EXPECT_EQ(f.p.state.identity, c.text);
    EXPECT_EQ(f.p.state.extended_memory, c.extended);
    EXPECT_EQ(f.p.state.logged_on, kTrue);
    EXPECT_TRUE(f.line.is_open());
    Bytes expected = {0x2F, 0x2F, 0x5F, 0x30, 0x40};
    // One read for each of the eight identity bytes.
    expected.insert(expected.end(), 8, 0x71);
    EXPECT_EQ(f.port->sent_bytes(), expected);
    // The drain: two answers to the button queries, then a pause that ends with nothing waiting.
    EXPECT_DOUBLE_EQ(f.port->sent[2].at_s, 0.6);
    EXPECT_EQ(f.console.screen().bells(), 0);
  }
}

TEST(Logon, NothingConnected) {
  ProgramFixture f;
  f.p.state.port_number = 2;
  // Left over from an earlier logon; a failed one must not keep them.
  f.p.state.identity = "QM-12345V6.7 B";
  f.p.state.extended_memory = kTrue;
  f.terminal.type("\r");
  run_logon(f);
  EXPECT_DOUBLE_EQ(f.clock.now_s(), 2.2);  // one drain pause and one reply time-out
  EXPECT_EQ(f.opened.back(), 2);
  EXPECT_EQ(f.p.state.identity, "Not Identified");
  EXPECT_EQ(f.p.state.extended_memory, kFalse);
  EXPECT_EQ(f.p.state.logged_on, kFalse);
  EXPECT_EQ(f.p.state.completion, kFalse);
  EXPECT_FALSE(f.line.is_open());
  EXPECT_EQ(f.console.screen().bells(), 1);
  EXPECT_EQ(f.row(5), "Error in receiver communication.");
  EXPECT_EQ(f.row(7), "Press ENTER to continue");
}

TEST(Logon, AReplyMissingLaterDropsWhatWasRead) {
  ProgramFixture f;
  f.p.state.port_number = 1;
  identity(f, {0x31, 0x32, 0x33, 0x34});
  // The fifth identity byte stays away although a B waits behind it. Reading on would take that B
  // and could set the extended memory.
  f.script.replies.push_back(std::nullopt);
  f.script.replies.push_back(std::uint8_t{0x42});
  f.terminal.type("\r");
  run_logon(f);
  EXPECT_EQ(f.p.state.identity, "Not Identified");
  EXPECT_EQ(f.p.state.logged_on, kFalse);
  EXPECT_EQ(f.p.state.extended_memory, kFalse);
  EXPECT_EQ(f.port->sent_bytes().size(), 5u + 5u);  // stopped at the fifth read
  EXPECT_EQ(f.port->closes, 1);
}

TEST(Logon, EveryLogonClearsTheMarks) {
  ProgramFixture f;
  f.p.state.port_number = 1;
  f.p.state.logged_on = kTrue;
  f.p.state.option_byte = 7;
  f.p.state.marks.memory_preset = f.p.state.marks.notch = f.p.state.marks.clock_time = kTrue;
  identity(f, {0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x42});
  run_logon(f);
  EXPECT_EQ(f.p.state.logged_on, kTrue);
  EXPECT_EQ(f.p.state.option_byte, 0);
  EXPECT_EQ(f.p.state.marks.memory_preset, kFalse);
  EXPECT_EQ(f.p.state.marks.notch, kFalse);
  EXPECT_EQ(f.p.state.marks.clock_time, kFalse);
}

TEST(Logon, AsksForThePortUntilItIsOneOrTwo) {
  ProgramFixture f;
  identity(f, {0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38});
  // 3 and 0 are numbers but no port, so the whole question is printed again, three rows further
  // down each time. x is no number and brings "Redo from start", after which only the prompt line
  // returns.
  f.terminal.type("3\r0\rx\r2\r");
  run_logon(f);
  EXPECT_EQ(f.opened.back(), 2);
  EXPECT_EQ(f.p.state.port_number, 2);
  EXPECT_EQ(f.row(2), "     Enter COM port to use for communication with the radio.");
  EXPECT_EQ(f.row(3), "     1 or 2 ? 3");
  EXPECT_EQ(f.row(9), "     1 or 2 ? x");
  EXPECT_EQ(f.row(10), "Redo from start");
  EXPECT_EQ(f.row(11), "     1 or 2 ? 2");
}

TEST(ReceiverRestart, SendsRoutineZeroAndWaits) {
  ProgramFixture f;
  f.line.open(1);
  receiver_restart(f.p);
  EXPECT_EQ(f.port->sent_bytes(), Bytes{0x20});
  EXPECT_DOUBLE_EQ(f.clock.now_s(), 2.0);
  EXPECT_EQ(f.row(2), "Restarting receiver ...");
}

TEST(CommErrorNotice, BlanksThreeRowsThenTheNotice) {
  ProgramFixture f;
  f.console.locate(3, 1);
  f.console.print("x");
  f.console.locate(5, 1);
  // Longer than the notice's 60 blanks, so the last ten characters must survive.
  f.console.print(std::string(70, '#'));
  // The notice starts at the cursor's row: blanks on rows 3 to 5, its text on row 7.
  f.console.locate(3, 1);
  f.terminal.type("\r");
  f.p.state.completion = kTrue;
  comm_error_notice(f.p);
  EXPECT_EQ(f.p.state.completion, kFalse);
  EXPECT_EQ(f.row(3), "");
  EXPECT_EQ(f.row(5), std::string(60, ' ') + std::string(10, '#'));
  EXPECT_EQ(f.row(6), "");
  EXPECT_EQ(f.row(7), "Error in receiver communication.");
  EXPECT_EQ(f.row(8), "");
  EXPECT_EQ(f.row(9), "Press ENTER to continue");
  EXPECT_EQ(f.console.screen().bells(), 1);
}

}  // namespace
}  // namespace qm::link
