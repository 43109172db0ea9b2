// The tty port against a pseudo-terminal peer: settings, byte transparency, pacing and faults.
#include "link/tty_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <linux/serial.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include <string>
#include <vector>

#include "link/serial_line.h"
#include "shell/fault.h"

namespace qm::link {
namespace {

// The test holds the pseudo-terminal's master, as the receiver would hold the far end of a cable;
// the port opens the slave by its path.
class TtyPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    slave_path_ = ptsname(master_);
    // A second descriptor of the slave, opened before the port takes it exclusively, to look at
    // its settings and at what the kernel holds for it.
    peek_ = ::open(slave_path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(peek_, 0);
  }
  void TearDown() override {
    if (peek_ >= 0) ::close(peek_);
    hang_up();
  }

  void hang_up() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

  void peer_writes(const std::vector<std::uint8_t>& bytes) {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // Waits (bounded) until the kernel holds `count` raw bytes for the slave, so that the port's
  // next look finds them all at once.
  void await_kernel_holds(int count) {
    for (int i = 0; i < 2000; ++i) {
      int held = 0;
      ASSERT_EQ(ioctl(peek_, FIONREAD, &held), 0);
      if (held >= count) return;
      usleep(1000);
    }
    FAIL() << "the pseudo-terminal never delivered " << count << " bytes";
  }

  std::vector<std::uint8_t> peer_reads(std::size_t count) {
    std::vector<std::uint8_t> got;
    while (got.size() < count) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 2000) <= 0) break;
      std::uint8_t buf[256];
      const ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) break;
      got.insert(got.end(), buf, buf + n);
    }
    return got;
  }

  // Takes `count` bytes, each within a second of real time.
  std::vector<std::uint8_t> take(TtyPort& port, std::size_t count) {
    std::vector<std::uint8_t> got;
    while (got.size() < count && port.wait_byte(real_.now_s() + 1.0))
      got.push_back(port.take_byte());
    return got;
  }

  // What another program finds on the device now: exclusive use still set, the lock still
  // taken, and how its line settings differ from `found`.
  struct Found {
    bool exclusive = false;
    bool locked = false;
    bool settings_as_found = false;
  };
  Found look(const termios& found) const {
    Found f;
    int excl = 0;
    f.exclusive = ioctl(peek_, TIOCGEXCL, &excl) == 0 && excl != 0;
    f.locked = flock(peek_, LOCK_EX | LOCK_NB) != 0;
    if (!f.locked) flock(peek_, LOCK_UN);
    termios now{};
    tcgetattr(peek_, &now);
    f.settings_as_found = now.c_iflag == found.c_iflag && now.c_oflag == found.c_oflag &&
                          now.c_cflag == found.c_cflag && now.c_lflag == found.c_lflag &&
                          cfgetospeed(&now) == cfgetospeed(&found);
    return f;
  }

  static std::string fault_text(const std::function<void()>& op, std::string* where = nullptr) {
    try {
      op();
    } catch (const Fault& f) {
      if (where) *where = f.where();
      return f.what();
    }
    return "(no fault)";
  }

  shell::SteadyClock real_;
  shell::VirtualClock virtual_;
  int master_ = -1;
  int peek_ = -1;
  std::string slave_path_;
};

TEST_F(TtyPortTest, OpensWithTheReceiversLineSettings) {
  TtyPort port(real_, slave_path_);
  termios t{};
  ASSERT_EQ(tcgetattr(peek_, &t), 0);
  EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B1200));
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B1200));
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY | ISTRIP | ICRNL | INLCR | IGNCR), 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
}

TEST_F(TtyPortTest, EveryByteValuePassesUnchangedBothWays) {
  TtyPort port(virtual_, slave_path_);  // the virtual clock makes the pacing free
  std::vector<std::uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  peer_writes(all);
  EXPECT_EQ(take(port, 256), all);
  for (std::uint8_t b : all) port.send(b);
  EXPECT_EQ(peer_reads(256), all);
}

TEST_F(TtyPortTest, RepliesArriveUnchangedThroughTheLine) {
  SerialLine line(real_, tty_port_opener(real_, slave_path_, "/dev/qm-no-such-port"));
  line.open(1);
  for (int reply : {0, 13, 26, 255}) {
    line.send(0x31);
    EXPECT_EQ(peer_reads(1), std::vector<std::uint8_t>{0x31});
    peer_writes({static_cast<std::uint8_t>(reply)});
    EXPECT_EQ(line.wait_reply(), reply);
  }
}

TEST_F(TtyPortTest, SilentPeerGivesNoReplyAfterTheTimeout) {
  SerialLine line(real_, tty_port_opener(real_, slave_path_, slave_path_));
  line.open(2);
  const double start_s = real_.now_s();
  EXPECT_EQ(line.wait_reply(), -1);
  const double elapsed_s = real_.now_s() - start_s;
  EXPECT_GE(elapsed_s, 2.0);
  EXPECT_LT(elapsed_s, 2.5);
}

TEST_F(TtyPortTest, WaitNoticesAByteBeforeItsDeadline) {
  TtyPort port(real_, slave_path_);
  EXPECT_FALSE(port.wait_byte(real_.now_s() + 0.05));
  peer_writes({0x42});
  EXPECT_TRUE(port.wait_byte(real_.now_s() + 10.0));  // returns on the byte, long before
  EXPECT_EQ(port.take_byte(), 0x42);
  EXPECT_FALSE(port.byte_waiting());
}

TEST_F(TtyPortTest, QuietWaitEndsExactlyAtItsDeadlineOnTheProgramClock) {
  TtyPort port(virtual_, slave_path_);
  virtual_.advance(7.0);
  const double deadline_s = virtual_.now_s() + 0.05;
  EXPECT_FALSE(port.wait_byte(deadline_s));
  EXPECT_EQ(virtual_.now_s(), deadline_s);
}

TEST_F(TtyPortTest, SendingRunsAtMostTwoBytesAheadOfTheLine) {
  TtyPort port(virtual_, slave_path_);
  for (int n = 1; n <= 10; ++n) {
    port.send(static_cast<std::uint8_t>(n));
    // Byte n is handed over when byte n-2 has left the line.
    EXPECT_NEAR(virtual_.now_s(), std::max(0, n - 2) * kByteTime_s, 1e-9) << n;
  }
  EXPECT_EQ(peer_reads(10).size(), 10u);
  port.close();  // waits for the last two bytes to leave the line
  EXPECT_NEAR(virtual_.now_s(), 10 * kByteTime_s, 1e-9);
}

TEST_F(TtyPortTest, ReceiveQueueHolds512UnreadBytes) {
  struct Case {
    int written;
    bool overflow;
  } const cases[] = {{512, false}, {513, true}, {600, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    TtyPort port(virtual_, slave_path_);
    std::vector<std::uint8_t> bytes(c.written);
    for (int i = 0; i < c.written; ++i) bytes[i] = static_cast<std::uint8_t>(i % 251);
    peer_writes(bytes);
    await_kernel_holds(c.written);
    ASSERT_TRUE(port.byte_waiting());
    if (c.overflow) {
      EXPECT_EQ(fault_text([&] { port.take_byte(); }), "Communication-buffer overflow");
    }
    // The first 512 stay, in order; the newest were lost.
    EXPECT_EQ(take(port, 512), std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 512));
    EXPECT_FALSE(port.byte_waiting());
  }
}

TEST_F(TtyPortTest, PeerThatHangsUpIsDeviceIoError) {
  TtyPort port(real_, slave_path_);
  hang_up();
  // The queue stays quiet (so the main loop can draw its menu after the first fault), and every
  // exchange is the fault.
  EXPECT_FALSE(port.byte_waiting());
  std::string where;
  EXPECT_EQ(fault_text([&] { port.wait_byte(real_.now_s() + 1.0); }, &where), "Device I/O error");
  EXPECT_NE(where.find(slave_path_), std::string::npos);
  EXPECT_EQ(fault_text([&] { port.take_byte(); }), "Device I/O error");
  EXPECT_EQ(fault_text([&] { port.send(0x20); }), "Device I/O error");
  EXPECT_FALSE(port.byte_waiting());  // and stays so
  port.close();
  port.close();
}

TEST_F(TtyPortTest, OpenFaults) {
  struct Case {
    std::string device;
    std::string text;
  } const cases[] = {
      {"/dev/qm-no-such-port", "Device unavailable"},
      {"/dev/null", "Not a serial device"},
      {"/", "Is a directory"},
  };
  for (const Case& c : cases) {
    std::string where;
    EXPECT_EQ(fault_text([&] { TtyPort port(real_, c.device); }, &where), c.text) << c.device;
    EXPECT_EQ(where, c.device);
  }
  auto opener = tty_port_opener(real_, slave_path_, "/dev/qm-no-such-port");
  EXPECT_EQ(fault_text([&] { opener(2); }), "Device unavailable");
  EXPECT_NE(opener(1), nullptr);
}

TEST_F(TtyPortTest, SecondOpenWhileHeldFailsUntilClosed) {
  auto first = std::make_unique<TtyPort>(real_, slave_path_);
  std::string where;
  EXPECT_EQ(fault_text([&] { TtyPort second(real_, slave_path_); }, &where),
            "Device held by another program");
  EXPECT_EQ(where, slave_path_);
  first->close();
  first->close();  // harmless
  EXPECT_NO_THROW(TtyPort again(real_, slave_path_));
}

// However the port lets the device go, another program finds it as it was before the port took
// it: not in exclusive use, its own line settings back, and (once the descriptor is closed) not
// locked.
TEST_F(TtyPortTest, EveryWayOutLeavesTheDeviceAsItWasFound) {
  termios found{};
  ASSERT_EQ(tcgetattr(peek_, &found), 0);
  ASSERT_EQ(found.c_lflag & ICANON, static_cast<tcflag_t>(ICANON)) << "a fresh terminal is cooked";

  {
    TtyPort port(real_, slave_path_);
    const Found held = look(found);
    EXPECT_TRUE(held.exclusive && held.locked && !held.settings_as_found);
    port.send(0x55);
    port.close();
    const Found after = look(found);
    EXPECT_FALSE(after.exclusive);
    EXPECT_FALSE(after.locked);
    EXPECT_TRUE(after.settings_as_found);
  }

  // An opening that fails after it has taken exclusive use and changed the settings: seven data
  // bits with parity, which a pseudo-terminal does not take.
  termios seven_even = receiver_line_settings();
  seven_even.c_cflag = (seven_even.c_cflag & ~CSIZE) | CS7 | PARENB;
  EXPECT_EQ(fault_text([&] { TtyPort refused(real_, slave_path_, seven_even); }), "Bad file name");
  const Found after_refusal = look(found);
  EXPECT_FALSE(after_refusal.exclusive);
  EXPECT_FALSE(after_refusal.locked);
  EXPECT_TRUE(after_refusal.settings_as_found);

  // The last resort of a crash: settings and exclusive use (the lock goes with the process).
  {
    TtyPort port(real_, slave_path_);
    release_ports_in_emergency();
    const Found after_emergency = look(found);
    EXPECT_FALSE(after_emergency.exclusive);
    EXPECT_TRUE(after_emergency.settings_as_found);
  }
  EXPECT_FALSE(look(found).locked);
}

// A pseudo-terminal has no low-latency mode: its driver refuses the request, and the port opens,
// exchanges bytes and gives the device back just the same.
TEST_F(TtyPortTest, RefusedLowLatencyModeChangesNothing) {
  serial_struct ss{};
  ASSERT_NE(ioctl(peek_, TIOCGSERIAL, &ss), 0) << "a pseudo-terminal refuses the request";
  termios found{};
  ASSERT_EQ(tcgetattr(peek_, &found), 0);
  {
    TtyPort port(real_, slave_path_);
    EXPECT_FALSE(port.low_latency());
    EXPECT_EQ(port.name(), slave_path_);
    port.send(0x71);
    EXPECT_EQ(peer_reads(1), std::vector<std::uint8_t>{0x71});
    peer_writes({0x42});
    EXPECT_EQ(take(port, 1), std::vector<std::uint8_t>{0x42});
    port.close();
  }
  EXPECT_TRUE(look(found).settings_as_found);
}

// On a real serial port (named by QM_TEST_SERIAL_DEVICE, for a bench machine that has one; the
// port is given back as it was found): the driver's low-latency mode while the port is open, and
// the mode as it was after every way out.
TEST(TtyPortDevice, LowLatencyModeWhileOpenAndAsFoundAfter) {
  const char* device = std::getenv("QM_TEST_SERIAL_DEVICE");
  if (device == nullptr || *device == '\0') GTEST_SKIP() << "QM_TEST_SERIAL_DEVICE not set";
  auto flags = [device] {
    const int fd = ::open(device, O_RDWR | O_NOCTTY | O_NONBLOCK);
    serial_struct ss{};
    const int r = fd >= 0 ? ioctl(fd, TIOCGSERIAL, &ss) : -1;
    if (fd >= 0) ::close(fd);
    return r == 0 ? ss.flags : -1;
  };
  const int found = flags();
  if (found < 0) GTEST_SKIP() << device << ": the driver has no serial settings";
  shell::SteadyClock clock;
  {
    TtyPort port(clock, device);
    EXPECT_TRUE(port.low_latency() || (found & ASYNC_LOW_LATENCY) != 0);
    EXPECT_NE(flags() & ASYNC_LOW_LATENCY, 0);
    port.close();
    EXPECT_EQ(flags(), found);
  }
  {
    TtyPort port(clock, device);
    release_ports_in_emergency();
    EXPECT_EQ(flags(), found);
  }
  EXPECT_EQ(flags(), found);
}

// A pseudo-terminal is one by its device number, whatever its path is called: the virtual
// receiver's host, or a bridge to a real one.
TEST_F(TtyPortTest, APseudoTerminalIsOneByItsDeviceNotItsName) {
  const std::string link = ::testing::TempDir() + "ttyUSB7-" + std::to_string(::getpid());
  ::unlink(link.c_str());
  ASSERT_EQ(::symlink(slave_path_.c_str(), link.c_str()), 0);
  for (const std::string& path : {slave_path_, link}) {
    SCOPED_TRACE(path);
    TtyPort port(virtual_, path);
    EXPECT_EQ(port.kind(), "pseudo-terminal");
  }
  ::unlink(link.c_str());
  const struct {
    unsigned major_number, minor_number;
    bool pseudo_terminal;
  } devices[] = {
      {136, 0, true},  {136, 300, true}, {143, 9, true},  {3, 1, true},
      {2, 1, true},    {5, 2, true},     {4, 64, false},  {188, 0, false},
      {166, 0, false}, {5, 0, false},    {144, 0, false}, {135, 0, false},
  };
  for (const auto& d : devices) {
    EXPECT_EQ(is_pseudo_terminal_device(d.major_number, d.minor_number), d.pseudo_terminal)
        << d.major_number << ":" << d.minor_number;
  }
}

TEST_F(TtyPortTest, ClosedPortIsBadFileNumber) {
  TtyPort port(real_, slave_path_);
  port.close();
  EXPECT_EQ(fault_text([&] { port.send(1); }), "Bad file number");
  EXPECT_EQ(fault_text([&] { port.take_byte(); }), "Bad file number");
}

TEST(LineMarkDecoderTest, UndoesTheDriversMarks) {
  using K = LineMarkDecoder::Kind;
  struct Case {
    std::vector<std::uint8_t> raw;
    std::vector<std::uint8_t> bytes;
    int line_errors;
  } const cases[] = {
      {{0x00, 0x0D, 0x1A, 0x7F}, {0x00, 0x0D, 0x1A, 0x7F}, 0},
      {{0xFF, 0xFF}, {0xFF}, 0},  // a data byte 255
      {{0xFF, 0xFF, 0xFF, 0xFF, 0x41}, {0xFF, 0xFF, 0x41}, 0},
      {{0x41, 0xFF, 0x00, 0x55, 0x42}, {0x41, 0x42}, 1},  // 0x55 with a framing error
      {{0xFF, 0x00, 0x00, 0x43}, {0x43}, 1},              // a break
      {{0xFF, 0x00, 0xFF, 0xFF, 0xFF}, {0xFF}, 1},        // a damaged 255, then a good one
      {{0xFF, 0x41, 0x42}, {0x42}, 1},                    // not a mark the driver makes
  };
  for (const Case& c : cases) {
    LineMarkDecoder d;
    std::vector<std::uint8_t> bytes;
    int errors = 0;
    for (std::uint8_t raw : c.raw) {
      const auto r = d.feed(raw);
      if (r.kind == K::kByte) bytes.push_back(r.byte);
      if (r.kind == K::kLineError) ++errors;
    }
    EXPECT_EQ(bytes, c.bytes);
    EXPECT_EQ(errors, c.line_errors);
  }
}

TEST(ByteRingTest, KeepsOrderAcrossTheWrapAndRefusesWhenFull) {
  ByteRing<3> ring;
  std::vector<std::uint8_t> out;
  for (std::uint8_t b = 0; b < 10; ++b) {
    ASSERT_TRUE(ring.push(b));
    if (b % 2 == 1) {
      out.push_back(ring.pop());
      out.push_back(ring.pop());
    }
  }
  EXPECT_EQ(out, (std::vector<std::uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  for (std::uint8_t b : {1, 2, 3}) ASSERT_TRUE(ring.push(b));
  EXPECT_FALSE(ring.push(4));
  EXPECT_EQ(ring.size(), 3u);
  EXPECT_EQ(ring.pop(), 1);
}

}  // namespace
}  // namespace qm::link

namespace qm::link {
namespace {

// The advice names a group only where joining it would help.
TEST(TtyPortAdvice, TheGroupWhereItGrantsAccessElseTheOwnerAndMode) {
  const struct {
    unsigned mode;
    const char* owner;
    const char* group;
    const char* advice;
  } cases[] = {
      {0660, "root", "dialout",
       "The user tech needs to be in the dialout group to use /dev/ttyS0."},
      {0670, "root", "uucp", "The user tech needs to be in the uucp group to use /dev/ttyS0."},
      {0600, "root", "root",
       "/dev/ttyS0 is root:root with mode 0600, which lets no group in: its owner or the "
       "administrator must give the user tech access."},
      {0640, "root", "dialout",
       "/dev/ttyS0 is root:dialout with mode 0640, which lets no group in: its owner or the "
       "administrator must give the user tech access."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(access_advice("/dev/ttyS0", c.mode, c.owner, c.group, "tech"), c.advice) << c.mode;
  }
}

}  // namespace
}  // namespace qm::link
