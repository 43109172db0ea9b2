/*
 * Sends command strings to a scripted port on a virtual clock and checks the bytes sent, the time
 * spent and the reply left in the program state. An unanswered read costs 2.0 s, so elapsed time
 * counts the waits. The line is opened before the first string, and a loop string acts on the one
 * sent after it.
 */
#include "link/command_string.h"

#include <gtest/gtest.h>

#include "program_fixture.h"

namespace qm::link {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Case {
  const char* strings;  // command strings sent one after another, separated by '|'
  Bytes sent;
  int replies_awaited;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << '"' << c.strings << '"';
}

class CommandStringTest : public ::testing::TestWithParam<Case> {};

TEST_P(CommandStringTest, SendsTheOpcodeBytes) {
  const Case& c = GetParam();
  testing::ProgramFixture f;
  f.line.open(1);
  // A silent receiver: every reply wait costs its full 2.0 s, which counts the waits.
  std::string all = c.strings;
  std::size_t start = 0;
  while (true) {
    const std::size_t bar = all.find('|', start);
    // On the last piece bar is npos, and substr cuts the oversized count to what is left.
    send_command(f.p, std::string_view(all).substr(start, bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  EXPECT_EQ(f.port->sent_bytes(), c.sent) << c.strings;
  EXPECT_DOUBLE_EQ(f.clock.now_s(), 2.0 * c.replies_awaited) << c.strings;
  EXPECT_EQ(f.p.state.last_reply, kNoReply);
}

INSTANTIATE_TEST_SUITE_P(
    Words, CommandStringTest,
    ::testing::Values(Case{"p2.a1ff.r1", {0x52, 0x3F, 0x4F, 0x11, 0x71}, 1},
                      Case{"a28", {0x32, 0x48}, 0}, Case{"a100", {0x30, 0x40, 0x11}, 0},
                      Case{"w", {0x30, 0x60}, 0}, Case{"wcd", {0x3C, 0x6D}, 0},
                      Case{"w1ff", {0x3F, 0x6F}, 0}, Case{"k4f", {0x34, 0x9F}, 0},
                      Case{"l2", {0x82}, 0}, Case{"b3", {0xA3}, 0}, Case{"x0", {0x20}, 0},
                      Case{"xd", {0x2D}, 0}, Case{"xe", {0x2E}, 1}, Case{"xf", {0x2F}, 1},
                      Case{"XE.xF", {0x2F}, 1}, Case{"p12", {0x52}, 0}, Case{"r0", {0x70}, 1},
                      Case{"W1.q5", {}, 0}, Case{"a1..w2", {0x30, 0x41}, 0}, Case{".w2", {}, 0},
                      Case{"w2.", {0x30, 0x62}, 0}, Case{"", {}, 0}, Case{"a1fz3", {0x31, 0x4F}, 0},
                      Case{"loop3|w0|w0", {0x30, 0x60, 0x30, 0x60, 0x30, 0x60, 0x30, 0x60}, 0},
                      Case{"loop0|w0|w0", {0x30, 0x60}, 0}, Case{"loop|w0|w0", {0x30, 0x60}, 0},
                      Case{"loop-2|w0|w0", {0x30, 0x60}, 0},
                      Case{"loop2.5|w1", {0x30, 0x61, 0x30, 0x61}, 0},
                      Case{"loop3.5|w1", {0x30, 0x61, 0x30, 0x61, 0x30, 0x61, 0x30, 0x61}, 0},
                      Case{"loop5|loop 2|r1", {0x71, 0x71}, 2}, Case{"LOOP2|w1", {0x30, 0x61}, 0}));

TEST(CommandString, LastReplyIsTheLastReadsOutcome) {
  testing::ProgramFixture f;
  f.script.replies = {std::uint8_t{0x2A}, std::nullopt, std::uint8_t{0}, std::uint8_t{255}};
  f.line.open(1);
  send_command(f.p, "p2.a1ff.r1");
  EXPECT_EQ(f.p.state.last_reply, 0x2A);
  send_command(f.p, "r1.r1");  // first read silent, second answered
  EXPECT_EQ(f.p.state.last_reply, 0);
  send_command(f.p, "r1.xd");  // a routine without an answer leaves the read's reply
  EXPECT_EQ(f.p.state.last_reply, 255);
  send_command(f.p, "r1");  // nothing more scripted
  EXPECT_EQ(f.p.state.last_reply, kNoReply);
  f.port->replies = {std::uint8_t{7}};
  // A loop string reads nothing, so the 7 is not taken and last_reply stays as the silent r1 left
  // it.
  send_command(f.p, "loop4");
  EXPECT_EQ(f.p.state.last_reply, kNoReply);
}

TEST(CommandString, RepliesAreAwaitedBeforeTheNextWord) {
  testing::ProgramFixture f;
  f.script.replies = {std::nullopt, std::uint8_t{1}};
  f.line.open(1);
  send_command(f.p, "r1.r1.w5");
  ASSERT_EQ(f.port->sent.size(), 4u);
  EXPECT_DOUBLE_EQ(f.port->sent[1].at_s, 2.0);  // the second read waited out the first
  // The second read is answered at once and adds no time, so the write's first byte also leaves at
  // 2.0 s.
  EXPECT_DOUBLE_EQ(f.port->sent[2].at_s, 2.0);
  EXPECT_EQ(f.p.state.last_reply, 1);
}

}  // namespace
}  // namespace qm::link
