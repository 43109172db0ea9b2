// The ncurses terminal: the console model drawn cell by cell as code page 437 glyphs, keys
// mapped to the console's key values, the terminal always given back with the last screen.
#include "shell/terminal_ncurses.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "shell/clock.h"
#include "shell/cp437.h"
#include "shell/end_signal.h"
#include "shell/terminal_output_watch.h"
#include "shell/terminal_signal_state.h"
#include "shell/terminal_suspend.h"
#include "shell/threads.h"

// The functions, not the convenience macros, so that names such as clear() stay ours.
#define NCURSES_NOMACROS 1
#include <curses.h>
#include <term.h>
// Capability names of term.h that collide with the console's own names.
#undef bell
#undef newline
#undef lines
#undef columns

namespace qm::shell {

namespace {

constexpr const char* kSizeNotice = "Please make the terminal at least 80x25";
constexpr int kEscDelay_ms = 25;
constexpr int kNoCharacter = kKeySpecial + 0x1000;

// SIGWINCH held back while keys are read: a resize that comes after ncurses has looked for one
// waits for the key wait, which lets it in (and so wakes) atomically.
class ResizeHeldBack {
 public:
  ResizeHeldBack() {
    sigset_t winch;
    sigemptyset(&winch);
    sigaddset(&winch, SIGWINCH);
    pthread_sigmask(SIG_BLOCK, &winch, &before_);
    let_in_ = before_;
    sigdelset(&let_in_, SIGWINCH);
  }
  ~ResizeHeldBack() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  ResizeHeldBack(const ResizeHeldBack&) = delete;
  ResizeHeldBack& operator=(const ResizeHeldBack&) = delete;
  // The mask while the key wait blocks.
  const sigset_t& let_in() const { return let_in_; }

 private:
  sigset_t before_;
  sigset_t let_in_;
};

void append_cap(std::string& out, const char* cap) {
  if (cap != nullptr && cap != reinterpret_cast<const char*>(-1)) out += cap;
}

// The row (1-based, up to 26) on which the shell should carry on: below the last text of the
// screen and below the cursor's row when the cursor stands behind text.
int row_below(const Screen& s) {
  int last_text = 0;
  for (int r = Screen::kRows; r >= 1; --r) {
    if (!s.row_trimmed(r).empty()) {
      last_text = r;
      break;
    }
  }
  const int cursor_below = s.row() + ((s.col() > 1 || s.wrap_pending()) ? 1 : 0);
  return std::max(last_text + 1, cursor_below);
}

// Terminal text that puts the cursor at column 1 of that row, scrolling one row up when the
// terminal has no such row.
std::string cursor_to_row(int row_1based) {
  std::string out;
  const int height = LINES > 0 ? LINES : Screen::kRows;
  const bool scroll = row_1based > height;
  const int target = scroll ? height - 1 : row_1based - 1;
  if (cursor_address != nullptr) append_cap(out, tiparm(cursor_address, target, 0));
  if (scroll) out += "\r\n";
  return out;
}

void write_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

// Text broken into rows of at most width characters, between words where it can be.
std::vector<std::string> wrapped(std::string_view text, int width) {
  std::vector<std::string> rows;
  const auto w = static_cast<std::size_t>(width);
  while (!text.empty()) {
    std::size_t take = std::min(w, text.size());
    if (take < text.size()) {
      const std::size_t blank = text.substr(0, take + 1).rfind(' ');
      if (blank != std::string_view::npos && blank > 0) take = blank;
    }
    rows.emplace_back(text.substr(0, take));
    text.remove_prefix(take);
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  }
  return rows;
}

// TERM as a message may show it: printable ASCII only.
std::string term_name() {
  const char* term = std::getenv("TERM");
  std::string out;
  for (const char* c = term; c != nullptr && *c != 0 && out.size() < 64; ++c) {
    out += (*c >= 0x20 && *c < 0x7F) ? *c : '?';
  }
  return out;
}

bool codeset_is_utf8() {
  const char* cs = nl_langinfo(CODESET);
  return cs != nullptr && (std::strcmp(cs, "UTF-8") == 0 || std::strcmp(cs, "utf8") == 0);
}

}  // namespace

NcursesTerminal::NcursesTerminal() {
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    throw std::runtime_error("the console needs a terminal on standard input and output");
  }
  if (tcgetattr(STDIN_FILENO, &g_saved_termios) != 0) {
    throw std::runtime_error(std::string("cannot read the terminal settings: ") +
                             std::strerror(errno));
  }
  // Only the character type: numbers keep the C locale's decimal point.
  const char* loc = std::setlocale(LC_CTYPE, "");
  utf8_ = codeset_is_utf8();
  if (!utf8_ && (loc == nullptr || std::strcmp(loc, "C") == 0 || std::strcmp(loc, "POSIX") == 0)) {
    if (std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr) utf8_ = codeset_is_utf8();
  }

  // A terminal without cursor addressing would get the screens as a garbled stream: refused
  // before anything is written to it.
  {
    int setup_error = 0;
    if (setupterm(nullptr, STDOUT_FILENO, &setup_error) != OK) {
      throw TerminalRefused("ncurses does not know this terminal (TERM=" + term_name() + ")");
    }
    const char* cup = tigetstr("cup");
    const bool addressable = cup != nullptr && cup != reinterpret_cast<const char*>(-1);
    del_curterm(cur_term);
    cur_term = nullptr;
    if (!addressable) {
      throw TerminalRefused("the terminal cannot place the cursor (TERM=" + term_name() +
                            "); the screens need a terminal such as xterm, linux or vt100");
    }
  }

  // Installed before newterm, so that ncurses leaves the suspend to us.
  struct sigaction tstp {};
  tstp.sa_handler = on_suspend;
  sigemptyset(&tstp.sa_mask);
  sigaction(SIGTSTP, &tstp, &g_old_tstp);

  screen_ = newterm(nullptr, stdout, stdin);
  if (screen_ == nullptr) {
    sigaction(SIGTSTP, &g_old_tstp, nullptr);
    throw std::runtime_error("ncurses cannot drive this terminal");
  }
  set_term(screen_);
  open_ = true;

  // No alternate screen: its end would take the last screen away with it. newterm has already
  // asked for it; the refresh sends that, then the switch back goes out, and ncurses is left
  // with nothing to switch at the end.
  refresh();
  if (exit_ca_mode != nullptr) {
    putp(exit_ca_mode);
    std::fflush(stdout);
  }
  exit_ca_mode = nullptr;
  enter_ca_mode = nullptr;

  cbreak();
  noecho();
  // No flow control: Ctrl-S is a key like any other, and never stops the program's output.
  {
    termios mode{};
    if (tcgetattr(STDIN_FILENO, &mode) == 0) {
      mode.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF);
      tcsetattr(STDIN_FILENO, TCSANOW, &mode);
      def_prog_mode();
    }
  }
  // Keys typed ahead wait for the program's own line input and key poll: a refresh neither
  // polls the keyboard for them on every line it draws nor stops short because of them, so the
  // screen is whole while keys wait.
  typeahead(-1);
  keypad(stdscr, TRUE);
  intrflush(stdscr, FALSE);
  meta(stdscr, TRUE);
  set_escdelay(kEscDelay_ms);
  curs_set(1);
  clearok(curscr, TRUE);
  tcgetattr(STDIN_FILENO, &g_prog_termios);
  std::string resume;
  append_cap(resume, keypad_xmit);
  append_cap(resume, cursor_normal);
  const std::size_t n = std::min(resume.size(), sizeof g_resume);
  std::memcpy(g_resume, resume.data(), n);
  g_resume_len = static_cast<sig_atomic_t>(n);

  g_restore_armed = 1;
  prepare_emergency_reset();
  g_main_thread = pthread_self();
  if (g_null_fd < 0) g_null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  struct sigaction urg {};
  urg.sa_handler = on_output_unblock;
  sigemptyset(&urg.sa_mask);
  sigaction(SIGURG, &urg, &g_old_urg);
  if (pipe2(watcher_stop_, O_CLOEXEC) == 0) {
    try {
      watcher_ = start_thread([this] { watch_stuck_output(); });
    } catch (const std::system_error&) {
      // Without a thread to spare the program runs as well; only a frozen terminal could then
      // hold a signal off.
    }
  }
  try {
    show(last_);
  } catch (...) {
    // A window too small waits here for the size; an end signal or a lost terminal ends that
    // wait, and the terminal is given back before the constructor gives up.
    close();
    throw;
  }
}

NcursesTerminal::~NcursesTerminal() {
  close();
}

void NcursesTerminal::close() {
  if (!open_) return;
  open_ = false;
  const std::string tail = cursor_to_row(have_last_ ? row_below(last_) : 1);
  {
    const OutputTimed timed;
    endwin();
  }
  // ncurses puts the mode back through its output; should that have gone to /dev/null, this
  // still does it.
  tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_termios);
  g_restore_armed = 0;
  sigaction(SIGTSTP, &g_old_tstp, nullptr);
  {
    const OutputTimed timed;
    std::fflush(stdout);
    write_all(STDOUT_FILENO, tail.data(), tail.size());
    if (title_pushed_) write_all(STDOUT_FILENO, "\033[23;0t", 7);
  }
  delscreen(screen_);
  screen_ = nullptr;
  if (watcher_.joinable()) {
    const char byte = 0;
    [[maybe_unused]] const ssize_t n = ::write(watcher_stop_[1], &byte, 1);
    watcher_.join();
  }
  for (int& fd : watcher_stop_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  sigaction(SIGURG, &g_old_urg, nullptr);
}

void NcursesTerminal::prepare_emergency_reset() {
  std::string text;
  append_cap(text, keypad_local);
  append_cap(text, cursor_normal);
  append_cap(text, exit_attribute_mode);
  text += cursor_to_row(have_last_ ? row_below(last_) : 1);
  const int next = 1 - g_reset_active;
  const std::size_t n = std::min(text.size(), sizeof g_reset[next]);
  std::memcpy(g_reset[next], text.data(), n);
  g_reset_len[next] = static_cast<sig_atomic_t>(n);
  g_reset_active = next;
}

bool NcursesTerminal::large_enough() const {
  return LINES >= Screen::kRows && COLS >= Screen::kCols;
}

void NcursesTerminal::show(const Screen& screen) {
  if (!open_) return;
  const bool redraw = g_redraw_needed;
  // A busy live loop shows an unchanged model again and again: nothing to do then.
  if (!redraw && drawn_valid_ && &screen == last_source_ && screen.version() == last_.version()) {
    return;
  }
  if (&screen != &last_) {
    last_ = screen;
    last_source_ = &screen;
    have_last_ = true;
  }
  if (!large_enough()) {
    wait_for_size();
  } else if (redraw) {
    redraw_all();
  } else {
    draw(last_);
  }
}

void NcursesTerminal::draw(const Screen& s) {
  const bool incremental = drawn_valid_;
  bool cells_changed = false;
  for (int r = 1; r <= Screen::kRows; ++r) {
    for (int c = 1; c <= Screen::kCols; ++c) {
      const std::uint8_t b = s.at(r, c);
      if (drawn_valid_ && drawn_[r - 1][c - 1] == b) continue;
      drawn_[r - 1][c - 1] = b;
      cells_changed = true;
      if (utf8_) {
        wchar_t w[2] = {static_cast<wchar_t>(cp437_to_unicode(b)), 0};
        cchar_t cell;
        setcchar(&cell, w, A_NORMAL, 0, nullptr);
        mvadd_wch(r - 1, c - 1, &cell);
      } else {
        const chtype ch = (b >= 0x20 && b < 0x7F) ? b : (b == 0 ? ' ' : '?');
        mvaddch(r - 1, c - 1, ch);
      }
    }
  }
  drawn_valid_ = true;
  // A line end and nothing else: from where the last draw left the cursor to column 1 of the
  // row below. From column 1 it is left to ncurses: mvcur takes no account of a move that ends
  // where it starts, so it could not learn where a bare LF had put the cursor.
  if (incremental && !cells_changed && s.col() == 1 && s.row() == drawn_row_ + 1 &&
      drawn_col_ > 1) {
    line_end(drawn_row_, drawn_col_);
  }
  move(s.row() - 1, s.col() - 1);
  {
    const OutputTimed timed;
    refresh();
  }
  drawn_row_ = s.row();
  drawn_col_ = s.col();
  prepare_emergency_reset();
}

// LF and CR, the two bytes a line end needs. Left to itself, ncurses writes CR and a row address
// (ESC [ n d, five or six bytes in all): it never moves down with LF, because a tty driver that
// turns LF into CR LF would lose the column. The program's tty settings (ncurses' own) have no
// such translation, so the LF goes out here, and mvcur, told where that left the cursor, adds
// the CR and takes the new position as its own: the refresh that follows has nothing to move.
// With the translation after all, the CR comes twice and the cursor still ends in column 1.
void NcursesTerminal::line_end(int row, int col) {
  const OutputTimed timed;
  std::fputc('\n', stdout);
  // ncurses counts from 0: the row below 1-based row is row, the column col - 1 still.
  const int below = row;
  mvcur(below, col - 1, below, 0);
  // mvcur writes through stdout too; the refresh after it writes past stdout's buffer.
  std::fflush(stdout);
}

void NcursesTerminal::redraw_all() {
  g_redraw_needed = 0;
  drawn_valid_ = false;
  // ncurses sets the scrolling region to the whole screen once, at the start, and leaves it at
  // that size when the terminal is resized; a line end written as LF needs it to cover every
  // row again. The full redraw that follows clears the screen and so places the cursor anew.
  if (change_scroll_region != nullptr) {
    const OutputTimed timed;
    putp(tiparm(change_scroll_region, 0, LINES - 1));
    std::fflush(stdout);
  }
  erase();
  clearok(curscr, TRUE);
  draw(last_);
}

void NcursesTerminal::wait_for_size() {
  const ResizeHeldBack held;
  drawn_valid_ = false;
  while (!large_enough()) {
    if (g_redraw_needed) clearok(curscr, TRUE);
    erase();
    // Wrapped at the window's width, so that it stands whole however narrow the window, and
    // still does when the run ends there.
    const std::vector<std::string> rows = wrapped(kSizeNotice, std::max(COLS, 1));
    for (std::size_t r = 0; r < rows.size() && static_cast<int>(r) < LINES; ++r) {
      mvaddnstr(static_cast<int>(r), 0, rows[r].c_str(), std::max(COLS, 1));
    }
    {
      const OutputTimed timed;
      refresh();
    }
    wint_t ch = 0;
    const int status = next_wch(ch, &held.let_in());
    if (status == ERR) continue;
    if (status == KEY_CODE_YES && ch == KEY_RESIZE) continue;
    pending_.push_back(map_key(status, ch));
  }
  redraw_all();
}

// ncurses is asked only for what is there; the waiting is done here, where an end signal wakes
// it (a read blocked inside ncurses would sleep through it). Once input has come, ncurses may
// block for the rest of a character or of a key's sequence.
int NcursesTerminal::next_wch(wint_t& ch, const sigset_t* let_in, double timeout_s) {
  timeout(0);
  int status = wget_wch(stdscr, &ch);
  if (status == ERR && let_in != nullptr) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (poll_or_end(&p, 1, timeout_s, let_in) <= 0) return ERR;  // a resize, a stop, the time
    if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
      throw std::runtime_error("the terminal has gone away");
    }
    timeout(-1);
    status = wget_wch(stdscr, &ch);
    // Readable, yet the read gave nothing: the far end has closed.
    if (status == ERR && ++failed_reads_ > 3) {
      throw std::runtime_error("the terminal has gone away");
    }
  }
  if (status != ERR) failed_reads_ = 0;
  return status;
}

int NcursesTerminal::map_key(int status, unsigned int ch) {
  if (status == KEY_CODE_YES) {
    if (ch == KEY_ENTER) return kKeyEnter;
    if (ch == KEY_BACKSPACE) return kKeyBackspace;
    return kKeySpecial + static_cast<int>(ch);
  }
  if (ch == '\n' || ch == '\r') return kKeyEnter;
  if (ch == 127 || ch == 8) return kKeyBackspace;
  if (ch < 0x80) return static_cast<int>(ch);
  if (const auto b = unicode_to_cp437(static_cast<char32_t>(ch))) return *b;
  return kNoCharacter;
}

std::optional<int> NcursesTerminal::read_key(bool wait, double timeout_s) {
  std::optional<ResizeHeldBack> held;
  if (wait) held.emplace();
  const SteadyClock clock;
  for (const double deadline_s = clock.now_s() + timeout_s;;) {
    if (g_redraw_needed) {
      if (large_enough()) {
        redraw_all();
      } else {
        wait_for_size();
      }
    }
    if (!pending_.empty()) {
      const int key = pending_.front();
      pending_.pop_front();
      return key;
    }
    wint_t ch = 0;
    const double left_s = timeout_s < 0.0 ? -1.0 : std::max(0.0, deadline_s - clock.now_s());
    const int status = next_wch(ch, wait ? &held->let_in() : nullptr, left_s);
    if (status == ERR && (!wait || (timeout_s >= 0.0 && clock.now_s() >= deadline_s))) return {};
    if (status == ERR) continue;
    if (status == KEY_CODE_YES && ch == KEY_RESIZE) {
      if (large_enough()) {
        redraw_all();
      } else {
        wait_for_size();
      }
      continue;
    }
    return map_key(status, ch);
  }
}

void NcursesTerminal::bell() {
  if (!open_) return;
  const OutputTimed timed;
  beep();
}

void NcursesTerminal::set_title(std::string_view text) {
  if (!open_) return;
  std::string shown;
  for (const char c : text.substr(0, 120)) {
    if (c >= 0x20 && c < 0x7F) shown += c;
  }
  const char* to = tigetstr(const_cast<char*>("tsl"));
  const char* from = tigetstr(const_cast<char*>("fsl"));
  const bool status_line_is_title = to != nullptr && to != reinterpret_cast<const char*>(-1) &&
                                    from != nullptr && from != reinterpret_cast<const char*>(-1) &&
                                    std::string_view(to).starts_with("\033]");
  std::string out;
  if (status_line_is_title) {
    out = std::string(to) + shown + from;
  } else if (tigetflag(const_cast<char*>("XT")) > 0) {
    // The title as it was goes onto the terminal's stack first, for close() to put back.
    if (!title_pushed_) out = "\033[22;0t";
    title_pushed_ = true;
    out += "\033]0;" + shown + "\007";
  } else {
    return;
  }
  const OutputTimed timed;
  std::fflush(stdout);
  write_all(STDOUT_FILENO, out.data(), out.size());
}

std::optional<int> NcursesTerminal::poll_key() {
  if (!open_) return std::nullopt;
  return read_key(false);
}

int NcursesTerminal::wait_key() {
  return *wait_key_for(-1.0);
}

std::optional<int> NcursesTerminal::wait_key_for(double timeout_s) {
  if (!open_) throw std::runtime_error("the terminal is closed");
  return read_key(true, timeout_s);
}

}  // namespace qm::shell
