// The in-process port to the virtual receiver: line timing on the virtual clock, queue, faults.
#include "sim/sim_port.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "shell/fault.h"

namespace qm::sim {
namespace {

// The time one byte takes on the line, in seconds. The expected times below are multiples of it.
constexpr double T = kByteTime_s;

// The port gets the address of the options, so a test can change them after the port is built. It
// refers to the other members and is therefore declared last.
struct SimPortTest : ::testing::Test {
  shell::VirtualClock clock;
  Receiver receiver;
  LineOptions options;
  SimPort port{clock, receiver, &options};

  void send(std::initializer_list<std::uint8_t> bytes) {
    for (std::uint8_t b : bytes) port.send(b);
  }
};

// Passes only if f throws a Fault with exactly this text. Another kind of exception goes through
// to the test framework.
void expect_fault(const std::function<void()>& f, const std::string& text) {
  try {
    f();
    ADD_FAILURE() << "no fault, expected " << text;
  } catch (const Fault& e) {
    EXPECT_EQ(std::string(e.what()), text);
  }
}

TEST_F(SimPortTest, ReadAndItsReplyTakeTwoByteTimes) {
  send({0x71});
  EXPECT_FALSE(port.byte_waiting());
  // One byte time carries the command out and one brings the reply back, so a microsecond before 2
  // T nothing has arrived.
  clock.advance(2 * T - 1e-6);
  EXPECT_FALSE(port.byte_waiting());
  // The argument is a point on the clock, not a duration. The wait ends at the arrival, so the
  // clock stands at 2 T and not at 2.0.
  EXPECT_TRUE(port.wait_byte(2.0));
  EXPECT_DOUBLE_EQ(clock.now_s(), 2 * T);
  EXPECT_EQ(port.take_byte(), 0x00);  // page 0, address 0
  EXPECT_FALSE(port.byte_waiting());
}

TEST_F(SimPortTest, OptionByteReadTakesSixByteTimes) {
  receiver.poke(kPageEeprom, kOptionByte, 0x05);
  // Selects page 2 and address 0x1FF, then reads. The fifth byte leaves the line at 5 T and its
  // answer is in at 6 T.
  send({0x52, 0x3F, 0x4F, 0x11, 0x71});
  // Each byte from the third on waits for a place in the 2-byte transmit queue.
  EXPECT_DOUBLE_EQ(clock.now_s(), 3 * T);
  ASSERT_TRUE(port.wait_byte(clock.now_s() + 2.0));
  EXPECT_DOUBLE_EQ(clock.now_s(), 6 * T);
  EXPECT_EQ(port.take_byte(), 0x05);
}

TEST_F(SimPortTest, SendKeepsAtMostTwoBytesAheadOfTheLine) {
  for (int i = 1; i <= 10; ++i) {
    port.send(0x30);
    // The first two sends return at once and each later one waits a byte time: the tenth returns
    // at 8 T. Closing then waits for the two bytes still queued, up to 10 T.
    EXPECT_DOUBLE_EQ(clock.now_s(), std::max(0, i - 2) * T) << i;
  }
  port.close();
  EXPECT_DOUBLE_EQ(clock.now_s(), 10 * T);
}

TEST_F(SimPortTest, RepliesQueueUpOnTheReturnLine) {
  send({0x71, 0x71, 0x71});
  std::vector<double> arrivals;
  // The reads finish going out at T, 2 T and 3 T, and each answer takes one more byte time. The
  // loop ends when a wait runs out with nothing received.
  while (port.wait_byte(clock.now_s() + 2.0)) {
    port.take_byte();
    arrivals.push_back(clock.now_s());
  }
  EXPECT_EQ(arrivals, (std::vector<double>{2 * T, 3 * T, 4 * T}));
}

TEST_F(SimPortTest, SilenceWaitsOutTheDeadline) {
  // Neither setting a nibble nor writing has an answer. The read further down does, but not from a
  // receiver that is switched off.
  send({0x30, 0x60});
  EXPECT_FALSE(port.wait_byte(2.0));
  EXPECT_DOUBLE_EQ(clock.now_s(), 2.0);

  receiver.set_powered(false);
  send({0x71});
  EXPECT_FALSE(port.wait_byte(clock.now_s() + 2.0));
  EXPECT_DOUBLE_EQ(clock.now_s(), 4.0);
}

TEST_F(SimPortTest, ReceiverActsOnTheBytesWhenSent) {
  send({0x52, 0x3F, 0x4F, 0x11, 0x33, 0x60});
  // Looked at without waiting: the receiver has already written 0x30, high nibble from 0x33 and
  // low nibble from 0x60, though the last bytes are still on the line by the clock.
  EXPECT_EQ(receiver.peek(kPageEeprom, kOptionByte), 0x30);
}

TEST_F(SimPortTest, FullReceiveQueueLosesBytesAndReportsOverflowOnce) {
  std::vector<std::uint8_t> bytes(kReceiveQueueSize + 3);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
  port.inject(bytes);
  EXPECT_TRUE(port.byte_waiting());
  // The fault comes before any byte is taken, so the queue is still full afterwards. The oldest
  // bytes are kept and the three that found no room are lost.
  expect_fault([&] { port.take_byte(); }, kBufferOverflow);
  EXPECT_EQ(port.queued(), kReceiveQueueSize);
  for (std::size_t i = 0; i < kReceiveQueueSize; ++i) {
    ASSERT_EQ(port.take_byte(), static_cast<std::uint8_t>(i));
  }
  EXPECT_FALSE(port.byte_waiting());
}

// As on a tty that has hung up: what had arrived is still taken, then the queue stays quiet (so
// the main loop draws its menu) and every exchange is the fault, at once.
TEST_F(SimPortTest, DeviceGoneIsAnIoFault) {
  const std::uint8_t before[] = {0x42};
  port.inject(before);
  send({0x71});
  options.device_gone = true;
  ASSERT_TRUE(port.byte_waiting());
  EXPECT_EQ(port.take_byte(), 0x42);
  EXPECT_FALSE(port.byte_waiting());  // the answer to 0x71 never arrives
  expect_fault([&] { port.wait_byte(10.0); }, kDeviceIoError);
  // The wait had until 10.0, but the fault must come without the clock moving.
  EXPECT_DOUBLE_EQ(clock.now_s(), 0.0);
  expect_fault([&] { port.take_byte(); }, kDeviceIoError);
  expect_fault([&] { port.send(0x71); }, kDeviceIoError);
  EXPECT_FALSE(port.byte_waiting());
  port.close();
}

TEST_F(SimPortTest, ClosedPortIsBadFileNumberAndClosesOnce) {
  port.close();
  port.close();
  EXPECT_FALSE(port.byte_waiting());
  expect_fault([&] { port.send(0x71); }, kBadFileNumber);
}

// With the cable out the receiver hears nothing and nothing reaches the queue, an answer already
// on its way included; the line keeps its pace, and works again once the cable is back.
TEST_F(SimPortTest, CutLineLosesBothWaysUntilItIsBack) {
  receiver.poke(kPageWorking, 0x20, 0x5A);
  send({0x32, 0x40});  // address 0x20
  send({0x70});        // a read whose answer is on its way when the cable goes
  options.line_cut = true;
  const std::uint8_t injected[] = {1, 2, 3};
  port.inject(injected);
  send({0x51});  // page 1: lost
  EXPECT_FALSE(port.wait_byte(clock.now_s() + 2.0));
  EXPECT_EQ(receiver.page(), 0);
  options.line_cut = false;
  send({0x70});
  ASSERT_TRUE(port.wait_byte(clock.now_s() + 2.0));
  EXPECT_EQ(port.take_byte(), 0x5A);
  EXPECT_FALSE(port.byte_waiting());
}

// Clocks whose sleep fails: one that wakes at once, its deadline not reached (the system's sleep
// refused without a word), and one whose sleep is a fault, as the real clock's is now.
class WakesAtOnceClock final : public shell::Clock {
 public:
  double now_s() const override { return 0.0; }
  void sleep_until(double) override {}
  shell::WallTime wall_time() const override { return {}; }
};

class FaultingClock final : public shell::Clock {
 public:
  double now_s() const override { return 0.0; }
  void sleep_until(double) override {
    throw Fault("Invalid argument", "clock_nanosleep on the monotonic clock");
  }
  shell::WallTime wall_time() const override { return {}; }
};

// The third byte waits for a place in the two-byte transmit queue: a sleep that fails there is a
// fault of the line, never a byte put past the queue's end, and so is every wait after it.
TEST(SimPortFailingClock, ASleepThatFailsIsAFaultNeverAnOverrun) {
  WakesAtOnceClock wakes;
  FaultingClock faulting;
  const struct {
    shell::Clock* clock;
    const char* text;
  } cases[] = {{&wakes, kDeviceIoError}, {&faulting, "Invalid argument"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Receiver receiver;
    SimPort port(*c.clock, receiver);
    port.send(0x32);
    port.send(0x40);
    for (int i = 0; i < 4; ++i) expect_fault([&] { port.send(0x71); }, c.text);
    expect_fault([&] { port.wait_byte(2.0); }, c.text);
    expect_fault([&] { port.close(); }, c.text);
  }
}

TEST(SimPortNoise, SeededNoiseArrivesAtItsRateAndRepeats) {
  auto collect = [](std::uint32_t seed) {
    shell::VirtualClock clock;
    Receiver receiver;
    LineOptions options;
    options.noise_rate_per_s = 10.0;
    options.noise_seed = seed;
    SimPort port(clock, receiver, &options);
    std::vector<std::uint8_t> got;
    while (port.wait_byte(100.0)) got.push_back(port.take_byte());
    return got;
  };
  std::vector<std::uint8_t> a = collect(7);
  // 10 bytes a second over 100 virtual seconds make about 1000. The bounds leave 200 either way
  // for chance.
  EXPECT_GT(a.size(), 800u);
  EXPECT_LT(a.size(), 1200u);
  EXPECT_EQ(collect(7), a);
  EXPECT_NE(collect(8), a);
}

TEST(SimPortOpener, BothPortsReachTheSameReceiver) {
  shell::VirtualClock clock;
  Receiver receiver;
  link::PortOpener open = sim_port_opener(clock, receiver);
  auto p1 = open(1);
  // Selects page F through the first port. The page is kept in the receiver, so the read through
  // the second port finds the first identity character there.
  p1->send(0x5F);
  p1->close();
  auto p2 = open(2);
  p2->send(0x71);
  ASSERT_TRUE(p2->wait_byte(clock.now_s() + 2.0));
  EXPECT_EQ(p2->take_byte(), '4');
  expect_fault([&] { open(3); }, kDeviceUnavailable);
}

}  // namespace
}  // namespace qm::sim
