// The serial line on the virtual clock: reply waits, the logon drain, and a line with no port.
#include "link/serial_line.h"

#include <gtest/gtest.h>

#include <deque>
#include <utility>
#include <vector>

#include "program_fixture.h"
#include "shell/fault.h"

namespace qm::link {
namespace {

using testing::FakePort;

class SerialLineTest : public ::testing::Test, protected testing::ProgramFixture {
 protected:
  FakePort& open() {
    line.open(1);
    return *port;
  }
  SerialLine& line_ = line;
  shell::VirtualClock& clock_ = clock;
};

TEST_F(SerialLineTest, SilentPortGivesNoReplyAfterExactlyTheTimeout) {
  FakePort& port = open();
  clock_.advance(5.3);
  EXPECT_EQ(line_.wait_reply(), -1);
  EXPECT_DOUBLE_EQ(clock_.now_s(), 5.3 + 2.0);
  EXPECT_LE(port.waits, 2) << "the wait must block on the port, not poll";
}

TEST_F(SerialLineTest, ReplyTiming) {
  struct Case {
    double arrival_s;  // after the call
    double stall_s;    // the program held up this long in the wait
    int reply;         // expected result
    double elapsed_s;  // expected time the wait took
  } const cases[] = {
      {0.0, 0.0, 0x5A, 0.0},    // already waiting: taken at once
      {0.5, 0.0, 0x00, 0.5},    // a fresh answer
      {1.99, 0.0, 0xFF, 1.99},  // just in time
      {2.0, 0.0, 0x0D, 2.0},    // there when the wait looks at the time-out
      {2.5, 0.0, -1, 2.0},      // too late
      // Held up past the time-out: the answer that came in time is still the answer.
      {0.5, 3.0, 0x42, 3.0},
      {0.0, 3.0, 0x1A, 0.0},  // already waiting: taken before the wait could stall
      {2.5, 3.0, 0x43, 3.0},  // came while the program stood still: there when it looks
      {3.5, 3.0, -1, 3.0},    // nothing had come when the program went on
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.arrival_s << " s, stall " << c.stall_s << " s");
    FakePort& port = open();
    const double start_s = clock_.now_s();
    port.stall_s = c.stall_s;
    port.arrive(start_s + c.arrival_s, c.reply < 0 ? 0x11 : static_cast<std::uint8_t>(c.reply));
    EXPECT_EQ(line_.wait_reply(), c.reply);
    EXPECT_NEAR(clock_.now_s() - start_s, c.elapsed_s, 1e-9);
  }
}

// A request throws away what waits in the receive queue before it: a reply that came after its
// time-out, or noise, is never the answer to a later request. The reply wait itself still takes
// a byte that is waiting, and so does the main loop's discard.
TEST_F(SerialLineTest, ARequestNeverTakesALateReplyForItsAnswer) {
  FakePort& port = open();
  port.replies = {{0x0B}, {0x0C, 2.3}, {0x0D}, {0x0E}};
  line_.send_request(0x71);
  EXPECT_EQ(line_.wait_reply(), 0x0B);
  line_.send_request(0x71);
  EXPECT_EQ(line_.wait_reply(), -1);  // its answer is 0.3 s late
  clock_.advance(1.0);
  port.arrive(clock_.now_s(), 0x77);  // and noise beside it
  line_.send_request(0x71);
  EXPECT_EQ(line_.wait_reply(), 0x0D);
  // A plain send asks for nothing and leaves the queue alone.
  port.arrive(clock_.now_s(), 0x55);
  line_.send(0x52);
  EXPECT_TRUE(line_.byte_waiting());
  line_.send_request(0x71);
  EXPECT_EQ(line_.wait_reply(), 0x0E);
  EXPECT_EQ(port.queued(), 0u);
}

TEST_F(SerialLineTest, DrainPausesUntilAPauseEndsWithNothingWaiting) {
  struct Case {
    std::vector<double> arrivals_s;
    double elapsed_s;
  } const cases[] = {
      {{}, 0.2},                              // always one pause
      {{0, 0, 0, 0, 0}, 1.2},                 // one byte per pause, then an empty one
      {{0.1, 0.3, 0.5, 0.7, 0.9, 1.1}, 1.4},  // a receiver that keeps sending keeps it going
      {{0.15}, 0.4},                          // arrives during the first pause
      {{0.25}, 0.2},                          // too late for the first pause: left waiting
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.elapsed_s);
    FakePort& port = open();
    const double start_s = clock_.now_s();
    for (double at_s : c.arrivals_s) port.arrive(start_s + at_s, 0x77);
    line_.drain();
    EXPECT_NEAR(clock_.now_s() - start_s, c.elapsed_s, 1e-9);
    EXPECT_FALSE(port.byte_waiting());
  }
}

TEST_F(SerialLineTest, SendHandsEachByteToThePortUnchanged) {
  FakePort& port = open();
  const std::vector<std::uint8_t> bytes = {0x00, 0x0D, 0x0A, 0x1A, 0xFF};
  for (std::uint8_t b : bytes) line_.send(b);
  EXPECT_EQ(port.sent_bytes(), bytes);
}

TEST_F(SerialLineTest, OpenClosesThePreviousPortFirst) {
  EXPECT_FALSE(line_.is_open());
  line_.open(2);
  line_.open(1);
  ASSERT_EQ(opened, (std::vector<int>{2, 1}));
  EXPECT_EQ(ports[0]->closes, 1);
  EXPECT_EQ(ports[1]->closes, 0);
  EXPECT_TRUE(line_.is_open());
  line_.close();
  line_.close();  // closing a closed port does nothing
  EXPECT_EQ(ports[0]->closes, 1);
  EXPECT_EQ(ports[1]->closes, 1);
  EXPECT_FALSE(line_.is_open());
}

TEST_F(SerialLineTest, DestroyingTheLineClosesItsPort) {
  FakePort kept(clock_);
  {
    SerialLine other(clock_, [&](int) { return std::make_unique<testing::PortHandle>(kept); });
    other.open(1);
  }
  EXPECT_EQ(kept.closes, 1);
}

TEST_F(SerialLineTest, FailedOpenLeavesTheLineClosed) {
  shell::VirtualClock clock;
  SerialLine line(clock, [](int) -> std::unique_ptr<Port> { throw Fault(kDeviceUnavailable); });
  EXPECT_THROW(line.open(1), Fault);
  EXPECT_FALSE(line.is_open());
}

// Without an open port nothing is waiting (the main loop looks there while logged on, even after
// an opening failed), and every exchange is the fault.
TEST_F(SerialLineTest, NoOpenPortIsBadFileNumber) {
  const std::function<void()> ops[] = {
      [&] { line_.send(0x10); },
      [&] { line_.take_byte(); },
      [&] { line_.wait_reply(); },
      [&] { line_.drain(); },
  };
  for (int round = 0; round < 2; ++round) {  // never opened, then opened and closed
    EXPECT_FALSE(line_.byte_waiting());
    for (const auto& op : ops) {
      try {
        op();
        ADD_FAILURE() << "no fault in round " << round;
      } catch (const Fault& f) {
        EXPECT_STREQ(f.what(), "Bad file number");
      }
    }
    open();
    line_.close();
  }
  EXPECT_DOUBLE_EQ(clock_.now_s(), 0.0);  // nothing waited
}

}  // namespace
}  // namespace qm::link
