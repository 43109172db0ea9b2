// qm4620-sim: the virtual receiver on a pseudo-terminal, its options and bench commands.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "shell/clock.h"
#include "sim/pty_server.h"
#include "sim/sim_options.h"

namespace qm::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A serial program on the far end of the pseudo-terminal.
class Client {
 public:
  // A failed open leaves fd_ at -1 for the test to check with ok(). Raw mode matters: otherwise
  // the terminal would echo the answers back to the receiver and hold them until a line end.
  explicit Client(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0) return;
    termios tio{};
    tcgetattr(fd_, &tio);
    cfmakeraw(&tio);
    tcsetattr(fd_, TCSANOW, &tio);
  }
  // Closing is what the server sees as its client leaving, so the scope of a Client decides when
  // it disconnects.
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

  void send(const Bytes& bytes) {
    // A partial write counts as a failure. The assertion leaves only this function, so the calling
    // test goes on.
    ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // Up to count bytes, waiting at most timeout_s for all of them.
  Bytes receive(std::size_t count, double timeout_s) {
    shell::SteadyClock clock;
    // One deadline covers the whole answer, so bytes that trickle in do not extend the wait. The
    // clock is the real one, as the server runs in real time on its own thread.
    double deadline = clock.now_s() + timeout_s;
    Bytes got;
    while (got.size() < count) {
      double left_ms = (deadline - clock.now_s()) * 1000.0;
      if (left_ms <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      // The added millisecond rounds the rest up, so that poll does not spin with a zero timeout
      // near the end. After a timeout or an interrupted call the loop checks the deadline again.
      if (::poll(&p, 1, static_cast<int>(left_ms) + 1) <= 0) continue;
      std::uint8_t b;
      // Reading single bytes leaves anything beyond count in the terminal for the next call.
      if (::read(fd_, &b, 1) == 1) got.push_back(b);
    }
    return got;
  }

 private:
  int fd_ = -1;
};

// Serves the receiver from a second thread. The thread is declared last so that it starts only
// once the server exists, and the tests reach the receiver through the terminal, not directly.
struct SimPty : ::testing::Test {
  Receiver receiver;
  PtyServer server{receiver};
  std::thread thread{[this] { server.serve(); }};

  // The stop request has to come before the join, or the join would wait forever. The join has to
  // come before the members go, because the thread still uses them.
  ~SimPty() override {
    server.request_stop();
    thread.join();
  }
};

TEST_F(SimPty, AnswersAReadOverARealTtyNoFasterThanTheLine) {
  Client client(server.device_path());
  ASSERT_TRUE(client.ok());
  shell::SteadyClock clock;
  // Taken before the first byte is sent. Only a lower limit is checked later, since a busy machine
  // can make the exchange slower but not faster.
  double start = clock.now_s();
  client.send({0x5F, 0x30, 0x40, 0x71, 0x71});  // "pf.a0.r1.r1"
  EXPECT_EQ(client.receive(2, 2.0), (Bytes{'4', '6'}));
  // Five bytes out and the last answer back: six byte times at the least.
  EXPECT_GE(clock.now_s() - start, 6 * kByteTime_s - 1e-4);
  // A short further wait shows that two reads bring two answers and nothing else, such as an echo.
  EXPECT_TRUE(client.receive(1, 0.1).empty());
}

TEST_F(SimPty, ClientCanCloseAndComeBack) {
  {
    Client first(server.device_path());
    ASSERT_TRUE(first.ok());
    first.send({0x52, 0x3F, 0x4F, 0x11, 0x30, 0x65});  // "p2.a1ff.w5"
    // The last opcode reads without moving the address on. The second client can therefore send a
    // bare 0x70 and get the same 5, which shows that the receiver keeps its state between clients.
    first.send({0x3F, 0x4F, 0x11, 0x70});              // "a1ff.r0"
    EXPECT_EQ(first.receive(1, 2.0), Bytes{0x05});
  }
  Client second(server.device_path());
  ASSERT_TRUE(second.ok());
  second.send({0x70});
  EXPECT_EQ(second.receive(1, 2.0), Bytes{0x05});
}

// What a program killed on the far end leaves behind (TIOCEXCL above all, which keeps every other
// user out) goes when it does; a program still there keeps its terminal as it set it.
class SimPtyPutBack : public ::testing::Test {
 protected:
  SimPtyPutBack() {
    server.watch_put_back([this] {
      const std::lock_guard<std::mutex> lock(mutex);
      ++put_backs;
      changed.notify_all();
    });
    thread = std::thread([this] { server.serve(); });
  }
  ~SimPtyPutBack() override {
    server.request_stop();
    thread.join();
  }

  // A program's opening, made exclusive and cooked, as a killed one leaves it.
  int open_and_take() {
    const int fd = ::open(server.device_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(ioctl(fd, TIOCEXCL), 0);
    termios tio{};
    tcgetattr(fd, &tio);
    tio.c_lflag |= ECHO | ICANON;
    tcsetattr(fd, TCSANOW, &tio);
    return fd;
  }

  int put_backs_within(double timeout_s, int at_least) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait_for(lock, std::chrono::duration<double>(timeout_s),
                     [&] { return put_backs >= at_least; });
    return put_backs;
  }

  static int exclusive(int fd) {
    int on = -1;
    EXPECT_EQ(ioctl(fd, TIOCGEXCL, &on), 0);
    return on;
  }

  Receiver receiver;
  PtyServer server{receiver};
  std::mutex mutex;
  std::condition_variable changed;
  int put_backs = 0;
  std::thread thread;
};

TEST_F(SimPtyPutBack, TheTerminalIsPutBackWhenTheLastProgramOnItGoes) {
  const int first = open_and_take();
  const int second = ::open(server.device_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(second, 0);  // as root; TIOCEXCL keeps only other users out
  ::close(first);
  // A round trip through the server (raw for it, then cooked again): by its answer, it has seen
  // the first one close.
  termios cooked{};
  tcgetattr(second, &cooked);
  termios raw = cooked;
  cfmakeraw(&raw);
  tcsetattr(second, TCSANOW, &raw);
  const std::uint8_t read_byte = 0x70;
  ASSERT_EQ(::write(second, &read_byte, 1), 1);
  pollfd p{second, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 2000), 1);
  EXPECT_EQ(put_backs_within(0, 1), 0) << "put back under a program still on it";
  EXPECT_EQ(exclusive(second), 1);
  tcsetattr(second, TCSANOW, &cooked);

  ::close(second);
  ASSERT_EQ(put_backs_within(5.0, 1), 1);
  const int next = ::open(server.device_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(next, 0);
  EXPECT_EQ(exclusive(next), 0);
  termios tio{};
  ASSERT_EQ(tcgetattr(next, &tio), 0);
  EXPECT_EQ(tio.c_lflag & (ECHO | ICANON), 0u) << "the server's raw settings again";
  // Nothing of the earlier exchange is left for the next program.
  pollfd q{next, POLLIN, 0};
  EXPECT_EQ(::poll(&q, 1, 0), 0);
  ::close(next);
}

TEST(SimPtyStop, StopBeforeServingReturnsAtOnce) {
  Receiver receiver;
  PtyServer server(receiver);
  EXPECT_EQ(server.device_path().rfind("/dev/", 0), 0u);
  // The request has to be remembered until serve() runs; if it were lost, serve() would never
  // return and the test would hang.
  server.request_stop();
  server.serve();
}

TEST(SimOptions, CommandLine) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
  };
  const Case cases[] = {
      {{}, true},
      {{"--edition=standard", "--option-byte=0x07", "--signal=7100000,-40"}, true},
      {{"--two-tone=11000000,0,11060000,0", "--mixer-bias=0.3", "--noise=2,9"}, true},
      {{"--two-tone", "--mixer-bias=0.45"}, true},
      {{"--aligned", "--mixer-bias=0.45"}, true},
      {{"--aligned=yes"}, false},
      {{"--panel", "--link=/tmp/receiver"}, true},
      {{"--link="}, false},
      {{"--no-extended-memory", "--reading-noise=0.5"}, true},
      {{"--help"}, true},
      {{"--trace=/tmp/sim.trace"}, true},
      {{"--trace="}, false},
      {{"--edition=huge"}, false},
      {{"--option-byte=256"}, false},
      {{"--option-byte=3x"}, false},
      {{"--signal=7100000"}, false},
      {{"--signal=7100000,-40,5"}, false},
      {{"--signal=-1,-40"}, false},
      {{"--two-tone=1,2,3"}, false},
      {{"--mixer-bias=2"}, false},
      {{"--noise=nan"}, false},
      {{"--help=yes"}, false},
      {{"-x"}, false},
  };
  for (const Case& c : cases) {
    std::string error;
    auto o = parse_sim_options(c.args, error);
    EXPECT_EQ(o.has_value(), c.ok) << (c.args.empty() ? "" : c.args[0]);
    EXPECT_EQ(error.empty(), c.ok) << error;
  }

  std::string error;
  auto o =
      parse_sim_options({"--edition=standard", "--option-byte=4", "--signal=7100000,-40"}, error);
  ASSERT_TRUE(o);
  EXPECT_FALSE(o->receiver.extended_memory);
  EXPECT_EQ(o->receiver.option_byte, 4);
  EXPECT_TRUE(o->receiver.attenuator_10db);
  ASSERT_EQ(o->antenna.tones.size(), 1u);
  EXPECT_DOUBLE_EQ(o->antenna.tones[0].level_dbm, -40.0);
}

TEST(SimOptions, TwoToneAloneIsTheMixerTest) {
  std::string error;
  auto o = parse_sim_options({"--two-tone"}, error);
  ASSERT_TRUE(o);
  ASSERT_EQ(o->antenna.tones.size(), 2u);
  EXPECT_DOUBLE_EQ(o->antenna.tones[0].frequency_hz, 11.000e6);
  EXPECT_DOUBLE_EQ(o->antenna.tones[1].frequency_hz, 11.060e6);
  EXPECT_DOUBLE_EQ(o->antenna.tones[0].level_dbm, 0.0);
  EXPECT_DOUBLE_EQ(o->antenna.tones[1].level_dbm, 0.0);

  Receiver rx;
  bool quit = false;
  // The same default tones have to come from the bench command as from the option, again without
  // any numbers.
  EXPECT_EQ(bench_command(rx, "two-tone", quit), "antenna input set");
  EXPECT_EQ(rx.antenna().tones.size(), 2u);
  EXPECT_EQ(bench_command(rx, "bias 0.2", quit), "mixer bias 0.2");
  EXPECT_DOUBLE_EQ(rx.hardware().mixer_bias, 0.2);
  EXPECT_EQ(bench_command(rx, "bias 1.5", quit).substr(0, 2), "? ");
  EXPECT_EQ(bench_command(rx, "l26 0.3", quit), "L26 at 0.3");
  EXPECT_DOUBLE_EQ(rx.hardware().if_peak, 0.3);
  // A refused value leaves the trimmer where the last accepted command put it, at 0.3.
  EXPECT_EQ(bench_command(rx, "l26 -0.1", quit).substr(0, 2), "? ");
  EXPECT_DOUBLE_EQ(rx.hardware().if_peak, 0.3);
}

TEST(SimOptions, BenchCommands) {
  Receiver rx;
  bool quit = false;
  EXPECT_EQ(bench_command(rx, "spin -3", quit), "spin turned -3");
  // The counter is one byte and wraps below zero: 0 - 3 is 253, or 0xFD.
  EXPECT_EQ(rx.peek(kPageWorking, kSpinWheelCounter), 0xFD);
  bench_command(rx, "button 5", quit);
  // The button query uses up the press: it returns 0x35 once and then reports no button.
  EXPECT_EQ(rx.take(0x2F), 0x35);
  EXPECT_EQ(rx.take(0x2F), kNoButton);
  bench_command(rx, "signal 7100000,-40", quit);
  // Opcode 0x2E asks for the level reading; no tuning is needed first, as the receiver starts at
  // 7.1 MHz.
  EXPECT_EQ(rx.take(0x2E), 153);
  EXPECT_EQ(bench_command(rx, "signal 7100000", quit).substr(0, 2), "? ");
  // The escape character comes back as a question mark, so that an echoed command cannot control
  // the terminal it is shown on.
  EXPECT_EQ(bench_command(rx, "zap\x1b[2J", quit), "? zap?[2J (type help)");
  EXPECT_FALSE(quit);
  bench_command(rx, "quit", quit);
  EXPECT_TRUE(quit);
}

}  // namespace
}  // namespace qm::sim
