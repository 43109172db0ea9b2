// The receiver's serial device: opening, line settings, the receive ring, pacing and closing.
#include "link/tty_port.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#ifdef __linux__
#include <linux/serial.h>
#endif

#include "shell/end_signal.h"
#include "shell/fault.h"

namespace qm::link {

namespace {

std::string error_text(int err) {
  return std::strerror(err);
}

// The driver's low-latency mode: a USB adapter then hands on each received byte at once instead
// of holding it for its latency timer (up to 16 ms, which would halve the live reading rate).
// Only drivers that keep serial settings have it; the others (pseudo-terminals, many on-board
// ports) refuse the request, and the line works as well without it. Returns whether the mode was
// switched on here, and so must be switched off again when the device is given back.
bool low_latency_on(int fd) {
#if defined(TIOCGSERIAL) && defined(ASYNC_LOW_LATENCY)
  serial_struct ss{};
  if (ioctl(fd, TIOCGSERIAL, &ss) != 0 || (ss.flags & ASYNC_LOW_LATENCY) != 0) return false;
  ss.flags |= ASYNC_LOW_LATENCY;
  return ioctl(fd, TIOCSSERIAL, &ss) == 0;
#else
  (void)fd;
  return false;
#endif
}

// Only plain system calls: the last resort of a crash runs this too.
void low_latency_off(int fd) {
#if defined(TIOCGSERIAL) && defined(ASYNC_LOW_LATENCY)
  serial_struct ss{};
  if (ioctl(fd, TIOCGSERIAL, &ss) != 0) return;
  ss.flags &= ~ASYNC_LOW_LATENCY;
  ioctl(fd, TIOCSSERIAL, &ss);
#else
  (void)fd;
#endif
}

// Leaves a device as it was found: its own line settings back (when they were changed), the
// driver's latency as it was, exclusive use cleared, the lock released, the descriptor closed.
void give_back(int fd, bool exclusive, const termios* found, bool low_latency_set) {
  if (found != nullptr) tcsetattr(fd, TCSANOW, found);
  if (low_latency_set) low_latency_off(fd);
  if (exclusive) ioctl(fd, TIOCNXCL);
  flock(fd, LOCK_UN);
  ::close(fd);
}

// A device being opened: whatever the opening has done to it so far is undone when the opening
// fails, unless the port has taken the descriptor over.
class OpeningGuard {
 public:
  explicit OpeningGuard(int fd) : fd_(fd) {}
  ~OpeningGuard() {
    if (fd_ >= 0) give_back(fd_, exclusive_, settings_changed_ ? &found_ : nullptr, false);
  }
  OpeningGuard(const OpeningGuard&) = delete;
  OpeningGuard& operator=(const OpeningGuard&) = delete;
  int get() const { return fd_; }
  void made_exclusive() { exclusive_ = true; }
  // From here on the device's settings, as they were found, must be put back.
  void settings_changing(const termios& found) {
    found_ = found;
    settings_changed_ = true;
  }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
  bool exclusive_ = false;
  bool settings_changed_ = false;
  termios found_{};
};

// The devices held open, for the last resort of a crash or of a second end signal: a signal
// handler can only reach what is kept here. A slot is in use while its fd is not -1; its settings
// are written before the fd.
struct EmergencySlot {
  volatile sig_atomic_t fd = -1;
  termios found{};
  volatile sig_atomic_t low_latency_set = 0;
};
std::array<EmergencySlot, 4> g_emergency;

// The slot now holding the device, or -1 when all are taken.
int hold_for_emergency(int fd, const termios& found, bool low_latency_set) {
  for (std::size_t i = 0; i < g_emergency.size(); ++i) {
    EmergencySlot& slot = g_emergency[i];
    if (slot.fd >= 0) continue;
    slot.found = found;
    slot.low_latency_set = low_latency_set ? 1 : 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    slot.fd = fd;
    return static_cast<int>(i);
  }
  return -1;
}

// What the stat of a device says of who may use it, for the advice.
std::string device_access_advice(const std::string& device) {
  struct stat st {};
  if (stat(device.c_str(), &st) != 0) return {};
  const passwd* owner = getpwuid(st.st_uid);
  const struct group* g = getgrgid(st.st_gid);
  const passwd* pw = getpwuid(geteuid());
  return access_advice(device, st.st_mode & 07777,
                       owner != nullptr ? owner->pw_name : std::to_string(st.st_uid),
                       g != nullptr ? g->gr_name : std::to_string(st.st_gid),
                       pw != nullptr ? pw->pw_name : std::to_string(geteuid()));
}

// The program's controlling terminal (by whatever name it was given, /dev/tty included), or the
// terminal of its standard input, output or error.
bool is_own_terminal(int fd) {
  pid_t sid = 0;
  if (ioctl(fd, TIOCGSID, &sid) == 0 && sid == getsid(0)) return true;
  struct stat dev {};
  if (fstat(fd, &dev) != 0) return false;
  for (const int std_fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    struct stat st {};
    if (fstat(std_fd, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == dev.st_rdev) return true;
  }
  return false;
}

Fault open_fault(int err, const std::string& device) {
  switch (err) {
    case ENOENT:
    case ENXIO:
    case ENODEV:
      return Fault(kDeviceUnavailable, device);
    case EBUSY:  // another program set exclusive use
      return Fault(kPortHeld, device);
    case EACCES:
    case EPERM:
      return Fault(error_text(err), device, device_access_advice(device));
    default:
      return Fault(error_text(err), device);
  }
}

// Pseudo-terminals (the virtual receiver's host, test peers, bridges) have no modem lines.
bool is_pseudo_terminal(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  return is_pseudo_terminal_device(major(st.st_rdev), minor(st.st_rdev));
}

}  // namespace

// 1200 bit/s both ways, 8 data bits, no parity, 1 stop bit, modem lines ignored, no flow control
// by lines or characters, no translation of any byte, no echo. Line errors are marked in-band.
// A read takes what is there and never waits (the descriptor is non-blocking, VMIN 1 makes an
// empty read EAGAIN rather than 0, so 0 means hang-up).
std::string access_advice(const std::string& device, unsigned mode, const std::string& owner,
                          const std::string& group, const std::string& user) {
  if ((mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP)) {
    return "The user " + user + " needs to be in the " + group + " group to use " + device + ".";
  }
  char octal[8];
  std::snprintf(octal, sizeof octal, "%04o", mode & 07777);
  return device + " is " + owner + ":" + group + " with mode " + octal +
         ", which lets no group in: its owner or the administrator must give the user " + user +
         " access.";
}

termios receiver_line_settings() {
  termios t{};
  cfmakeraw(&t);
  t.c_iflag = INPCK | PARMRK;
  t.c_oflag = 0;
  t.c_cflag = CS8 | CLOCAL | CREAD;
  t.c_lflag = 0;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  cfsetispeed(&t, B1200);
  cfsetospeed(&t, B1200);
  return t;
}

namespace {

bool settings_taken(const termios& want, const termios& got) {
  constexpr tcflag_t kCflagBits = CSIZE | PARENB | CSTOPB | CLOCAL | CREAD
#ifdef CRTSCTS
                                  | CRTSCTS
#endif
      ;
  constexpr tcflag_t kIflagBits = IXON | IXOFF | IXANY | INPCK | PARMRK | ISTRIP | INLCR | IGNCR |
                                  ICRNL | IGNPAR | IGNBRK | BRKINT;
  return cfgetispeed(&got) == cfgetispeed(&want) && cfgetospeed(&got) == cfgetospeed(&want) &&
         (got.c_cflag & kCflagBits) == (want.c_cflag & kCflagBits) &&
         (got.c_iflag & kIflagBits) == (want.c_iflag & kIflagBits) &&
         (got.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)) == 0 && (got.c_oflag & OPOST) == 0;
}

}  // namespace

LineMarkDecoder::Result LineMarkDecoder::feed(std::uint8_t raw) {
  switch (step_) {
    case Step::kData:
      if (raw == 0xFF) {
        step_ = Step::kAfterMark;
        return {};
      }
      return {Kind::kByte, raw};
    case Step::kAfterMark:
      if (raw == 0xFF) {
        step_ = Step::kData;
        return {Kind::kByte, 0xFF};
      }
      if (raw == 0x00) {
        step_ = Step::kAfterMarkZero;
        return {};
      }
      step_ = Step::kData;
      return {Kind::kLineError, 0};
    case Step::kAfterMarkZero:
      step_ = Step::kData;
      return {Kind::kLineError, 0};  // the damaged byte (or the break's 0) is not data
  }
  return {};
}

bool is_pseudo_terminal_device(unsigned major_number, unsigned minor_number) {
  constexpr unsigned kLegacyMaster = 2, kLegacySlave = 3;
  constexpr unsigned kUnix98SlaveFirst = 136, kUnix98SlaveLast = 143;
  constexpr unsigned kTtyAux = 5, kPtmxMinor = 2;
  return major_number == kLegacyMaster || major_number == kLegacySlave ||
         (major_number >= kUnix98SlaveFirst && major_number <= kUnix98SlaveLast) ||
         (major_number == kTtyAux && minor_number == kPtmxMinor);
}

void release_ports_in_emergency() {
  for (EmergencySlot& slot : g_emergency) {
    const int fd = slot.fd;
    if (fd < 0) continue;
    tcsetattr(fd, TCSANOW, &slot.found);
    if (slot.low_latency_set) low_latency_off(fd);
    ioctl(fd, TIOCNXCL);  // a plain system call, like tcsetattr itself
  }
}

TtyPort::TtyPort(shell::Clock& clock, std::string device)
    : TtyPort(clock, std::move(device), receiver_line_settings()) {}

TtyPort::TtyPort(shell::Clock& clock, std::string device, const termios& want)
    : clock_(clock), device_(std::move(device)) {
  OpeningGuard fd(::open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) throw open_fault(errno, device_);
  if (!isatty(fd.get())) throw Fault(kNotSerialDevice, device_);
  // Before anything is set on it: the keyboard's Ctrl-C and the screen live there.
  if (is_own_terminal(fd.get())) throw Fault(kOwnTerminal, device_);

  // The lock keeps out programs that honour locks; exclusive mode keeps out every other open()
  // but the superuser's.
  if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (err == EWOULDBLOCK) throw Fault(kPortHeld, device_);
    throw Fault(error_text(err), device_);
  }
  if (ioctl(fd.get(), TIOCEXCL) != 0) throw Fault(error_text(errno), device_);
  fd.made_exclusive();

  if (tcgetattr(fd.get(), &saved_) != 0) {
    throw Fault(kBadFileName, device_ + ": reading settings: " + error_text(errno));
  }
  fd.settings_changing(saved_);
  if (tcsetattr(fd.get(), TCSANOW, &want) != 0) {
    throw Fault(kBadFileName, device_ + ": 1200,n,8,1: " + error_text(errno));
  }
  termios got{};
  if (tcgetattr(fd.get(), &got) != 0 || !settings_taken(want, got)) {
    throw Fault(kBadFileName, device_ + ": 1200,n,8,1 not taken");
  }

  // DTR on, RTS off. A real port must take it; a pseudo-terminal has no such lines.
  int dtr = TIOCM_DTR;
  int rts = TIOCM_RTS;
  if (ioctl(fd.get(), TIOCMBIS, &dtr) != 0 || ioctl(fd.get(), TIOCMBIC, &rts) != 0) {
    const int err = errno;
    if (!((err == ENOTTY || err == EINVAL) && is_pseudo_terminal(fd.get()))) {
      throw Fault(kBadFileName, device_ + ": DTR on, RTS off: " + error_text(err));
    }
  }

  tcflush(fd.get(), TCIOFLUSH);  // the receive queue starts empty

#ifdef TIOCGICOUNT
  serial_icounter_struct ic{};
  if (ioctl(fd.get(), TIOCGICOUNT, &ic) == 0) {
    has_counters_ = true;
    overruns_ = ic.overrun;
    buf_overruns_ = ic.buf_overrun;
  }
#endif
  // Nothing below can fail, so the mode needs no undoing by the opening's guard.
  low_latency_set_ = low_latency_on(fd.get());
  // A pseudo-terminal's driver keeps no output queue of its own: its count is always 0.
  pseudo_terminal_ = is_pseudo_terminal(fd.get());
  driver_counts_output_ = !pseudo_terminal_;
  line_free_at_s_ = clock_.now_s();
  emergency_slot_ = hold_for_emergency(fd.get(), saved_, low_latency_set_);
  fd_ = fd.release();
}

TtyPort::~TtyPort() {
  close();
}

void TtyPort::check_open() const {
  if (fd_ < 0) throw Fault(kBadFileNumber, device_ + ": closed");
}

void TtyPort::device_gone(const std::string& what) {
  if (!gone_) {
    gone_ = true;
    gone_what_ = what;
  }
  throw Fault(kDeviceIoError, device_ + ": " + gone_what_);
}

// Overruns are not marked in the byte stream, so the driver's counters tell of them.
void TtyPort::read_error_counters() {
#ifdef TIOCGICOUNT
  if (!has_counters_) return;
  serial_icounter_struct ic{};
  if (ioctl(fd_, TIOCGICOUNT, &ic) != 0) return;
  if (ic.overrun != overruns_ && pending_ == Pending::kNone) pending_ = Pending::kLineError;
  if (ic.buf_overrun != buf_overruns_ && pending_ == Pending::kNone) pending_ = Pending::kOverflow;
  overruns_ = ic.overrun;
  buf_overruns_ = ic.buf_overrun;
#endif
}

void TtyPort::pull() {
  if (fd_ < 0 || gone_) return;
  std::uint8_t raw[256];
  // Bounded, so a peer that never stops writing cannot hold the program here.
  for (int round = 0; round < 64; ++round) {
    const ssize_t n = ::read(fd_, raw, sizeof raw);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      gone_ = true;
      gone_what_ = "read: " + error_text(errno);
      return;
    }
    if (n == 0) {
      gone_ = true;
      gone_what_ = "hang-up";
      return;
    }
    for (ssize_t i = 0; i < n; ++i) {
      const LineMarkDecoder::Result r = decoder_.feed(raw[i]);
      if (r.kind == LineMarkDecoder::Kind::kByte) {
        if (!ring_.push(r.byte) && pending_ == Pending::kNone) pending_ = Pending::kOverflow;
      } else if (r.kind == LineMarkDecoder::Kind::kLineError && pending_ == Pending::kNone) {
        pending_ = Pending::kLineError;
      }
    }
    if (static_cast<std::size_t>(n) < sizeof raw) break;
  }
  read_error_counters();
}

bool TtyPort::byte_waiting() {
  check_open();
  pull();
  return ready();
}

std::uint8_t TtyPort::take_byte() {
  check_open();
  pull();
  const Pending pending = std::exchange(pending_, Pending::kNone);
  if (pending == Pending::kOverflow) throw Fault(kBufferOverflow, device_);
  if (pending == Pending::kLineError) throw Fault(kDeviceIoError, device_ + ": line error");
  if (!ring_.empty()) return ring_.pop();
  if (gone_) device_gone(gone_what_);
  throw Fault(kDeviceIoError, device_ + ": take with nothing received");
}

bool TtyPort::wait_byte(double deadline_s) {
  check_open();
  for (;;) {
    pull();
    if (ready()) return true;
    // Bytes that came before the device went are still delivered; then every wait is the fault.
    if (gone_) device_gone(gone_what_);
    const double now_s = clock_.now_s();
    if (now_s >= deadline_s) return false;
    // The kernel lets a poll overshoot by a thousandth of its time-out (2 ms of a 2 s reply
    // wait), so a long wait first aims a little short and then polls the rest.
    const double remaining_s = deadline_s - now_s;
    const double wait_s = remaining_s > 0.01 ? remaining_s - remaining_s / 500 : remaining_s;
    pollfd p{fd_, POLLIN, 0};
    const int r = shell::poll_or_end(&p, 1, wait_s);
    if (r < 0) {
      if (errno == EINTR) continue;
      gone_ = true;
      gone_what_ = "poll: " + error_text(errno);
      continue;
    }
    if (r == 0) {
      // The line was quiet for wait_s; a clock that did not see that time pass catches up.
      clock_.sleep_until(wait_s < remaining_s ? now_s + wait_s : deadline_s);
      continue;
    }
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
      pull();
      if (!gone_) {
        gone_ = true;
        gone_what_ = "hang-up";
      }
      continue;
    }
  }
}

void TtyPort::send(std::uint8_t byte) {
  check_open();
  if (gone_) device_gone(gone_what_);

  // Hand over only while fewer than 2 bytes are still on their way.
  const double ahead_s = (kTransmitQueueBytes - 1) * kByteTime_s;
  if (line_free_at_s_ - clock_.now_s() > ahead_s) clock_.sleep_until(line_free_at_s_ - ahead_s);
  // The driver's own queue is the truth on a real port (an adapter may run late); where the driver
  // keeps none, asking would cost a system call a byte for nothing.
  const double stall_at_s = clock_.now_s() + kTransmitGiveUp_s;
  int queued = 0;
  while (driver_counts_output_ && ioctl(fd_, TIOCOUTQ, &queued) == 0 &&
         queued >= kTransmitQueueBytes) {
    if (clock_.now_s() >= stall_at_s) device_gone("transmitter stopped");
    clock_.pause(kByteTime_s);
  }

  for (;;) {
    const ssize_t n = ::write(fd_, &byte, 1);
    if (n == 1) break;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd_, POLLOUT, 0};
      const int r = shell::poll_or_end(&p, 1, kTransmitGiveUp_s);
      if (r == 0) device_gone("transmitter stopped");
      if (r > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) device_gone("hang-up");
      continue;
    }
    device_gone("write: " + error_text(n < 0 ? errno : EIO));
  }
  line_free_at_s_ = std::max(line_free_at_s_, clock_.now_s()) + kByteTime_s;
}

// Lets the queued bytes leave the line, but never waits longer than kTransmitGiveUp_s; what is
// left after that is thrown away, so a dead device cannot hold up the program's end.
void TtyPort::drain_output() {
  const double give_up_s = clock_.now_s() + kTransmitGiveUp_s;
  clock_.sleep_until(std::min(line_free_at_s_, give_up_s));
  int queued = 0;
  while (ioctl(fd_, TIOCOUTQ, &queued) == 0 && queued > 0 && clock_.now_s() < give_up_s) {
    clock_.pause(kByteTime_s);
  }
  if (queued > 0 || clock_.now_s() < line_free_at_s_) tcflush(fd_, TCOFLUSH);
}

// The device is given back even when the wait for the last bytes ends early (by an end signal);
// what had not left by then is thrown away, not sent at the device's own speed.
void TtyPort::close() {
  if (fd_ < 0) return;
  struct GiveBack {
    TtyPort& port;
    bool drained = false;
    ~GiveBack() {
      if (!drained && !port.gone_) tcflush(port.fd_, TCOFLUSH);
      if (port.emergency_slot_ >= 0) g_emergency[port.emergency_slot_].fd = -1;
      port.emergency_slot_ = -1;
      give_back(std::exchange(port.fd_, -1), true, port.gone_ ? nullptr : &port.saved_,
                port.low_latency_set_ && !port.gone_);
      port.ring_.clear();
    }
  } give_back_on_the_way_out{*this};
  if (!gone_) drain_output();
  give_back_on_the_way_out.drained = true;
}

std::string TtyPort::name() const {
  return low_latency_set_ ? device_ + " (low-latency mode)" : device_;
}

std::string TtyPort::kind() const {
  return pseudo_terminal_ ? "pseudo-terminal" : "serial port";
}

PortOpener tty_port_opener(shell::Clock& clock, std::string com1_device, std::string com2_device) {
  return [&clock, com1 = std::move(com1_device),
          com2 = std::move(com2_device)](int port_number) -> std::unique_ptr<Port> {
    if (port_number == 1) return std::make_unique<TtyPort>(clock, com1);
    if (port_number == 2) return std::make_unique<TtyPort>(clock, com2);
    throw Fault(kDeviceUnavailable, "port " + std::to_string(port_number));
  };
}

}  // namespace qm::link
