// The journeys' harness: pseudo-terminals, the terminal emulator, child processes with deadlines.
#include "tests/e2e/vterm_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>

#include "shell/utf8.h"

// Runs real programs under test control and reads back what they show, say and leave behind. A
// program is forked with its argument and environment arrays already built, and a Child owns its
// process from then on. TermSession drains the pseudo-terminal's master into libvterm, returns the
// emulator's replies to the program and tests a condition on the screen after each drain. SimHost
// talks to its process over three pipes, while ScriptedReceiver answers from a thread of its own.
// Their timed waits share one pattern: look at the state, check a Deadline, then sleep in poll for
// no longer than the time left.
extern char** environ;

namespace qm::e2e {

namespace {

std::string os_error(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// Reads errno, so it has to be called before another call can change it.
[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(os_error(what));
}

// Built on the steady clock, so setting the system's time neither shortens nor lengthens a wait.
// One object covers a whole operation, however many polls it takes.
class Deadline {
 public:
  explicit Deadline(double timeout_s)
      : at_(std::chrono::steady_clock::now() +
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(timeout_s))) {}
  bool passed() const { return std::chrono::steady_clock::now() >= at_; }
  // Whole milliseconds left, rounded up so that a wait never ends before the deadline.
  int ms_left() const {
    const auto left = at_ - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return 0;
    const double ms = std::chrono::duration<double, std::milli>(left).count();
    // With 0.3 ms left this gives 1, where truncation would give 0 and make the caller's loop
    // spin. The cap of 1e9 keeps the conversion within an int, which is what poll takes.
    return static_cast<int>(std::min(std::ceil(ms), 1e9));
  }

 private:
  std::chrono::steady_clock::time_point at_;
};

// Without process descriptors the end of a child is looked for this often.
constexpr int kEndCheck_ms = 20;

// exit(3) becomes {true, 3} and death by SIGKILL becomes {false, 9}. Anything else keeps the
// defaults {false, -1}.
ExitStatus to_status(int wstatus) {
  if (WIFEXITED(wstatus)) return {true, WEXITSTATUS(wstatus)};
  if (WIFSIGNALED(wstatus)) return {false, WTERMSIG(wstatus)};
  return {};
}

// Writes all the bytes or throws. Short writes advance the pointer and go on; on a non-blocking
// descriptor a full buffer is waited out with poll, and only there is the deadline consulted.
void write_all(int fd, const char* bytes, std::size_t len) {
  const Deadline deadline(kDeadline_s);
  while (len > 0) {
    const ssize_t n = ::write(fd, bytes, len);
    if (n > 0) {
      bytes += n;
      len -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (deadline.passed()) throw std::runtime_error("terminal input not taken in time");
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, deadline.ms_left());
      continue;
    }
    fail("writing to the terminal");
  }
}

// argv and environment as exec wants them, built before fork so the child allocates nothing.
class ExecArgs {
 public:
  // The inherited environment is copied except for names that are set or unset here, then the set
  // entries are appended, so a name that is set does not also keep its inherited value.
  ExecArgs(const std::vector<std::string>& argv, const std::vector<std::string>& env_set,
           const std::vector<std::string>& env_unset)
      : argv_(argv) {
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('='));
      // Accepts both a bare name, as in the unset list, and NAME=value, as in the set list.
      // Including the "=" in the comparison keeps TERM from matching TERMINFO=...: the five
      // characters compared are "TERMI" against "TERM=".
      const auto named = [&name](const std::string& s) {
        return s == name || s.compare(0, name.size() + 1, name + "=") == 0;
      };
      if (std::any_of(env_set.begin(), env_set.end(), named)) continue;
      if (std::any_of(env_unset.begin(), env_unset.end(), named)) continue;
      env_.push_back(entry);
    }
    env_.insert(env_.end(), env_set.begin(), env_set.end());
    // The pointers are taken only once both vectors are complete, because growing a vector moves
    // its strings and would leave earlier pointers dangling. The object must therefore stay in
    // place until exec.
    for (auto& a : argv_) argv_ptrs_.push_back(a.data());
    argv_ptrs_.push_back(nullptr);
    for (auto& e : env_) env_ptrs_.push_back(e.data());
    env_ptrs_.push_back(nullptr);
  }
  [[noreturn]] void exec() const {
    ::execve(argv_ptrs_[0], argv_ptrs_.data(), env_ptrs_.data());
    // _exit skips the exit handlers, static destructors and stdio buffers copied from the test
    // process. A program that could not be started shows up as exit code 127.
    _exit(127);
  }

 private:
  std::vector<std::string> argv_;
  std::vector<std::string> env_;
  std::vector<char*> argv_ptrs_;
  std::vector<char*> env_ptrs_;
};

}  // namespace

const std::string& scratch_data_home() {
  // Made once per run of the journeys and removed with everything in it at the end.
  struct Folder {
    Folder() {
      char name[] = "/tmp/qm4620-journeys-XXXXXX";
      if (::mkdtemp(name) == nullptr) fail("mkdtemp");
      path = name;
    }
    ~Folder() {
      // The overload with an error code reports failure without throwing, which a destructor must
      // not do.
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
    std::string path;
  };
  // Created on the first call and destroyed when the test process exits normally. A forked child
  // leaves by exec or _exit, so it does not run this destructor and delete the folder under the
  // tests still running.
  static const Folder folder;
  return folder.path;
}

// ---------------------------------------------------------------------------------------------
// Child

Child::Child(pid_t pid) : pid_(pid) {
#ifdef SYS_pidfd_open
  // The call gives -1 where the kernel refuses it, and wait() then falls back to short sleeps. The
  // pid cannot have been reused yet, since an ended child keeps it until it is reaped.
  pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#endif
}

Child::~Child() {
  release();
}

// The source is left with pid -1 and no descriptor, so its destructor neither kills the process
// nor closes what now belongs to the new object.
Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::exchange(other.pidfd_, -1)),
      status_(std::exchange(other.status_, std::nullopt)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // The process held so far is killed and reaped first; overwriting its pid would leave nobody
    // to do so.
    release();
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::exchange(other.pidfd_, -1);
    status_ = std::exchange(other.status_, std::nullopt);
  }
  return *this;
}

void Child::release() {
  kill();
  if (pidfd_ >= 0) ::close(pidfd_);
  pidfd_ = -1;
}

// A Child without a process counts as ended, so wait() on it returns at once with an empty status.
bool Child::poll_end() {
  if (!running()) return true;
  int wstatus = 0;
  const pid_t r = ::waitpid(pid_, &wstatus, WNOHANG);
  if (r == pid_) {
    status_ = to_status(wstatus);
    return true;
  }
  // There is no such child left to wait for, for instance because it was reaped elsewhere.
  // Recording an unknown end, {false, -1}, makes running() false, so that waits stop.
  if (r < 0 && errno == ECHILD) {
    status_ = ExitStatus{};
    return true;
  }
  return false;
}

std::optional<ExitStatus> Child::wait(double timeout_s) {
  const Deadline deadline(timeout_s);
  // The child is checked before the deadline, so a timeout of 0 still reports one that has already
  // ended.
  while (!poll_end()) {
    if (deadline.passed()) return std::nullopt;
    if (pidfd_ >= 0) {
      pollfd p{pidfd_, POLLIN, 0};
      ::poll(&p, 1, deadline.ms_left());
    } else {
      ::poll(nullptr, 0, std::min(deadline.ms_left(), kEndCheck_ms));
    }
  }
  return status_;
}

// The guard matters: once reaped, the pid may belong to another process, and kill with pid -1
// would signal every process the user may signal.
void Child::signal(int sig) const {
  if (running()) ::kill(pid_, sig);
}

std::string Child::fault(int sig, int si_code) {
  if (!running()) return "the program has ended";
  if (::ptrace(PTRACE_SEIZE, pid_, nullptr, nullptr) != 0) {
    return std::string("ptrace: ") + std::strerror(errno);
  }
  ::syscall(SYS_tgkill, pid_, pid_, sig);
  // The signal stops the traced thread on its way in; the stop is looked for on the clock.
  const Deadline deadline(kDeadline_s);
  int wstatus = 0;
  pid_t r = 0;
  while ((r = ::waitpid(pid_, &wstatus, WNOHANG | __WALL)) == 0 && !deadline.passed()) {
    ::poll(nullptr, 0, std::min(deadline.ms_left(), kEndCheck_ms));
  }
  if (r == pid_ && !WIFSTOPPED(wstatus)) {
    status_ = to_status(wstatus);
    return "the program ended before the fault";
  }
  if (r != pid_ || WSTOPSIG(wstatus) != sig) {
    ::ptrace(PTRACE_DETACH, pid_, nullptr, nullptr);
    return "the signal never stopped the program";
  }
  siginfo_t info{};
  ::ptrace(PTRACE_GETSIGINFO, pid_, nullptr, &info);
  info.si_code = si_code;
  info.si_addr = nullptr;
  const bool set = ::ptrace(PTRACE_SETSIGINFO, pid_, nullptr, &info) == 0;
  ::ptrace(PTRACE_DETACH, pid_, nullptr, reinterpret_cast<void*>(static_cast<long>(sig)));
  return set ? "" : std::string("PTRACE_SETSIGINFO: ") + std::strerror(errno);
}

void Child::kill() {
  if (!running()) return;
  ::kill(pid_, SIGKILL);
  // This wait has no deadline because SIGKILL cannot be caught or ignored. If the child had
  // already ended by itself, the status collected is that of its own end, not the kill.
  int wstatus = 0;
  while (::waitpid(pid_, &wstatus, 0) < 0 && errno == EINTR) {
  }
  status_ = to_status(wstatus);
}

// ---------------------------------------------------------------------------------------------
// TermSession

struct VtermCallbacks {
  static int settermprop(VTermProp prop, VTermValue* val, void* user) {
    if (prop == VTERM_PROP_ALTSCREEN) static_cast<TermSession*>(user)->altscreen_ = val->boolean;
    if (prop == VTERM_PROP_TITLE && val->string != nullptr) {
      static_cast<TermSession*>(user)->title_ = val->string;
    }
    return 1;
  }
  static int bell(void* user) {
    ++static_cast<TermSession*>(user)->bells_;
    return 1;
  }
  static constexpr VTermScreenCallbacks kCallbacks = {
      nullptr, nullptr, nullptr, settermprop, bell, nullptr, nullptr, nullptr,
  };
};

TermSession::TermSession(const std::vector<std::string>& argv, int rows, int cols) {
  if (argv.empty()) throw std::invalid_argument("no program to run");
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0) fail("posix_openpt");
  if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0) fail("unlockpt");
  char name[128];
  if (::ptsname_r(master_, name, sizeof name) != 0) fail("ptsname_r");
  slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_ < 0) fail(std::string("open ") + name);
  set_window(rows, cols);
  if (::tcgetattr(slave_, &initial_mode_) != 0) fail("tcgetattr");
  if (::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK) != 0) fail("O_NONBLOCK");

  vt_ = ::vterm_new(kRows, kCols);
  ::vterm_set_utf8(vt_, 1);
  screen_ = ::vterm_obtain_screen(vt_);
  ::vterm_screen_set_callbacks(screen_, &VtermCallbacks::kCallbacks, this);
  ::vterm_screen_enable_altscreen(screen_, 1);
  ::vterm_screen_reset(screen_, 1);

  // Unless a journey names its own, the service record goes into a scratch folder, never into
  // the user's own records file.
  // The configuration too (a limits file of the machine's user would judge the journeys' jobs).
  const ExecArgs exec_args(argv,
                           {"TERM=xterm-256color", "XDG_DATA_HOME=" + scratch_data_home(),
                            "XDG_CONFIG_HOME=" + scratch_data_home() + "/config"},
                           {"LINES", "COLUMNS", "TERMINFO"});
  const pid_t pid = ::fork();
  if (pid < 0) fail("fork");
  if (pid == 0) {
    // A session of its own with this terminal as its controlling terminal, as a login has.
    ::setsid();
    const int fd = ::open(name, O_RDWR);
    if (fd < 0) _exit(126);
    ::ioctl(fd, TIOCSCTTY, 0);
    ::dup2(fd, 0);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    if (fd > 2) ::close(fd);
    exec_args.exec();
  }
  child_ = Child(pid);
}

void TermSession::set_window(int rows, int cols) {
  const winsize size{static_cast<unsigned short>(rows), static_cast<unsigned short>(cols), 0, 0};
  // On the master side the kernel also sends SIGWINCH to the program.
  if (::ioctl(master_, TIOCSWINSZ, &size) != 0) fail("TIOCSWINSZ");
}

// The program is killed before its terminal is taken away, so it cannot react to a hang-up. The
// Child member's destructor then finds it already reaped.
TermSession::~TermSession() {
  child_.kill();
  if (vt_ != nullptr) ::vterm_free(vt_);
  if (slave_ >= 0) ::close(slave_);
  if (master_ >= 0) ::close(master_);
}

// Waiting output is taken in first, so replies to the program's terminal queries go ahead of the
// new keys. While output is held, the keys are sent without that.
void TermSession::type(std::string_view keys) {
  pump();
  write_all(master_, keys.data(), keys.size());
}

// Programs can ask a terminal questions, such as where the cursor is, and libvterm queues the
// replies. They go back through the master as if typed; without them a program waiting for a reply
// would stall.
void TermSession::answer() {
  char buf[256];
  for (;;) {
    const std::size_t n = ::vterm_output_read(vt_, buf, sizeof buf);
    if (n == 0) break;
    write_all(master_, buf, n);
  }
}

bool TermSession::pump() {
  // Unread output stays in the kernel, which is what eventually blocks the program's writes.
  if (held_) return false;
  char buf[4096];
  bool any = false;
  for (;;) {
    const ssize_t n = ::read(master_, buf, sizeof buf);
    if (n > 0) {
      ::vterm_input_write(vt_, buf, static_cast<std::size_t>(n));
      answer();
      any = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;  // EAGAIN: all taken
  }
  return any;
}

template <typename Pred>
bool TermSession::poll_until(Pred pred, double timeout_s) {
  const Deadline deadline(timeout_s);
  for (;;) {
    pump();
    if (pred()) return true;
    // Checked after pred, so text printed just before the program ended still counts: the round
    // that notices the end goes back to the top, drains the terminal and tests pred once more
    // before giving up.
    if (!child_.running() || deadline.passed()) return false;
    // Output held back is not waited for: it would be there at once, for ever.
    pollfd fds[2] = {{held_ ? -1 : master_, POLLIN, 0}, {child_.end_fd(), POLLIN, 0}};
    // Without a process descriptor nothing wakes poll when the child ends, so each sleep is cut to
    // 20 ms and only the first entry is passed. A negative descriptor in the first entry is
    // ignored by poll.
    const bool has_end_fd = child_.end_fd() >= 0;
    const int ms = has_end_fd ? deadline.ms_left() : std::min(deadline.ms_left(), kEndCheck_ms);
    ::poll(fds, has_end_fd ? 2 : 1, ms);
    child_.poll_end();  // its output is all there once it has ended; the next pump takes it
  }
}

bool TermSession::wait_until(const std::function<bool(const TermSession&)>& pred,
                             double timeout_s) {
  return poll_until([&] { return pred(*this); }, timeout_s);
}

bool TermSession::wait_for(std::string_view text, double timeout_s) {
  return poll_until([&] { return find_row(text) != 0; }, timeout_s);
}

bool TermSession::wait_row(int r, std::string_view text, double timeout_s) {
  return poll_until([&] { return row(r) == text; }, timeout_s);
}

// The end is noticed at the bottom of a round and the predicate turns true only after the next
// pump, so the screen is complete on return. While output is held, that last output is not taken
// in.
std::optional<ExitStatus> TermSession::wait_exit(double timeout_s) {
  if (poll_until([&] { return !child_.running(); }, timeout_s)) return child_.status();
  return std::nullopt;
}

bool TermSession::blocked_writing() const {
  // The system call the program's main thread is in, and its first argument: a write to one of
  // its terminal's descriptors (1 or 2).
  std::ifstream in("/proc/" + std::to_string(child_.pid()) + "/task/" +
                   std::to_string(child_.pid()) + "/syscall");
  // Linux writes the call's number in decimal and its arguments in hexadecimal. On x86-64 a
  // blocked write to standard output begins "1 0x1". For a thread that is running the file holds
  // the word "running", the number fails to parse and the answer is false.
  long number = -1;
  std::string fd;
  if (!(in >> number >> fd)) return false;
  return number == SYS_write && (fd == "0x1" || fd == "0x2");
}

std::string TermSession::row(int r) const {
  std::string out;
  if (r < 1 || r > kRows) return out;
  for (int c = 0; c < kCols; ++c) {
    VTermScreenCell cell{};
    ::vterm_screen_get_cell(screen_, VTermPos{r - 1, c}, &cell);
    if (cell.chars[0] == static_cast<std::uint32_t>(-1)) continue;  // right half of a wide glyph
    if (cell.chars[0] == 0) {
      out += ' ';
      continue;
    }
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) {
      shell::append_utf8(out, static_cast<char32_t>(cell.chars[i]));
    }
  }
  out.erase(out.find_last_not_of(' ') + 1);
  return out;
}

// Rows are searched one at a time, so text that wraps onto the next row is not found.
int TermSession::find_row(std::string_view text) const {
  for (int r = 1; r <= kRows; ++r) {
    if (row(r).find(text) != std::string::npos) return r;
  }
  return 0;
}

std::string TermSession::dump() const {
  std::string out = "screen (cursor at row " + std::to_string(cursor_row()) + ", column " +
                    std::to_string(cursor_col()) + (altscreen_ ? ", alternate screen" : "") +
                    "):\n";
  for (int r = 1; r <= kRows; ++r) {
    const std::string n = std::to_string(r);
    // Pads the number to two places, " 9|" and "25|". The min keeps the unsigned subtraction from
    // wrapping.
    out += std::string(2 - std::min<std::size_t>(2, n.size()), ' ') + n + "|" + row(r) + "\n";
  }
  return out;
}

int TermSession::cursor_row() const {
  VTermPos pos{};
  ::vterm_state_get_cursorpos(::vterm_obtain_state(vt_), &pos);
  return pos.row + 1;
}

int TermSession::cursor_col() const {
  VTermPos pos{};
  ::vterm_state_get_cursorpos(::vterm_obtain_state(vt_), &pos);
  return pos.col + 1;
}

termios TermSession::mode() const {
  termios t{};
  if (::tcgetattr(slave_, &t) != 0) fail("tcgetattr");
  return t;
}

// Names the flags that differ and the state found, not the one wanted: if echo and line editing
// should be on but are off, the result is "ECHO off ICANON off".
std::string mode_difference(const termios& want, const termios& got) {
  struct Bit {
    tcflag_t termios::*field;
    tcflag_t bit;
    const char* name;
  };
  static constexpr Bit kBits[] = {
      {&termios::c_lflag, ECHO, "ECHO"},   {&termios::c_lflag, ICANON, "ICANON"},
      {&termios::c_lflag, ISIG, "ISIG"},   {&termios::c_lflag, IEXTEN, "IEXTEN"},
      {&termios::c_lflag, ECHOE, "ECHOE"}, {&termios::c_iflag, ICRNL, "ICRNL"},
      {&termios::c_iflag, IXON, "IXON"},   {&termios::c_oflag, OPOST, "OPOST"},
      {&termios::c_oflag, ONLCR, "ONLCR"},
  };
  std::string out;
  for (const Bit& b : kBits) {
    const bool w = (want.*b.field & b.bit) != 0;
    const bool g = (got.*b.field & b.bit) != 0;
    if (w != g) out += std::string(out.empty() ? "" : " ") + b.name + (g ? " on" : " off");
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// SimHost

bool LineReader::read_line(std::string& line, double timeout_s) {
  const Deadline deadline(timeout_s);
  for (;;) {
    // One read may bring several lines; the rest stay buffered for later calls. A line whose end
    // has not arrived stays there too, and is not handed out even when the writer goes.
    const std::size_t end = buffer_.find('\n');
    if (end != std::string::npos) {
      line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return true;
    }
    if (fd_ < 0 || deadline.passed()) return false;
    pollfd p{fd_, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the top, where the deadline decides.
    if (::poll(&p, 1, deadline.ms_left()) <= 0) continue;
    char buf[512];
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // the writer has gone
    buffer_.append(buf, static_cast<std::size_t>(n));
  }
}

LineReader::~LineReader() {
  if (fd_ >= 0) ::close(fd_);
}

SimHost::SimHost(const std::vector<std::string>& options) {
  // Standard input is the bench's command line; standard output names the device, standard
  // error answers the bench commands. All three stay open for the host's life.
  int in[2];
  int out[2];
  int err[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    fail("pipe2");
  }
  std::vector<std::string> argv{QM_SIM_BINARY};
  argv.insert(argv.end(), options.begin(), options.end());
  const ExecArgs exec_args(argv, {}, {});
  const pid_t pid = ::fork();
  if (pid < 0) fail("fork");
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    exec_args.exec();
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  stdin_ = in[1];
  stdout_.emplace(out[0]);
  stderr_.emplace(err[0]);
  child_ = Child(pid);

  if (!stdout_->read_line(device_) || device_.empty()) {
    std::string said;
    std::string line;
    while (stderr_->read_line(line, 0.0)) said += line + "\n";
    throw std::runtime_error("qm4620-sim named no device; it said: " + said);
  }
  // The SCPI addresses follow, one line each: the generators', the counter's, the voltmeter's.
  const auto given = [&](std::string_view option) {
    for (const std::string& o : options) {
      if (o.starts_with(option)) return true;
    }
    return false;
  };
  for (std::string_view option : {"--scpi=", "--scpi2=", "--scpi-counter=", "--scpi-voltmeter="}) {
    if (!given(option)) continue;
    std::string address;
    if (!stdout_->read_line(address) || address.rfind("tcp://", 0) != 0) {
      throw std::runtime_error("qm4620-sim named no SCPI address for " + std::string(option));
    }
    (option == "--scpi-counter="     ? counter_
     : option == "--scpi-voltmeter=" ? voltmeter_
                                     : scpi_)
        .push_back(address);
  }
}

SimHost::~SimHost() {
  child_.kill();
  if (stdin_ >= 0) ::close(stdin_);
}

// Lines that differ from the answer are consumed and dropped; the match must be exact.
bool SimHost::command(const std::string& line, std::string_view answer, double timeout_s) {
  const std::string text = line + "\n";
  write_all(stdin_, text.data(), text.size());
  const Deadline deadline(timeout_s);
  std::string said;
  // Each line gets only what is left of the one deadline: 2500 ms remaining becomes 2.5 s.
  while (stderr_->read_line(said, std::max(0, deadline.ms_left()) / 1000.0)) {
    if (said == answer) return true;
  }
  return false;
}

std::string SimHost::ask(const std::string& line, std::string_view prefix, double timeout_s) {
  const std::string text = line + "\n";
  write_all(stdin_, text.data(), text.size());
  const Deadline deadline(timeout_s);
  std::string said;
  while (stderr_->read_line(said, std::max(0, deadline.ms_left()) / 1000.0)) {
    if (said.rfind(prefix, 0) == 0) return said;
  }
  return "";
}

// A host that outlasts the timeout is killed, yet the result stays empty, so the test can tell a
// forced end from an orderly one.
std::optional<ExitStatus> SimHost::stop(double timeout_s) {
  child_.signal(SIGTERM);
  std::optional<ExitStatus> status = child_.wait(timeout_s);
  if (!status) child_.kill();
  return status;
}

// ---------------------------------------------------------------------------------------------
// ScriptedReceiver

ScriptedReceiver::ScriptedReceiver(std::string identity) : identity_(std::move(identity)) {
  if (identity_.size() != 8) throw std::invalid_argument("a receiver has eight identity bytes");
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0) fail("posix_openpt");
  if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0) fail("unlockpt");
  char name[128];
  if (::ptsname_r(master_, name, sizeof name) != 0) fail("ptsname_r");
  device_ = name;
  slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_ < 0) fail("open " + device_);
  // Raw mode lets binary bytes through unchanged. With the usual settings the terminal would echo,
  // turn 0x0D into 0x0A and hold input back until a line is complete.
  termios raw{};
  ::tcgetattr(slave_, &raw);
  ::cfmakeraw(&raw);
  ::tcsetattr(slave_, TCSANOW, &raw);
  if (::pipe2(stop_, O_CLOEXEC) != 0) fail("pipe2");
  // Started last, because serve() uses the identity, the master and the stop pipe from its first
  // moment.
  thread_ = std::thread([this] { serve(); });
}

ScriptedReceiver::~ScriptedReceiver() {
  if (thread_.joinable()) {
    const char stop = 0;
    // One byte in the pipe wakes serve() from a poll without timeout. The join must come before
    // the descriptors are closed, since the thread polls and reads them.
    while (::write(stop_[1], &stop, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
  }
  for (int fd : {stop_[0], stop_[1], slave_, master_}) {
    if (fd >= 0) ::close(fd);
  }
}

void ScriptedReceiver::send_unasked(std::string_view bytes) {
  write_all(master_, bytes.data(), bytes.size());
}

std::string ScriptedReceiver::received() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

// The address outlives a single read, so a command and its reads may arrive in separate pieces.
// 0x42 followed by two 0x71 bytes answers with identity bytes 2 and 3. The modulo wraps it: after
// byte 7 comes byte 0, and 0x4A, address 10, reads byte 2.
void ScriptedReceiver::serve() {
  std::size_t address = 0;
  for (;;) {
    pollfd fds[2] = {{master_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    char buf[256];
    const ssize_t n = ::read(master_, buf, sizeof buf);
    if (n <= 0) continue;
    std::string answers;
    for (ssize_t k = 0; k < n; ++k) {
      const auto byte = static_cast<std::uint8_t>(buf[k]);
      if ((byte & 0xF0) == 0x40) address = byte & 0x0F;
      if (byte == 0x71) answers += identity_[address++ % identity_.size()];
    }
    {
      // Recorded before the answer goes out, so once the program has reacted to an answer,
      // received() already holds the bytes that asked for it. The lock is released before writing,
      // so a slow line does not hold up received().
      const std::lock_guard<std::mutex> lock(mutex_);
      received_.append(buf, static_cast<std::size_t>(n));
    }
    if (!answers.empty()) write_all(master_, answers.data(), answers.size());
  }
}

// ---------------------------------------------------------------------------------------------
// Devices

HeldDevice::HeldDevice(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting for a carrier on a serial line, and O_NOCTTY keeps the
  // device from becoming the test's controlling terminal.
  fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) {
    error_ = os_error("open " + path);
    return;
  }
  // LOCK_NB makes a lock held elsewhere an immediate error instead of a wait. The lock lasts until
  // the descriptor is closed in the destructor.
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    error_ = os_error("flock " + path);
    return;
  }
  int exclusive = 0;
  if (::ioctl(fd_, TIOCGEXCL, &exclusive) == 0 && exclusive != 0) {
    error_ = "open " + path + ": exclusive use is still set (Device or resource busy)";
  }
}

HeldDevice::~HeldDevice() {
  if (fd_ >= 0) ::close(fd_);
}

// -1 means the count could not be had, which keeps it apart from 0, an empty queue.
int HeldDevice::bytes_waiting() const {
  int n = 0;
  if (fd_ < 0 || ::ioctl(fd_, FIONREAD, &n) != 0) return -1;
  return n;
}

termios HeldDevice::mode() const {
  termios t{};
  if (fd_ < 0 || ::tcgetattr(fd_, &t) != 0) fail("tcgetattr");
  return t;
}

std::string try_take(const std::string& path) {
  const HeldDevice held(path);
  return held.error();
}

bool device_exclusive(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  // EBUSY is how an ordinary user meets exclusive use. Other failures, such as a path that does
  // not exist, count as not exclusive.
  if (fd < 0) return errno == EBUSY;
  int exclusive = 0;
  const bool set = ::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
  ::close(fd);
  return set;
}

termios device_mode(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) fail("open " + path);
  termios t{};
  const int r = ::tcgetattr(fd, &t);
  ::close(fd);
  if (r != 0) fail("tcgetattr " + path);
  return t;
}

// Each entry gives the value found, then the one wanted, in octal: with 015 wanted and 05 found,
// "c_iflag 05, not 015". Speeds are compared as the system's speed codes, not necessarily as baud
// rates.
std::string line_difference(const termios& want, const termios& got) {
  struct Field {
    tcflag_t termios::*field;
    const char* name;
  };
  static constexpr Field kFields[] = {{&termios::c_iflag, "c_iflag"},
                                      {&termios::c_oflag, "c_oflag"},
                                      {&termios::c_cflag, "c_cflag"},
                                      {&termios::c_lflag, "c_lflag"}};
  std::string out;
  auto note = [&out](const std::string& what, unsigned long w, unsigned long g) {
    if (w == g) return;
    char buf[96];
    std::snprintf(buf, sizeof buf, "%s%s %#lo, not %#lo", out.empty() ? "" : "; ", what.c_str(), g,
                  w);
    out += buf;
  };
  for (const Field& f : kFields) note(f.name, want.*f.field, got.*f.field);
  note("input speed", cfgetispeed(&want), cfgetispeed(&got));
  note("output speed", cfgetospeed(&want), cfgetospeed(&got));
  return out;
}

// mkdtemp supplies a name not in use, and the directory is removed again before returning, so
// opening the path fails because its parent does not exist.
std::string missing_device_path() {
  char dir[] = "/tmp/qm4620-e2e-XXXXXX";
  if (::mkdtemp(dir) == nullptr) fail("mkdtemp");
  ::rmdir(dir);
  return std::string(dir) + "/ttyS0";
}

}  // namespace qm::e2e
