// The serial line on the virtual clock: reply waits, the logon drain, and a line with no port.
#include "link/serial_line.h"

#include <gtest/gtest.h>

#include <deque>
#include <utility>
#include <vector>

#include "shell/fault.h"

namespace qm::link {
namespace {

// A port whose bytes arrive at given virtual times; waits move the virtual clock.
class FakePort final : public Port {
 public:
  FakePort(shell::VirtualClock& clock, int& closes) : clock_(clock), closes_(closes) {}

  void arrive(double at_s, std::uint8_t byte) { arrivals_.emplace_back(at_s, byte); }
  void send(std::uint8_t byte) override { sent.push_back(byte); }
  bool byte_waiting() override {
    return !arrivals_.empty() && arrivals_.front().first <= clock_.now_s();
  }
  std::uint8_t take_byte() override {
    EXPECT_TRUE(byte_waiting()) << "take_byte without a waiting byte";
    const std::uint8_t b = arrivals_.front().second;
    arrivals_.pop_front();
    return b;
  }
  bool wait_byte(double deadline_s) override {
    ++waits;
    if (!arrivals_.empty() && arrivals_.front().first <= deadline_s) {
      clock_.sleep_until(arrivals_.front().first);
    } else {
      clock_.sleep_until(deadline_s);
    }
    return byte_waiting();
  }
  void close() override { ++closes_; }

  std::vector<std::uint8_t> sent;
  int waits = 0;

 private:
  shell::VirtualClock& clock_;
  int& closes_;
  std::deque<std::pair<double, std::uint8_t>> arrivals_;
};

class SerialLineTest : public ::testing::Test {
 protected:
  SerialLineTest()
      : line_(clock_, [this](int n) {
          opened_.push_back(n);
          closes_.push_back(0);
          auto p = std::make_unique<FakePort>(clock_, closes_.back());
          current_ = p.get();
          return p;
        }) {
    closes_.reserve(64);  // the ports count their closes in place
  }

  // The port stays valid until the line opens another one or is closed.
  FakePort& open() {
    line_.open(1);
    return *current_;
  }

  shell::VirtualClock clock_;
  std::vector<int> opened_;
  std::vector<int> closes_;
  FakePort* current_ = nullptr;
  SerialLine line_;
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
    int reply;         // expected result
    double elapsed_s;  // expected time the wait took
  } const cases[] = {
      {0.0, 0x5A, 0.0},    // already waiting: taken at once
      {0.5, 0x00, 0.5},    // a fresh answer
      {1.99, 0xFF, 1.99},  // just in time
      {2.0, -1, 2.0},      // at the time-out: too late
      {2.5, -1, 2.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arrival_s);
    FakePort& port = open();
    const double start_s = clock_.now_s();
    port.arrive(start_s + c.arrival_s, c.reply < 0 ? 0x11 : static_cast<std::uint8_t>(c.reply));
    EXPECT_EQ(line_.wait_reply(), c.reply);
    EXPECT_NEAR(clock_.now_s() - start_s, c.elapsed_s, 1e-9);
  }
}

TEST_F(SerialLineTest, LateByteIsTheAnswerOfTheNextWait) {
  FakePort& port = open();
  port.arrive(2.5, 0x42);
  port.arrive(2.6, 0x43);
  EXPECT_EQ(line_.wait_reply(), -1);
  EXPECT_EQ(line_.wait_reply(), 0x42);
  EXPECT_DOUBLE_EQ(clock_.now_s(), 2.5);
  clock_.advance(1.0);
  EXPECT_EQ(line_.wait_reply(), 0x43);  // left over: taken at once
  EXPECT_DOUBLE_EQ(clock_.now_s(), 3.5);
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
  EXPECT_EQ(port.sent, bytes);
}

TEST_F(SerialLineTest, OpenClosesThePreviousPortFirst) {
  EXPECT_FALSE(line_.is_open());
  line_.open(2);
  line_.open(1);
  ASSERT_EQ(opened_, (std::vector<int>{2, 1}));
  EXPECT_EQ(closes_, (std::vector<int>{1, 0}));
  EXPECT_TRUE(line_.is_open());
  line_.close();
  line_.close();  // closing a closed port does nothing
  EXPECT_EQ(closes_, (std::vector<int>{1, 1}));
  EXPECT_FALSE(line_.is_open());
}

TEST_F(SerialLineTest, DestroyingTheLineClosesItsPort) {
  int closes = 0;
  {
    SerialLine line(clock_, [&](int) { return std::make_unique<FakePort>(clock_, closes); });
    line.open(1);
  }
  EXPECT_EQ(closes, 1);
}

TEST_F(SerialLineTest, FailedOpenLeavesTheLineClosed) {
  shell::VirtualClock clock;
  SerialLine line(clock, [](int) -> std::unique_ptr<Port> { throw Fault(kDeviceUnavailable); });
  EXPECT_THROW(line.open(1), Fault);
  EXPECT_FALSE(line.is_open());
}

TEST_F(SerialLineTest, NoOpenPortIsBadFileNumber) {
  const std::function<void()> ops[] = {
      [&] { line_.send(0x10); },   [&] { line_.byte_waiting(); }, [&] { line_.take_byte(); },
      [&] { line_.wait_reply(); }, [&] { line_.drain(); },
  };
  for (int round = 0; round < 2; ++round) {  // never opened, then opened and closed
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
