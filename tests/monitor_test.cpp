// The interactive monitor: the bytes its typed lines send and the screens its displays draw.
#include "setup/monitor.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "expected_screens.h"
#include "program_fixture.h"

namespace qm::setup {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Answers 0x1B, 0x2C, 0x3D, ... (ESC among them: shown as digits, never sent on).
std::uint8_t pattern(int i) {
  return static_cast<std::uint8_t>(0x1B + 0x11 * i);
}

// The values i to j-1 of the pattern as the screen spells them.
std::string values(int i, int j) {
  std::string out;
  for (; i < j; ++i) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02X ", pattern(i));
    out += buf;
  }
  return out;
}

// A logged-on program on the virtual clock, its keys scripted, its receiver a fake port.
struct Bench : testing::ProgramFixture {
  Bench() { line.open(1); }

  void answer_pattern(int n, double delay_s = 0.0) {
    for (int i = 0; i < n; ++i) port->replies.push_back({pattern(i), delay_s});
  }
  void run(std::string_view keys) {
    terminal.type(keys);
    interactive_monitor(program);
  }
  std::string cells(int r, int n) const { return console.screen().row_text(r).substr(0, n); }
  Bytes sent() const { return port->sent_bytes(); }

  Program& program = p;
};

class MonitorTest : public ::testing::Test, public Bench {};

TEST_F(MonitorTest, StartScreenAndQuitLeaveStateAlone) {
  program.state.completion = kTrue;
  program.state.marks.options = kTrue;
  run("q\r");
  EXPECT_EQ(row(1), "R E R E Z Monitor     (Type ? for help)");
  EXPECT_EQ(row(2), "=================");
  EXPECT_EQ(row(3), "");
  EXPECT_EQ(row(4), "QMBUG>q");
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(program.state.completion, kTrue);
  EXPECT_EQ(program.state.marks.options, kTrue);
  EXPECT_TRUE(line.is_open());
}

struct LineCase {
  const char* typed;
  Bytes bytes;
  const char* shown;  // row 5, below the typed line: the reply line, or the next prompt
};

TEST_F(MonitorTest, TypedLinesSendTheirBytes) {
  const LineCase cases[] = {
      {"a1ff", {0x3F, 0x4F, 0x11}, "QMBUG>q"},
      {"a5", {0x30, 0x45}, "QMBUG>q"},
      {"a100", {0x30, 0x40, 0x11}, "QMBUG>q"},
      {"a1ff.w3", {0x3F, 0x4F, 0x11}, "QMBUG>q"},  // one command per line
      {"w1ff", {0x3F, 0x6F}, "QMBUG>q"},
      {"w", {0x30, 0x60}, "QMBUG>q"},
      {"p12", {0x52}, "QMBUG>q"},
      {"k4f", {0x34, 0x9F}, "QMBUG>q"},
      {"l2", {0x82}, "QMBUG>q"},
      {"b3", {0xA3}, "QMBUG>q"},
      {"x5", {0x25}, "QMBUG>q"},
      {"xd", {0x2D}, "QMBUG>q"},
      {"xe", {0x2E}, "  --->  1B"},
      {"xf", {0x2F}, "  --->  1B"},
      {"r1", {}, "QMBUG>q"},  // the monitor has no read command
      {"A1ff", {}, "QMBUG>q"},
      {"Q", {}, "QMBUG>q"},
      {"", {}, "QMBUG>q"},
      {"zz", {}, "QMBUG>q"},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.typed);
    Bench b;
    b.port->replies.push_back({pattern(0), 0.05});
    b.run(std::string(c.typed) + "\rq\r");
    EXPECT_EQ(b.sent(), c.bytes);
    EXPECT_EQ(b.console.screen().row_trimmed(4), std::string("QMBUG>") + c.typed);
    EXPECT_EQ(b.console.screen().row_trimmed(5), c.shown);
  }
}

TEST_F(MonitorTest, RoutineWithoutAnswerShowsCommsError) {
  run("xe\rq\r");
  EXPECT_EQ(sent(), Bytes{0x2E});
  EXPECT_EQ(cells(5, 22), "  --->  Comms Error   ");
  EXPECT_EQ(row(6), "QMBUG>q");
  EXPECT_EQ(program.state.last_reply, kNoReply);
}

struct DumpCase {
  const char* typed;
  int count;
  std::vector<std::string> rows;  // below the typed line, up to the next prompt
};

TEST_F(MonitorTest, DumpLayouts) {
  const std::string lead = "  --->  ";
  const std::string indent(8, ' ');
  const DumpCase cases[] = {
      {"d", 16, {lead + values(0, 16)}},
      {"d0", 16, {lead + values(0, 16)}},
      {"d10", 16, {lead + values(0, 16)}},
      {"d11", 17, {lead + values(0, 16), indent + values(16, 17)}},
      {"d20", 32, {lead + values(0, 16), indent + values(16, 32), indent}},
  };
  for (const DumpCase& c : cases) {
    SCOPED_TRACE(c.typed);
    Bench b;
    for (int i = 0; i < 40; ++i) b.port->replies.push_back({pattern(i), 0.01});
    b.run(std::string(c.typed) + "\rq\r");
    EXPECT_EQ(b.sent(), Bytes(c.count, 0x71));
    int r = 5;
    for (const std::string& expected : c.rows) {
      EXPECT_EQ(b.console.screen().row_text(r).substr(0, expected.size()), expected) << "row " << r;
      EXPECT_EQ(b.console.screen().row_text(r).find_first_not_of(' ', expected.size()),
                std::string::npos)
          << "row " << r;
      ++r;
    }
    EXPECT_EQ(b.console.screen().row_trimmed(r), "QMBUG>q");
  }
}

TEST_F(MonitorTest, DumpCutByMissingReply) {
  answer_pattern(5);
  run("d\rq\r");
  EXPECT_EQ(sent(), Bytes(6, 0x71));
  EXPECT_EQ(cells(5, 36), "  --->  " + values(0, 5) + "Comms Error  ");
  EXPECT_EQ(row(6), "QMBUG>q");
}

TEST_F(MonitorTest, MonitorWithKeyPendingSendsNothing) {
  answer_pattern(24);
  run("m\rzq\r");
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(row(5), "QMBUG>q");
}

struct RunningCase {
  const char* typed;
  std::uint8_t opcode;
};

TEST_F(MonitorTest, RunningDisplayStopsAtKeyAfterFullLine) {
  for (const RunningCase c : {RunningCase{"m", 0x70}, RunningCase{"s", 0x2E}}) {
    SCOPED_TRACE(c.typed);
    Bench b;
    // Each reading takes 10 ms: the key typed at 0.5 s lands in the second line of 24, which
    // still runs to its end.
    for (int i = 0; i < 100; ++i) b.port->replies.push_back({pattern(i % 24), 0.01});
    b.terminal.type(std::string(c.typed) + "\r");
    b.terminal.type_at(0.5, "zq\r");
    interactive_monitor(b.program);
    EXPECT_EQ(b.sent(), Bytes(48, c.opcode));
    const std::string full = "  --->  " + values(0, 24);
    EXPECT_EQ(full.size(), 80u);
    EXPECT_EQ(b.console.screen().row_text(5), full);
    EXPECT_EQ(b.console.screen().row_text(6), full);
    EXPECT_EQ(b.console.screen().row_trimmed(7), "QMBUG>q");
  }
}

TEST_F(MonitorTest, RunningDisplayMissingReplyLeavesPromptOnTheLine) {
  answer_pattern(3);
  terminal.type("s\r");
  terminal.type_at(3.0, "q\r");  // typed ahead it would stop the display before it starts
  interactive_monitor(program);
  EXPECT_EQ(sent(), Bytes(4, 0x2E));
  EXPECT_EQ(row(5), "  --->  " + values(0, 3) + "Comms Error  QMBUG>q");
}

TEST_F(MonitorTest, LateByteIsDrainedBeforeThePrompt) {
  port->replies.push_back({0x99, 2.1});  // 0.1 s after its time-out
  port->replies.push_back({0x42, 0.05});
  run("xe\rxe\rq\r");
  EXPECT_EQ(sent(), (Bytes{0x2E, 0x2E}));
  EXPECT_EQ(row(5), "  --->  Comms Error");
  EXPECT_EQ(row(7), "  --->  42");
  EXPECT_EQ(program.state.last_reply, 0x42);
  // Sent at 0.2 s, time-out at 2.2 s, the late byte taken after the pause to 2.4 s, nothing after
  // the pause to 2.6 s; the second answer comes at 2.65 s, and the last drain ends at 2.85 s.
  EXPECT_NEAR(clock.now_s(), 2.85, 1e-9);
}

TEST_F(MonitorTest, EveryPromptFollowsADrainPause) {
  run("\r\r\rq\r");
  EXPECT_DOUBLE_EQ(clock.now_s(), 4 * link::kDrainStep_s);
  for (int r = 4; r <= 6; ++r) EXPECT_EQ(row(r), "QMBUG>");
  EXPECT_EQ(row(7), "QMBUG>q");
}

TEST_F(MonitorTest, HelpText) {
  run("?\rq\r");
  const auto help = expected::monitor_help_rows();
  for (int i = 0; i < 6; ++i) EXPECT_EQ(row(5 + i), help[i]);
  EXPECT_EQ(row(11), "");
  EXPECT_EQ(row(12), "QMBUG>q");
  const std::string letters = "apdmsw";
  for (int i = 0; i < 6; ++i) EXPECT_EQ(console.screen().at(5 + i, 5), letters[i]);
  EXPECT_TRUE(sent().empty());
}

TEST(MonitorRules, ReplyText) {
  const std::pair<int, const char*> cases[] = {{0, "00"}, {7, "07"}, {0x3F, "3F"}, {0xFF, "FF"}};
  for (const auto& [reply, text] : cases) EXPECT_EQ(reply_text(reply), text) << reply;
}

TEST(MonitorRules, LineReader) {
  struct Case {
    const char* typed;
    MonitorAction action;
    int count;
  };
  const Case cases[] = {
      {"d", MonitorAction::kDump, 16},         {"d0", MonitorAction::kDump, 16},
      {"d11", MonitorAction::kDump, 17},       {"dFF", MonitorAction::kDump, 255},
      {"d1000", MonitorAction::kDump, 16},  // only the last three digits count
      {"d 5", MonitorAction::kDump, 16},    // a blank ends the operand
      {"xe", MonitorAction::kRoutineReply, 0}, {"x1f", MonitorAction::kRoutineReply, 0},
      {"xd", MonitorAction::kSend, 0},         {"m7", MonitorAction::kMonitorByte, 0},
      {"s", MonitorAction::kMonitorLevel, 0},  {"?x", MonitorAction::kHelp, 0},
      {"quit", MonitorAction::kQuit, 0},       {" q", MonitorAction::kNothing, 0},
      {"D", MonitorAction::kNothing, 0},       {"", MonitorAction::kNothing, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    const MonitorCommand cmd = read_monitor_line(c.typed);
    EXPECT_EQ(cmd.action, c.action);
    EXPECT_EQ(cmd.count, c.count);
  }
}

}  // namespace
}  // namespace qm::setup
