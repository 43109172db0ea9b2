// The clock time setting: the command string for an instant, the registers it leaves in the
// virtual receiver, and one reading of the PC's clock for every field.
#include "setup/clock_time.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "collecting_sink.h"
#include "expected_screens.h"
#include "tests/sim_program.h"

namespace qm::setup {
namespace {

using shell::WallTime;

TEST(ClockTime, CommandStringForAnInstant) {
  const struct {
    WallTime t;
    const char* command;
  } cases[] = {
      {{1998, 3, 21, 9, 5, 30}, "p1.a2.w30.w05.w09.w21.w03.w2"},
      {{2023, 12, 31, 23, 59, 59}, "p1.a2.w59.w59.w23.w31.w12.w3"},
      {{1999, 1, 1, 0, 0, 0}, "p1.a2.w00.w00.w00.w01.w01.w3"},
      {{2000, 2, 29, 12, 0, 0}, "p1.a2.w00.w00.w12.w29.w02.w0"},
      {{2003, 7, 4, 18, 30, 0}, "p1.a2.w00.w30.w18.w04.w07.w3"},
      {{2024, 10, 9, 8, 7, 6}, "p1.a2.w06.w07.w08.w09.w10.w0"},
      // A leap second is set as the 59th: the seconds register holds BCD 00 to 59.
      {{2016, 12, 31, 23, 59, 60}, "p1.a2.w59.w59.w23.w31.w12.w0"},
  };
  for (const auto& c : cases) EXPECT_EQ(clock_command(c.t), c.command);
  EXPECT_EQ(time_text({1998, 3, 21, 9, 5, 30}), "09:05:30");
  EXPECT_EQ(date_text({1998, 3, 21, 9, 5, 30}), "03-21-1998");
}

TEST(ClockTime, ReceiverHoldsTheBcdRegistersAndTheScreenSaysSo) {
  testing::SimFixture f;
  f.clock.set_wall_time({1998, 3, 21, 9, 5, 30});
  f.console.print_line("menu above");
  f.receiver.clear_received();
  f.terminal.type("\r");
  f.run(set_clock_time);
  EXPECT_EQ(f.p.state.completion, kTrue);
  const std::uint8_t want[] = {0x30, 0x05, 0x09, 0x21, 0x03, 0x02};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(f.receiver.peek(1, 0x002 + i), want[i]) << i;
  // Nothing else: no lock-out level, no restart.
  EXPECT_EQ(f.received().size(), 1u + 2u + 6u * 2u);
  EXPECT_EQ(f.row(1), "menu above");
  EXPECT_EQ(f.row(2), "");
  EXPECT_EQ(f.row(3), "Clock set to 09:05:30  03-21-1998");
  EXPECT_EQ(f.row(5), expected::kEnterPrompt);
  EXPECT_EQ(f.console.screen().row(), 6);
}

// A PC clock that moves on to its next instant at every reading.
class TickingClock final : public shell::Clock {
 public:
  explicit TickingClock(shell::VirtualClock& time) : time_(time) {}
  double now_s() const override { return time_.now_s(); }
  void sleep_until(double deadline_s) override { time_.sleep_until(deadline_s); }
  WallTime wall_time() const override {
    const WallTime t = instants.front();
    if (instants.size() > 1) instants.pop_front();
    return t;
  }
  mutable std::deque<WallTime> instants;

 private:
  shell::VirtualClock& time_;
};

// Midnight between two readings: every field of the string comes from the first, every field of
// the report from the second, never a mix of the two.
TEST(ClockTime, OneReadingForEveryField) {
  shell::VirtualClock time;
  TickingClock clock(time);
  clock.instants = {{1999, 12, 31, 23, 59, 59}, {2000, 1, 1, 0, 0, 0}};
  shell::ScriptedTerminal terminal(time);
  sim::Receiver receiver;
  testing::SimProgram f(clock, terminal, receiver);
  f.line.open(1);
  testing::CollectingSink sink(f.p);
  terminal.type("\r");
  set_clock_time(f.p);
  // The record keeps the instant written into the receiver, not the later one the screen shows.
  EXPECT_EQ(sink.only().title, "Set Clock Time");
  EXPECT_EQ(sink.json("time_set"), "\"1999-12-31T23:59:59\"");
  const std::uint8_t want[] = {0x59, 0x59, 0x23, 0x31, 0x12, 0x03};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(receiver.peek(1, 0x002 + i), want[i]) << i;
  EXPECT_EQ(f.row(2), "Clock set to 00:00:00  01-01-2000");
}

}  // namespace
}  // namespace qm::setup
