// Journeys through the real binaries: a program on an 80x25 pseudo-terminal read back through a
// terminal emulator, the virtual receiver's host on its own pseudo-terminal, and devices held or
// taken the way another program would.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace qm::e2e {

// Generous, because CI machines are slow and sanitizer builds slower; a journey that works takes
// a small part of it.
inline constexpr double kDeadline_s = 10.0;

inline constexpr int kRows = 25;
inline constexpr int kCols = 80;

struct ExitStatus {
  bool exited = false;  // by exit(); otherwise killed by signal
  int code = -1;        // the exit code, or the signal's number
};

// A child process whose end is awaited with a deadline, never without one. Killed and reaped when
// dropped.
class Child {
 public:
  Child() = default;
  explicit Child(pid_t pid);
  ~Child();
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0 && !status_; }
  const std::optional<ExitStatus>& status() const { return status_; }
  // Readable when the child has ended; -1 where the kernel has no process descriptors.
  int end_fd() const { return pidfd_; }
  // Reaps the child if it has ended; true once it has.
  bool poll_end();
  // Waits until the child ends or the deadline passes.
  std::optional<ExitStatus> wait(double timeout_s);
  void signal(int sig) const;
  // sig delivered to the main thread the way the kernel delivers a fault of the child's own (with
  // si_code such as SEGV_MAPERR, which no kill can send), by way of ptrace; "" when it went, else
  // what failed.
  std::string fault(int sig, int si_code);
  // SIGKILL and reap; a no-op for a child that has ended.
  void kill();

 private:
  void release();

  pid_t pid_ = -1;
  int pidfd_ = -1;
  std::optional<ExitStatus> status_;
};

// The XDG_DATA_HOME the journeys' programs get: a scratch folder of this run's own.
const std::string& scratch_data_home();

// A program running on an 80x25 pseudo-terminal whose output goes into libvterm, as into an
// xterm. The test keeps the terminal's slave side open too, so the terminal's mode can be read
// after the program has ended.
class TermSession {
 public:
  // rows and cols are the window size the program is told; the emulator stays 80x25.
  explicit TermSession(const std::vector<std::string>& argv, int rows = kRows, int cols = kCols);
  ~TermSession();
  TermSession(const TermSession&) = delete;
  TermSession& operator=(const TermSession&) = delete;

  // Tells the program its window now has this size (as a terminal window being resized does).
  void set_window(int rows, int cols);

  // Bytes as the keyboard sends them ("\r" for ENTER, "\x03" for Ctrl-C).
  void type(std::string_view keys);
  // A line typed and ENTER.
  void enter(std::string_view line) {
    type(line);
    type("\r");
  }

  // Wait until the text stands in some row / until row (1 to 25) reads exactly text (trailing
  // blanks aside). False when the deadline passes or the program ends without it.
  bool wait_for(std::string_view text, double timeout_s = kDeadline_s);
  bool wait_row(int row, std::string_view text, double timeout_s = kDeadline_s);

  // Wait until the screen satisfies pred.
  bool wait_until(const std::function<bool(const TermSession&)>& pred,
                  double timeout_s = kDeadline_s);

  // Row 1 to 25 as UTF-8, trailing blanks removed.
  std::string row(int row) const;
  // The first row (1 to 25) that holds text, or 0.
  int find_row(std::string_view text) const;
  // The whole screen with row numbers, for failure messages.
  std::string dump() const;
  // Cursor as 1-based row and column.
  int cursor_row() const;
  int cursor_col() const;
  bool altscreen() const { return altscreen_; }
  int bells() const { return bells_; }
  // The window title the program last set (OSC 0 or 2), "" for none.
  const std::string& title() const { return title_; }

  // While held, the terminal takes nothing the program writes, as a frozen window would: once
  // the kernel's buffers are full, the program's next write blocks.
  void hold_output(bool hold) { held_ = hold; }
  // Whether the program is blocked in a write to its terminal now.
  bool blocked_writing() const;

  // Waits for the program's end, taking in everything it wrote until then.
  std::optional<ExitStatus> wait_exit(double timeout_s = kDeadline_s);
  bool running() const { return child_.running(); }
  pid_t pid() const { return child_.pid(); }
  // A fault of the program's own, as Child::fault.
  std::string fault(int sig, int si_code) { return child_.fault(sig, si_code); }

  // The terminal's mode now, and as it was before the program started.
  termios mode() const;
  const termios& initial_mode() const { return initial_mode_; }

 private:
  template <typename Pred>
  bool poll_until(Pred pred, double timeout_s);
  // Takes what the program wrote and hands it to the emulator; false when nothing was there.
  bool pump();
  void answer();
  friend struct VtermCallbacks;

  int master_ = -1;
  int slave_ = -1;
  termios initial_mode_{};
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  bool altscreen_ = false;
  int bells_ = 0;
  std::string title_;
  bool held_ = false;
  Child child_;
};

// Differences between two terminal modes in the flags a shell relies on ("" when none): echo,
// line editing, signals, CR to NL on input and output post-processing.
std::string mode_difference(const termios& want, const termios& got);

// Lines from a pipe, each awaited with a deadline. Owns the descriptor.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  // The next line without its end; false when none came in time or the writer has gone.
  bool read_line(std::string& line, double timeout_s = kDeadline_s);

 private:
  int fd_;
  std::string buffer_;
};

// The virtual receiver's host: started with its options, it names the device to connect to.
class SimHost {
 public:
  explicit SimHost(const std::vector<std::string>& options = {});
  ~SimHost();
  SimHost(const SimHost&) = delete;
  SimHost& operator=(const SimHost&) = delete;

  const std::string& device() const { return device_; }
  // With --scpi=PORT (and --scpi2=PORT): the address of each generator's SCPI socket.
  const std::vector<std::string>& scpi() const { return scpi_; }
  // With --scpi-counter=PORT, --scpi-voltmeter=PORT: the measuring instruments' addresses.
  std::string counter() const { return counter_.empty() ? "" : counter_.front(); }
  std::string voltmeter() const { return voltmeter_.empty() ? "" : voltmeter_.front(); }
  bool running() const { return child_.running(); }
  // A bench command ("power off"); true once the host has given the answer.
  bool command(const std::string& line, std::string_view answer, double timeout_s = kDeadline_s);
  // A bench command ("status"): the host's first answer that begins with prefix, "" when none came.
  std::string ask(const std::string& line, std::string_view prefix, double timeout_s = kDeadline_s);
  // SIGTERM, the host's way to end; its device goes away with it.
  std::optional<ExitStatus> stop(double timeout_s = kDeadline_s);

 private:
  Child child_;
  int stdin_ = -1;
  std::optional<LineReader> stdout_;
  std::optional<LineReader> stderr_;
  std::string device_;
  std::vector<std::string> scpi_;
  std::vector<std::string> counter_, voltmeter_;
};

// A receiver the test plays itself on a pseudo-terminal of its own, for what the virtual receiver
// cannot be asked to do at a given moment: unasked-for bytes and bursts on the line. It answers
// each "read byte and advance" (0x71) with the identity byte at its address (0 to 7, set by the
// low nibble of "set address low", 0x40 to 0x4F) and takes every other byte without an answer.
class ScriptedReceiver {
 public:
  // identity: the eight identity bytes.
  explicit ScriptedReceiver(std::string identity);
  ~ScriptedReceiver();
  ScriptedReceiver(const ScriptedReceiver&) = delete;
  ScriptedReceiver& operator=(const ScriptedReceiver&) = delete;

  const std::string& device() const { return device_; }
  // Puts the bytes on the line to the program at once, asked for or not.
  void send_unasked(std::string_view bytes);
  // Every byte the program has sent so far.
  std::string received() const;

 private:
  void serve();

  std::string identity_;
  int master_ = -1;
  int slave_ = -1;  // kept open, so the line stays up while the program has closed its side
  int stop_[2] = {-1, -1};
  std::string device_;
  mutable std::mutex mutex_;
  std::string received_;
  std::thread thread_;
};

// A device held open and locked the way a terminal program holds a serial port. A device left in
// exclusive use counts as not taken even where the test runs as root, whom the kernel lets in
// anyway: an ordinary user's program would find it busy.
class HeldDevice {
 public:
  explicit HeldDevice(const std::string& path);
  ~HeldDevice();
  HeldDevice(const HeldDevice&) = delete;
  HeldDevice& operator=(const HeldDevice&) = delete;

  // "" when held; otherwise why not.
  const std::string& error() const { return error_; }
  // Bytes the device has received and nobody has read.
  int bytes_waiting() const;
  // The device's line settings now.
  termios mode() const;

 private:
  int fd_ = -1;
  std::string error_;
};

// Opens and locks the device at once, as a second program would, and lets it go again: "" when
// that worked, otherwise what failed.
std::string try_take(const std::string& path);

// Whether some program has the device in exclusive use (TIOCEXCL), looked at without taking its
// lock, so the program that holds it is not disturbed.
bool device_exclusive(const std::string& path);

// The device's line settings now, read without taking it.
termios device_mode(const std::string& path);

// Differences in the line settings a serial program changes ("" when none): input, output,
// control and local flags and the speeds.
std::string line_difference(const termios& want, const termios& got);

// A path in a fresh directory of its own that names nothing.
std::string missing_device_path();

}  // namespace qm::e2e
