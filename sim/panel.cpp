// The bench panel of qm4620-sim on its terminal: the rows of the panel's view drawn with ncurses,
// and the terminal's keys handed to its controls.
#include "sim/panel.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <limits>
#include <stdexcept>

// The functions, not the convenience macros, so that names such as clear() stay ours.
#define NCURSES_NOMACROS 1
#include <curses.h>
#undef bell
#undef newline
#undef lines
#undef columns

namespace qm::sim {

namespace {

constexpr double kNever = std::numeric_limits<double>::infinity();
constexpr int kEscDelay_ms = 25;

// Seconds since local midnight now.
double time_of_day_now_s() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm tm{};
  localtime_r(&ts.tv_sec, &tm);
  return tm.tm_hour * 3600.0 + tm.tm_min * 60.0 + tm.tm_sec + ts.tv_nsec * 1e-9;
}

// The signal handler does nothing but set this flag, because ncurses calls are not allowed inside
// a handler. Panel::on_wait clears it and does the actual resizing.
volatile sig_atomic_t g_resized = 0;
extern "C" void on_resize(int) {
  g_resized = 1;
}

}  // namespace

// The receiver and the server must outlive the panel: it keeps references to both, and its
// destructor still calls the server. The exceptions are thrown before the screen, signal handler
// or opcode callback is in place, which matters because the destructor does not run when a
// constructor throws.
Panel::Panel(Receiver& receiver, PtyServer& server)
    : receiver_(receiver),
      server_(server),
      controls_(receiver, [&server] { server.request_stop(); }) {
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    throw std::runtime_error("the panel needs a terminal on standard input and output");
  }
  // newterm returns null for a terminal it cannot drive, where initscr would end the program, so
  // the failure can be reported as an exception.
  term_ = newterm(nullptr, stdout, stdin);
  if (!term_) throw std::runtime_error("the terminal (TERM) cannot show the panel");
  set_term(term_);
  cbreak();
  noecho();
  // Without newline translation Enter arrives as a carriage return; Panel::on_input accepts both
  // forms. The nodelay mode set below makes wgetch return ERR when no key is waiting, which ends
  // the reading loop there.
  nonl();
  keypad(stdscr, TRUE);
  nodelay(stdscr, TRUE);
  set_escdelay(kEscDelay_ms);
  curs_set(0);

  // Installed after newterm, so that this handler replaces any that ncurses set up for window
  // changes.
  struct sigaction sa {};
  sa.sa_handler = on_resize;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGWINCH, &sa, nullptr);

  controls_.view().device = server_.device_path();
  server_.watch_opcodes([this](std::uint8_t opcode, double arrival_s) {
    std::deque<SeenOpcode>& seen = controls_.view().opcodes;
    // Arrival times are on the server's clock, so the opcode's age is taken there and subtracted
    // from the time of day. An opcode that arrived 0.25 s before 12:00:00 is stamped 43200 - 0.25
    // = 43199.75 s, shown as 11:59:59.750.
    const double age_s = server_.clock().now_s() - arrival_s;
    seen.push_back({opcode, time_of_day_now_s() - age_s});
    if (seen.size() > kPanelOpcodes) seen.pop_front();
    dirty_ = true;
  });
}

// --- scpi ---
void Panel::show_scpi(ScpiServer* first, ScpiServer* second) {
  scpi_[0] = first;
  scpi_[1] = second;
  for (ScpiServer* s : scpi_) {
    if (s) s->on_command([this] { take_scpi_commands(); });
  }
  show_addresses();
  take_scpi_commands();
}

void Panel::show_meters(ScpiServer* const servers[2], const ScpiMeterInstrument* const meters[2]) {
  for (int i = 0; i < 2; ++i) {
    meter_servers_[i] = servers[i];
    meters_[i] = meters[i];
  }
  show_addresses();
  take_meter_exchanges();
}

void Panel::show_addresses() {
  std::vector<PanelView::Served>& shown = controls_.view().scpi;
  shown.clear();
  const std::pair<ScpiServer*, const char*> served[] = {{scpi_[0], ""},
                                                        {scpi_[1], "second tone"},
                                                        {meter_servers_[0], "counter"},
                                                        {meter_servers_[1], "voltmeter"}};
  for (const auto& [server, name] : served) {
    if (server) shown.push_back({name, server->address()});
  }
  dirty_ = true;
}

// A meter's question is answered after the server has told of its line, in the same turn of the
// loop: looked at before each wait.
void Panel::take_meter_exchanges() {
  PanelView& view = controls_.view();
  std::optional<PanelView::MeterExchange>* shown[] = {&view.counter, &view.voltmeter};
  for (int i = 0; i < 2; ++i) {
    std::optional<PanelView::MeterExchange> now;
    if (meters_[i])
      now = PanelView::MeterExchange{meters_[i]->last().asked, meters_[i]->last().answer};
    if (now == *shown[i]) continue;
    *shown[i] = std::move(now);
    dirty_ = true;
  }
}

void Panel::take_scpi_commands() {
  // Both servers' last commands, in the order they came (their times sort them).
  std::vector<std::string> all;
  for (int i = 0; i < 2; ++i) {
    if (!scpi_[i]) continue;
    for (const ScpiServer::Seen& c : scpi_[i]->recent())
      all.push_back(c.time + (i == 1 ? "  [2] " : "  ") + c.line);
  }
  // Compares the leading 12 characters, the width of HH:MM:SS.mmm, as text. The stable sort keeps
  // commands with equal times in the order they were gathered: each server's own order, the first
  // server before the second.
  std::stable_sort(all.begin(), all.end(), [](const std::string& a, const std::string& b) {
    return a.compare(0, 12, b, 0, 12) < 0;
  });
  std::deque<std::string>& shown = controls_.view().scpi_commands;
  shown.assign(all.begin(), all.end());
  dirty_ = true;
}
// --- end scpi ---

Panel::~Panel() {
  for (ScpiServer* s : scpi_) {
    if (s) s->on_command({});
  }
  server_.watch_opcodes({});
  signal(SIGWINCH, SIG_DFL);
  endwin();
  delscreen(term_);
}

// Reads until no key is waiting, so one wake-up handles a whole burst of typing with a single
// redraw. An empty read is tolerated twice; the third in a row stops the server, and any key in
// between starts the count again.
PtyServer::Input Panel::on_input() {
  int keys = 0;
  for (int ch = wgetch(stdscr); ch != ERR; ch = wgetch(stdscr)) {
    ++keys;
    switch (ch) {
      case KEY_RESIZE:
        g_resized = 1;
        break;
      case KEY_UP:
        controls_.key(kPanelUp);
        break;
      case KEY_DOWN:
        controls_.key(kPanelDown);
        break;
      case KEY_PPAGE:
        controls_.key(kPanelPageUp);
        break;
      case KEY_NPAGE:
        controls_.key(kPanelPageDown);
        break;
      case KEY_ENTER:
      case '\n':
      case '\r':
        controls_.key(kPanelEnter);
        break;
      case KEY_BACKSPACE:
      case 127:
      case 8:
        controls_.key(kPanelBackspace);
        break;
      default:
        // Function keys without a case above have codes from 0x100 up and are dropped here, so
        // they cannot be mistaken for characters.
        if (ch >= 0 && ch < 0x100) controls_.key(ch);
        break;
    }
  }
  if (keys > 0) {
    idle_reads_ = 0;
    dirty_ = true;
    return PtyServer::Input::kTaken;
  }
  // Readable with nothing to read, again and again: the terminal has gone.
  if (++idle_reads_ >= 3) {
    server_.request_stop();
    return PtyServer::Input::kEnded;
  }
  return PtyServer::Input::kTaken;
}

double Panel::on_wait(double now_s) {
  take_meter_exchanges();
  if (g_resized) {
    g_resized = 0;
    winsize ws{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
      resizeterm(ws.ws_row, ws.ws_col);
    }
    redraw_all_ = true;
    dirty_ = true;
  }
  if (!dirty_) return kNever;
  const double next_s = last_draw_s_ + 1.0 / kFramesPerSecond;
  if (now_s < next_s) return next_s;
  last_draw_s_ = now_s;
  dirty_ = false;
  draw();
  return kNever;
}

// Only the cells that changed since the last frame are handed to ncurses, which in turn
// writes only what differs on the terminal.
void Panel::draw() {
  const std::vector<std::string> rows = panel_rows(receiver_, controls_.view());
  if (redraw_all_) {
    // A zero byte never occurs in the rows, so every cell differs from it and is written again.
    // clearok makes the next refresh repaint the whole terminal, whatever ncurses believes is on
    // it.
    shown_.assign(kPanelRows, std::string(kPanelCols, '\0'));
    clearok(stdscr, TRUE);
    redraw_all_ = false;
  }
  for (int r = 0; r < kPanelRows; ++r) {
    const std::string& want = rows[static_cast<std::size_t>(r)];
    std::string& have = shown_[static_cast<std::size_t>(r)];
    for (int c = 0; c < kPanelCols; ++c) {
      const char ch =
          static_cast<std::size_t>(c) < want.size() ? want[static_cast<std::size_t>(c)] : ' ';
      if (have[static_cast<std::size_t>(c)] == ch) continue;
      have[static_cast<std::size_t>(c)] = ch;
      // The cast through unsigned char keeps a byte above 0x7F from being sign-extended into the
      // attribute bits of chtype.
      mvwaddch(stdscr, r, c, static_cast<chtype>(static_cast<unsigned char>(ch)));
    }
  }
  // While a question is open the cursor stands behind the typed text in the last row, held at the
  // last column if the prompt is longer. It is moved after the cells are written, since writing
  // them moves it too.
  if (controls_.asking()) {
    curs_set(1);
    wmove(stdscr, kPanelRows - 1,
          static_cast<int>(std::min<std::size_t>(controls_.view().prompt.size(), kPanelCols - 1)));
  } else {
    curs_set(0);
  }
  wrefresh(stdscr);
}

}  // namespace qm::sim
