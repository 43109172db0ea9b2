// The virtual receiver on a pseudo-terminal: poll loop with line-time deadlines.
#include "sim/pty_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>

#include "shell/fault.h"

namespace qm::sim {

namespace {

constexpr double kNever = std::numeric_limits<double>::infinity();
// Beyond this many bytes waiting for the line the server stops reading, so a client that floods
// the port is held back by the pseudo-terminal's own buffer.
constexpr std::size_t kMaxIncoming = 1024;
// After a hang-up or read error on the near end, wait this long before looking again.
constexpr double kQuietAfterHangup_s = 0.1;
// Input that is not the server's to read at the moment is looked at again after this long.
constexpr double kInputRetry_s = 0.25;
// A wait for an event this far off is cut short and begun again.
constexpr double kLongestWait_ns = 3600e9;

[[noreturn]] void fail(const char* what) {
  throw Fault(kDeviceUnavailable,
              std::string("pseudo-terminal: ") + what + ": " + std::strerror(errno));
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

PtyServer::PtyServer(Receiver& receiver, LineOptions line) : receiver_(receiver), line_(line) {
  try {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) fail("posix_openpt");
    if (grantpt(master_) != 0) fail("grantpt");
    if (unlockpt(master_) != 0) fail("unlockpt");
    std::array<char, 128> name{};
    if (ptsname_r(master_, name.data(), name.size()) != 0) fail("ptsname");
    path_ = name.data();

    slave_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) fail("open");
    // Raw bytes both ways: no echo (it would send the answers back as opcodes), no line editing,
    // no translation. A client sets its own settings on the same terminal.
    termios tio{};
    if (tcgetattr(slave_, &tio) != 0) fail("tcgetattr");
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, B1200);
    cfsetospeed(&tio, B1200);
    if (tcsetattr(slave_, TCSANOW, &tio) != 0) fail("tcsetattr");
    if (tcgetattr(slave_, &settings_) != 0) fail("tcgetattr");
    // The server's own opening came before the watch, so only the others' are counted. Without
    // inotify the terminal is simply never put back, as before.
    notices_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (notices_ >= 0 && inotify_add_watch(notices_, path_.c_str(),
                                           IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
      close_fd(notices_);
    }

    int flags = fcntl(master_, F_GETFL);
    if (flags < 0 || fcntl(master_, F_SETFL, flags | O_NONBLOCK) != 0) fail("fcntl");

    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) fail("pipe");
    stop_read_ = pipe_fds[0];
    stop_write_ = pipe_fds[1];
  } catch (...) {
    close_fd(notices_);
    close_fd(master_);
    close_fd(slave_);
    throw;
  }
  // The line's byte times are a few milliseconds; the kernel's default slack of 50 us on every
  // timed wait would add to each of them.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  double now = clock_.now_s();
  in_free_s_ = out_free_s_ = now;
  noise_ = LineNoise(line_.noise_rate_per_s, line_.noise_seed, now);
}

PtyServer::~PtyServer() {
  close_fd(notices_);
  close_fd(stop_read_);
  close_fd(stop_write_);
  close_fd(slave_);
  close_fd(master_);
}

void PtyServer::set_trace(link::Trace* trace) {
  trace_ = trace;
  if (trace_) trace_->event("open " + path_ + " (virtual receiver)");
}

void PtyServer::request_stop() {
  char b = 1;
  // A full pipe already holds a stop request.
  [[maybe_unused]] ssize_t n = ::write(stop_write_, &b, 1);
}

// Opcodes whose last bit has arrived go to the receiver; its answer leaves when the return line
// is free and is written when it would have fully arrived at the far end.
void PtyServer::act(double now_s) {
  while (!incoming_.empty() && incoming_.front().arrival_s <= now_s) {
    Incoming in = incoming_.front();
    incoming_.pop_front();
    if (trace_) trace_->byte(link::kToReceiver, in.byte);
    if (watch_ && receiver_.powered()) watch_(in.byte, in.arrival_s);
    if (std::optional<std::uint8_t> answer = receiver_.take(in.byte)) {
      out_free_s_ = std::max(in.arrival_s, out_free_s_) + kByteTime_s;
      outgoing_.emplace(out_free_s_, Outgoing{*answer, false});
    }
  }
  while (noise_.next_s() <= now_s) {
    double at_s = noise_.next_s();
    outgoing_.emplace(at_s, Outgoing{noise_.take(), true});
  }
  while (!outgoing_.empty() && outgoing_.begin()->first <= now_s) {
    const Outgoing out = outgoing_.begin()->second;
    outgoing_.erase(outgoing_.begin());
    // With nobody reading, the terminal's buffer fills up and later bytes are lost, as on a line.
    [[maybe_unused]] ssize_t n = ::write(master_, &out.byte, 1);
    if (trace_) trace_->byte(link::kFromReceiver, out.byte, out.noise ? "noise" : "");
  }
}

void PtyServer::read_client(double now_s) {
  std::array<std::uint8_t, 256> buf{};
  std::size_t room = kMaxIncoming - std::min(kMaxIncoming, incoming_.size());
  ssize_t n = ::read(master_, buf.data(), std::min(room, buf.size()));
  if (n < 0) {
    if (errno == EAGAIN || errno == EINTR) return;
    master_quiet_until_s_ = now_s + kQuietAfterHangup_s;
    return;
  }
  for (ssize_t i = 0; i < n; ++i) {
    in_free_s_ = std::max(now_s, in_free_s_) + kByteTime_s;
    incoming_.push_back({buf[static_cast<std::size_t>(i)], in_free_s_});
  }
}

namespace {

// Whether a program left something on the terminal that the next one would find: TIOCEXCL
// (which keeps every other user out) or settings other than the server's.
bool left_changed(int slave, const termios& settings) {
  int exclusive = 0;
  if (ioctl(slave, TIOCGEXCL, &exclusive) == 0 && exclusive != 0) return true;
  termios now{};
  if (tcgetattr(slave, &now) != 0) return false;
  return now.c_iflag != settings.c_iflag || now.c_oflag != settings.c_oflag ||
         now.c_cflag != settings.c_cflag || now.c_lflag != settings.c_lflag ||
         now.c_cc[VMIN] != settings.c_cc[VMIN] || now.c_cc[VTIME] != settings.c_cc[VTIME] ||
         cfgetispeed(&now) != cfgetispeed(&settings) || cfgetospeed(&now) != cfgetospeed(&settings);
}

}  // namespace

// A close of the far end (however its program ended: the kernel closes a killed program's
// descriptors) may have been the last but the server's own. Only the master can tell, by its
// hang-up once no far end is open, so the server lets its own go for that look.
void PtyServer::read_notices() {
  alignas(inotify_event) char buf[4096];
  bool closed = false;
  // The server's own closing and opening again come back as events: those up to its own open
  // are passed over.
  bool passing_own = false;
  for (;;) {
    const ssize_t n = ::read(notices_, buf, sizeof buf);
    if (n > 0) {
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        if (passing_own) {
          if (e->mask & IN_OPEN) passing_own = false;
          continue;
        }
        if (e->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) closed = true;
      }
      continue;
    }
    if (!closed || passing_own || slave_ < 0 || !left_changed(slave_, settings_)) return;
    closed = false;
    passing_own = true;
    if (last_one_gone()) put_back();
  }
}

// Lets the server's own far end go (clearing TIOCEXCL first, or it could not open it again) and
// looks at the master: a hang-up means nobody else has the far end open. A program still there
// gets its TIOCEXCL back.
bool PtyServer::last_one_gone() {
  int exclusive = 0;
  ioctl(slave_, TIOCGEXCL, &exclusive);
  if (exclusive) ioctl(slave_, TIOCNXCL);
  close_fd(slave_);
  pollfd p{master_, 0, 0};
  const bool gone = ::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP);
  slave_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_ >= 0 && exclusive && !gone) ioctl(slave_, TIOCEXCL);
  return gone && slave_ >= 0;
}

// The next program finds the terminal as the server set it up, with nothing of the last one's
// exchange left queued either way.
void PtyServer::put_back() {
  tcsetattr(slave_, TCSANOW, &settings_);
  tcflush(slave_, TCIOFLUSH);
  if (trace_) trace_->event("put back " + path_ + " (its program went away)");
  if (put_back_watch_) put_back_watch_();
}

double PtyServer::next_event_s() const {
  double next = noise_.next_s();
  if (!incoming_.empty()) next = std::min(next, incoming_.front().arrival_s);
  if (!outgoing_.empty()) next = std::min(next, outgoing_.begin()->first);
  return next;
}

void PtyServer::serve(int input_fd, const std::function<Input()>& on_input,
                      const std::function<double(double)>& on_wait) {
  double input_quiet_until_s = 0.0;
  std::vector<pollfd> fds(4 + also_.size());
  // A stop requested before serve() makes it return at once.
  for (;;) {
    double now = clock_.now_s();
    act(now);

    bool watch_master = incoming_.size() < kMaxIncoming && now >= master_quiet_until_s_;
    const bool watch_input = on_input && input_fd >= 0 && now >= input_quiet_until_s;
    double next = next_event_s();
    if (!watch_master && now < master_quiet_until_s_) next = std::min(next, master_quiet_until_s_);
    if (on_wait) next = std::min(next, on_wait(now));
    if (on_input && input_fd >= 0 && !watch_input) next = std::min(next, input_quiet_until_s);
    // A time-out to the nanosecond: one rounded up to whole milliseconds would make every
    // opcode's arrival and every answer up to 1 ms late, which no 1200 bit/s line is.
    timespec timeout{};
    const timespec* timeout_at = nullptr;
    if (next < kNever) {
      const double ns = std::clamp(std::ceil((next - now) * 1e9), 0.0, kLongestWait_ns);
      timeout.tv_sec = static_cast<time_t>(ns / 1e9);
      timeout.tv_nsec = static_cast<long>(ns - static_cast<double>(timeout.tv_sec) * 1e9);
      if (timeout.tv_nsec > 999'999'999L) timeout.tv_nsec = 999'999'999L;
      timeout_at = &timeout;
    }

    fds[0] = {stop_read_, POLLIN, 0};
    fds[1] = {watch_master ? master_ : -1, POLLIN, 0};
    fds[2] = {watch_input ? input_fd : -1, POLLIN, 0};
    fds[3] = {notices_, POLLIN, 0};
    for (std::size_t i = 0; i < also_.size(); ++i) fds[4 + i] = {also_[i].fd, POLLIN, 0};
    int r = ::ppoll(fds.data(), fds.size(), timeout_at, nullptr);
    if (r < 0) {
      if (errno == EINTR) continue;
      const std::string what = std::string("poll: ") + std::strerror(errno);
      if (trace_) trace_->event("fault " + std::string(kDeviceIoError) + " (" + what + ")");
      throw Fault(kDeviceIoError, what);
    }
    if (fds[0].revents) {
      char b;
      while (::read(stop_read_, &b, 1) > 0) {
      }
      if (trace_) trace_->event("close " + path_);
      return;
    }
    now = clock_.now_s();
    if (fds[1].revents & POLLIN) {
      read_client(now);
    } else if (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) {
      master_quiet_until_s_ = now + kQuietAfterHangup_s;
    }
    if (fds[2].revents) {
      const Input outcome = on_input();
      if (outcome == Input::kEnded) input_fd = -1;
      if (outcome == Input::kNotNow) input_quiet_until_s = now + kInputRetry_s;
    }
    if (fds[3].revents) read_notices();
    for (std::size_t i = 0; i < also_.size(); ++i) {
      if (fds[4 + i].revents) also_[i].on_readable();
    }
  }
}

}  // namespace qm::sim
