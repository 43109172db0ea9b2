// The soak: the program against the virtual receiver on a virtual clock, keys and faults from a
// seeded generator, and the checks that end it.
#include "soak/soak.h"

#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <random>
#include <string_view>
#include <thread>

#include "app/main_loop.h"
#include "link/port.h"
#include "link/receiver_map.h"
#include "link/serial_line.h"
#include "shell/clock.h"
#include "shell/console.h"
#include "shell/end_signal.h"
#include "shell/fault.h"
#include "shell/program.h"
#include "shell/terminal.h"
#include "sim/firmware.h"
#include "sim/signal_model.h"
#include "sim/sim_port.h"

#if defined(__SANITIZE_ADDRESS__)
#define QM_SOAK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QM_SOAK_ASAN 1
#endif
#endif
#ifdef QM_SOAK_ASAN
// The sanitizer's own account of the heap (malloc's statistics do not see its allocator). Its
// header comes with clang only, the function with every AddressSanitizer runtime.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace qm::soak {

namespace {

// Thrown through the program to end a run: the soak's time is up or a check failed. It is no
// std::exception, so that none of the program's own handlers takes it for one of theirs.
struct SoakStop {};

constexpr std::string_view kMainTitle = "QM - 4620  Test and Alignment.    V3.1";
constexpr std::string_view kMenuTitles[] = {kMainTitle, "LOGON / SETUP / DEBUG",
                                            "ADJUST FREQUENCIES", "ADJUST IF AND S-METER",
                                            "RF STAGE CHECK"};
constexpr std::string_view kReceiverType = "Receiver type : ";
constexpr std::string_view kSaving = "Saving values in receiver memory ...";
constexpr int kEndProgramItem = 10;
constexpr int kInformationItem = 9;
// A live loop that polls this often without the clock moving waits without blocking.
constexpr long kMaxPollsStandingStill = 1'000'000;
// Bigger than the heap of a run can wander by; a leak of a few bytes a procedure passes it
// within the hour.
constexpr std::size_t kHeapSlack = 64 * 1024;
constexpr double kMeanFaultGap_s = 60.0;
constexpr double kWatchdog_s = 60.0;
constexpr std::size_t kKeysKept = 40;

double wall_now_s() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

std::size_t heap_in_use() {
#ifdef QM_SOAK_ASAN
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;  // the arenas' chunks in use and the blocks mapped of their own
#endif
}

bool is_menu_title(std::string_view title) {
  return std::find(std::begin(kMenuTitles), std::end(kMenuTitles), title) != std::end(kMenuTitles);
}

std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string key_text(int key) {
  if (key == shell::kKeyEnter) return "ENTER";
  if (key == ' ') return "SPACE";
  if (key == shell::kKeyBackspace) return "BACKSPACE";
  if (key >= shell::kKeySpecial) return "special+" + std::to_string(key - shell::kKeySpecial);
  if (key > 0x20 && key < 0x7F) return std::string(1, static_cast<char>(key));
  char t[8];
  std::snprintf(t, sizeof t, "0x%02X", key);
  return t;
}

class Soak;

// Virtual time: a wait costs nothing and moves the clock to its deadline, where the soak looks
// for a key that has waited too long.
class SoakClock final : public shell::Clock {
 public:
  explicit SoakClock(Soak& soak) : soak_(soak) {}
  double now_s() const override { return virtual_.now_s(); }
  void sleep_until(double deadline_s) override;
  shell::WallTime wall_time() const override { return virtual_.wall_time(); }
  void set_wall_time(const shell::WallTime& t) { virtual_.set_wall_time(t); }

 private:
  Soak& soak_;
  shell::VirtualClock virtual_;
};

class SoakTerminal final : public shell::Terminal {
 public:
  explicit SoakTerminal(Soak& soak) : soak_(soak) {}
  void show(const shell::Screen& screen) override;
  void bell() override {}
  std::optional<int> poll_key() override;
  int wait_key() override;

 private:
  Soak& soak_;
};

class SoakPort;

class Soak {
 public:
  explicit Soak(const Options& options);
  Report run();

  // Hooks of the clock, the terminal and the port.
  void time_passes(double deadline_s);
  void shown(const shell::Screen& screen);
  std::optional<int> poll_key();
  int wait_key();
  void tick();
  void opened(SoakPort* port) { ports_.push_back(port); }
  // After each byte handed to the line: the signal, when one is due at this byte.
  void byte_sent();
  void closed(SoakPort* port) { std::erase(ports_, port); }
  bool device_gone() const { return gone_; }
  std::atomic<long> progress{0};

 private:
  double now() const { return clock_.now_s(); }
  double uniform(double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(rng_);
  }
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  bool chance(double p) { return uniform(0.0, 1.0) < p; }

  [[noreturn]] void fail(const std::string& what);
  void check_stop();
  void before_key();
  int give_key();
  void generate_token(bool live);
  void queue(std::string_view keys) {
    for (const char c : keys) token_.push_back(static_cast<unsigned char>(c));
  }
  void junk();
  void number_token();
  void menu_token(const shell::Screen& s);
  void monitor_token();
  void check_identity(const shell::Screen& s);
  void check_editor_save();
  void check_signalled_save();
  void start_fault();
  void end_fault();
  // The open port has a cut line or a device that has gone, now or from before.
  bool line_troubled() const;
  void new_receiver();
  std::unique_ptr<link::Port> open_port(int port_number);

  Options options_;
  std::mt19937_64 rng_;
  SoakClock clock_{*this};
  SoakTerminal terminal_{*this};
  std::unique_ptr<sim::Receiver> receiver_;
  sim::Identity identity_{};
  Program* current_ = nullptr;
  Report report_;
  double wall_start_s_ = 0.0;
  bool stopping_ = false;

  // Keys.
  std::deque<int> token_;
  double key_due_s_ = 0.0;  // when the next key has been typed and waits to be taken
  double last_poll_s_ = -1.0;
  long polls_standing_still_ = 0;
  std::array<int, kKeysKept> last_keys_{};
  long keys_kept_ = 0;

  // The screen as last shown: its title, and whether the editor's save line stood there.
  std::string title_;
  bool title_was_menu_ = true;
  bool saving_shown_ = false;
  const shell::Screen* last_screen_ = nullptr;

  // Faults.
  std::vector<SoakPort*> ports_;
  bool gone_ = false;
  bool fault_active_ = false;
  FaultKind active_kind_ = FaultKind::kSilent;
  double fault_until_s_ = 0.0;
  double next_fault_s_ = 0.0;
  long line_epoch_ = 0;    // counts every start and end of a silent line or a gone device
  long faults_ended_ = 0;  // ended, and not yet followed by a key

  // The editor's save waiting to be checked.
  std::optional<std::array<int, 10>> saved_values_;
  long saved_epoch_ = 0;
  bool saved_on_good_line_ = false;
  // A mask set at the monitor stays in force in the receiver until a write uses it, and the
  // save's string sets none: the first entry's write goes through it.
  std::uint8_t saved_mask_ = 0xFF;
  int saved_first_held_ = 0;
  // Bytes of the save still to go before the soak's own SIGTERM; 0 for none. The soak knows its
  // own signal from one the user sent it (which ends the soak).
  int signal_countdown_ = 0;
  bool signal_raised_ = false;
  std::string typed_line_;  // the keys since the last ENTER
  std::array<int, 10> signalled_old_{};
  std::array<int, 10> signalled_new_{};
  long signalled_epoch_ = 0;
  bool signalled_on_good_line_ = false;

  // The identity texts the program has held lately: a screen may still show the one before.
  std::deque<std::string> recent_identities_;

  std::vector<std::size_t> heap_samples_;
};

// The in-process port with the soak's hands on the line: each call first lets due faults begin
// or end, then goes to the virtual receiver's port.
class SoakPort final : public link::Port {
 public:
  SoakPort(Soak& soak, shell::Clock& clock, sim::Receiver& receiver)
      : soak_(soak), sim_(clock, receiver, &options) {
    soak_.opened(this);
  }
  ~SoakPort() override { soak_.closed(this); }
  SoakPort(const SoakPort&) = delete;
  SoakPort& operator=(const SoakPort&) = delete;

  void send(std::uint8_t byte) override {
    soak_.tick();
    sim_.send(byte);
    soak_.byte_sent();
  }
  bool byte_waiting() override {
    soak_.tick();
    return sim_.byte_waiting();
  }
  std::uint8_t take_byte() override {
    soak_.tick();
    return sim_.take_byte();
  }
  bool wait_byte(double deadline_s) override {
    soak_.tick();
    return sim_.wait_byte(deadline_s);
  }
  void close() override { sim_.close(); }
  std::string name() const override { return sim_.name(); }

  void inject(const std::vector<std::uint8_t>& bytes) { sim_.inject(bytes); }

  sim::LineOptions options;  // before sim_, which reads it from its first call on

 private:
  Soak& soak_;
  sim::SimPort sim_;
};

bool Soak::line_troubled() const {
  return std::any_of(ports_.begin(), ports_.end(), [](const SoakPort* p) {
    return p->options.line_cut || p->options.device_gone;
  });
}

void SoakClock::sleep_until(double deadline_s) {
  if (deadline_s > virtual_.now_s()) {
    soak_.time_passes(deadline_s);
    virtual_.sleep_until(deadline_s);
  }
  soak_.progress.fetch_add(1, std::memory_order_relaxed);
}

void SoakTerminal::show(const shell::Screen& screen) {
  soak_.shown(screen);
}

std::optional<int> SoakTerminal::poll_key() {
  return soak_.poll_key();
}

int SoakTerminal::wait_key() {
  return soak_.wait_key();
}

Soak::Soak(const Options& options) : options_(options), rng_(options.seed) {
  if (!options_.program) options_.program = [](Program& p) { return app::main_loop(p); };
  clock_.set_wall_time(shell::WallTime{2026, 12, 22, 9, 0, 0});
  next_fault_s_ = std::exponential_distribution<double>(1.0 / kMeanFaultGap_s)(rng_);
}

void Soak::fail(const std::string& what) {
  if (!stopping_) {
    report_.passed = false;
    report_.failure = what;
    if (last_screen_ != nullptr) report_.screen = screen_text(*last_screen_);
    stopping_ = true;
  }
  throw SoakStop{};
}

void Soak::check_stop() {
  if (stopping_) throw SoakStop{};
  const bool keys_done = options_.max_keys >= 0 && report_.keys >= options_.max_keys;
  if (keys_done || wall_now_s() - wall_start_s_ >= options_.wall_seconds) {
    stopping_ = true;
    throw SoakStop{};
  }
}

void Soak::time_passes(double deadline_s) {
  if (stopping_) return;
  const double waited_s = deadline_s - key_due_s_;
  if (waited_s > options_.hang_bound_s) {
    char what[160];
    std::snprintf(what, sizeof what,
                  "hang: a key typed at %.1f s waits %.0f s of virtual time to be taken (bound "
                  "%.0f s)",
                  key_due_s_, waited_s, options_.hang_bound_s);
    fail(what);
  }
}

void Soak::shown(const shell::Screen& screen) {
  progress.fetch_add(1, std::memory_order_relaxed);
  last_screen_ = &screen;
  // A new screen: its title on row 1, underlined on row 2. A screen entered from a menu is a
  // procedure's (or the information pages).
  if (screen.at(2, 1) == '=' && screen.at(1, 1) != '=' && screen.at(1, 1) != ' ') {
    const std::string title = screen.row_trimmed(1);
    if (title != title_) {
      const bool menu = is_menu_title(title);
      if (title_was_menu_ && !menu) {
        ++report_.procedures;
        ++report_.by_title[title];
      }
      title_was_menu_ = menu;
      title_ = title;
    }
  }
  // The calibration value editor's save: the values it showed are the ones to land.
  const bool saving = screen.at(21, 1) == 'S' && screen.row_text(21).rfind(kSaving, 0) == 0;
  if (saving && !saving_shown_) {
    saved_values_ = editor_values(screen);
    if (!saved_values_) fail("the editor's save line stands below no list of ten values");
    // The writes go out only on a line that works now and does not fail before the check.
    saved_epoch_ = line_epoch_;
    saved_on_good_line_ = !line_troubled();
    saved_mask_ = receiver_->mask();
    saved_first_held_ = receiver_->peek(link::kPageEeprom, link::kCalibrationTable);
  }
  saving_shown_ = saving;
}

// The identity the receiver sent stands on the screen byte for byte: a byte that acted on the
// terminal (the bell, say) instead of being drawn would leave a gap or a shift here.
void Soak::byte_sent() {
  if (signal_countdown_ > 0 && --signal_countdown_ == 0) {
    signal_raised_ = true;
    ::raise(SIGTERM);
  }
}

void Soak::check_identity(const shell::Screen& s) {
  if (current_ == nullptr) return;
  const std::string& id = current_->state.identity;
  if (recent_identities_.empty() || recent_identities_.back() != id) {
    recent_identities_.push_back(id);
    if (recent_identities_.size() > 3) recent_identities_.pop_front();
  }
  for (int r = 1; r <= shell::Screen::kRows; ++r) {
    const std::string row = s.row_text(r);
    if (row.rfind(kReceiverType, 0) != 0) continue;
    const std::string_view after = std::string_view(row).substr(kReceiverType.size());
    const bool known =
        std::any_of(recent_identities_.begin(), recent_identities_.end(),
                    [&](const std::string& held) { return after.substr(0, held.size()) == held; });
    if (!known) {
      const std::string shown(after.substr(0, id.size()));
      std::string hex;
      for (const char ch : shown) {
        char t[4];
        std::snprintf(t, sizeof t, " %02X", static_cast<unsigned char>(ch));
        hex += t;
      }
      fail("the receiver's identity reached the screen as" + hex + ", not as its glyphs");
    }
  }
}

void Soak::check_editor_save() {
  if (!saved_values_) return;
  const std::array<int, 10> shown = *saved_values_;
  saved_values_.reset();
  // A fault of the line at the save or since may have kept the writes from the receiver.
  if (!saved_on_good_line_ || saved_epoch_ != line_epoch_ || line_troubled()) {
    ++report_.editor_saves_skipped;
    return;
  }
  ++report_.editor_saves_checked;
  std::array<int, 10> due = shown;
  due[0] = (saved_first_held_ & ~saved_mask_) | (shown[0] & saved_mask_);
  std::string want, got;
  bool same = true;
  for (int k = 0; k < 10; ++k) {
    const int held = receiver_->peek(link::kPageEeprom, link::kCalibrationTable + k);
    same &= held == due[k];
    want += " " + std::to_string(shown[k]);
    got += " " + std::to_string(held);
  }
  if (saved_mask_ != 0xFF) {
    char under[64];
    std::snprintf(under, sizeof under, " (the first under the mask %02X left set)",
                  static_cast<unsigned>(saved_mask_));
    want += under;
  }
  if (!same)
    fail("after the editor's save the receiver holds" + got + ", the editor showed" + want);
}

void Soak::check_signalled_save() {
  if (!signalled_on_good_line_ || signalled_epoch_ != line_epoch_ || line_troubled()) {
    ++report_.editor_saves_skipped;
    return;
  }
  std::array<int, 10> held{};
  std::string got, old_text, new_text;
  for (int k = 0; k < 10; ++k) {
    held[static_cast<std::size_t>(k)] =
        receiver_->peek(link::kPageEeprom, link::kCalibrationTable + k);
    got += " " + std::to_string(held[static_cast<std::size_t>(k)]);
    old_text += " " + std::to_string(signalled_old_[static_cast<std::size_t>(k)]);
    new_text += " " + std::to_string(signalled_new_[static_cast<std::size_t>(k)]);
  }
  ++report_.editor_saves_checked;
  if (held != signalled_old_ && held != signalled_new_) {
    fail("SIGTERM during the editor's save left the receiver holding" + got + ", neither the old" +
         old_text + " nor the new" + new_text);
  }
}

void Soak::before_key() {
  check_stop();
  tick();
  if (last_screen_ != nullptr) {
    check_identity(*last_screen_);
  }
  check_editor_save();
  // The generator on the antenna input is moved now and then, as at a real bench.
  if (chance(0.01)) {
    receiver_->set_antenna(
        chance(0.2) ? sim::AntennaSignal::off()
                    : sim::AntennaSignal::one_tone(uniform(0.1e6, 30e6), uniform(-120.0, 0.0)));
  }
}

int Soak::give_key() {
  const int key = token_.front();
  token_.pop_front();
  // A save takes no key: one given means the save before it, if any, is over.
  signal_countdown_ = 0;
  if (key == shell::kKeyEnter) {
    // Item 0 of the editor starts the save, some 26 bytes with its restart: now and then a
    // SIGTERM at one of them.
    if (typed_line_ == "0" && last_screen_ != nullptr && options_.signals &&
        shell::end_signal_noted_fd() >= 0 && chance(0.3)) {
      if (const auto shown = editor_values(*last_screen_)) {
        signal_countdown_ = pick(1, 26);
        // After the signal the receiver must hold the table as it was, or as the editor showed it
        // (the first entry through a mask left set at the monitor), never some of each.
        signalled_new_ = *shown;
        signalled_new_[0] =
            (receiver_->peek(link::kPageEeprom, link::kCalibrationTable) & ~receiver_->mask()) |
            (signalled_new_[0] & receiver_->mask());
        for (int k = 0; k < 10; ++k) {
          signalled_old_[static_cast<std::size_t>(k)] =
              receiver_->peek(link::kPageEeprom, link::kCalibrationTable + k);
        }
        signalled_epoch_ = line_epoch_;
        signalled_on_good_line_ = !line_troubled();
      }
    }
    typed_line_.clear();
  } else if (key > 0 && key < 256 && typed_line_.size() < 8) {
    typed_line_ += static_cast<char>(key);
  }
  ++report_.keys;
  last_keys_[static_cast<std::size_t>(keys_kept_++ % static_cast<long>(kKeysKept))] = key;
  const double waited_s = now() - key_due_s_;
  report_.longest_key_wait_s = std::max(report_.longest_key_wait_s, waited_s);
  report_.faults_survived += faults_ended_;
  faults_ended_ = 0;
  // The next key of a word follows quickly; a new one after a look at the screen.
  key_due_s_ = now() + (token_.empty() ? uniform(0.3, 4.0) : uniform(0.05, 0.2));
  polls_standing_still_ = 0;
  return key;
}

std::optional<int> Soak::poll_key() {
  progress.fetch_add(1, std::memory_order_relaxed);
  if (now() < key_due_s_) {
    if (now() == last_poll_s_) {
      if (++polls_standing_still_ > kMaxPollsStandingStill) {
        fail("hang: a live loop polls for keys without the clock moving");
      }
    } else {
      polls_standing_still_ = 0;
    }
    last_poll_s_ = now();
    return std::nullopt;
  }
  before_key();
  if (token_.empty()) {
    // The technician watches the live display a while before pressing a key.
    if (chance(0.6)) {
      key_due_s_ = now() + uniform(1.0, 15.0);
      return std::nullopt;
    }
    generate_token(true);
  }
  return give_key();
}

int Soak::wait_key() {
  progress.fetch_add(1, std::memory_order_relaxed);
  if (now() < key_due_s_) clock_.sleep_until(key_due_s_);
  before_key();
  if (token_.empty()) generate_token(false);
  return give_key();
}

void Soak::junk() {
  static constexpr const char* kJunk[] = {"",     " ",    "abc", "1,2", "\"",    "&H1F",
                                          "1e3",  "-",    ".",   "+5",  "  7  ", "12a",
                                          "9999", "-0.5", "0x1", "?",   "%%",    "1 2"};
  queue(kJunk[pick(0, static_cast<int>(std::size(kJunk)) - 1)]);
}

void Soak::number_token() {
  const int roll = pick(0, 99);
  if (roll < 60) {
    queue(std::to_string(pick(-20, 400)));
  } else if (roll < 70) {
    queue("0");
  } else if (roll < 75) {
    queue(std::to_string(pick(-40000, 99999)));
  } else if (roll < 88) {
    junk();
  }  // else ENTER alone
  queue("\r");
}

void Soak::menu_token(const shell::Screen& s) {
  std::vector<int> items = menu_items(s);
  const bool main_menu = s.row_trimmed(1) == kMainTitle;
  const int roll = pick(0, 99);
  if (roll < 78 && !items.empty()) {
    auto any = [&] {
      return items[static_cast<std::size_t>(pick(0, static_cast<int>(items.size()) - 1))];
    };
    int item = any();
    // End program ends the run: rarely, so that runs are long; the information pages, open to
    // all, would otherwise take most of the visits before a logon.
    while (main_menu && ((item == kEndProgramItem && !chance(0.05)) ||
                         (item == kInformationItem && !chance(0.2)))) {
      item = any();
    }
    queue(std::to_string(item));
  } else if (roll < 88) {
    queue(std::to_string(pick(-3, 20)));
  } else {
    junk();
  }
  queue("\r");
}

void Soak::monitor_token() {
  static constexpr const char* kCommands[] = {
      "a1f4", "a20",  "p2",  "p0", "pf", "d",  "d4",  "d20", "m",  "s",   "xe", "xf",
      "x1",   "x3",   "w5a", "k0", "kf", "b5", "l0",  "l2",  "?",  "x e", "",   "A1",
      "zz",   "d1ff", "q",   "q",  "q",  "q",  "a10", "r",   "p1", "d10", "xc", "w"};
  queue(kCommands[pick(0, static_cast<int>(std::size(kCommands)) - 1)]);
  queue("\r");
}

void Soak::generate_token(bool live) {
  // A stray key now and then, of any kind.
  if (chance(0.04)) {
    const int roll = pick(0, 9);
    if (roll < 5) {
      token_.push_back(pick(0, 255));
    } else if (roll < 7) {
      token_.push_back(shell::kKeySpecial + pick(1, 0x200));
    } else if (roll < 9) {
      queue("x");
      token_.push_back(shell::kKeyBackspace);
    } else {
      token_.push_back(shell::kKeyBackspace);
    }
    return;
  }
  if (live) {
    const int roll = pick(0, 99);
    if (roll < 65) {
      queue("\r");
    } else if (roll < 85) {
      queue(" ");
    } else {
      token_.push_back(pick(0x20, 0x7E));
    }
    return;
  }
  if (last_screen_ == nullptr) {
    queue("\r");
    return;
  }
  const shell::Screen& s = *last_screen_;
  const std::string row = s.row_text(s.row());
  const std::string prompt = row.substr(0, static_cast<std::size_t>(std::max(0, s.col() - 1)));
  if (prompt.find("Enter item number") != std::string::npos) {
    menu_token(s);
  } else if (prompt.find("QMBUG>") != std::string::npos) {
    monitor_token();
  } else if (prompt.find("Enter 1 to continue") != std::string::npos) {
    // The memory preset clears the options and the calibration: not every time.
    if (chance(0.4)) {
      queue("1\r");
    } else {
      junk();
      queue("\r");
    }
  } else if (prompt.find("Press ENTER") != std::string::npos) {
    if (!chance(0.85)) junk();
    queue("\r");
  } else if (prompt.find("1 or 2") != std::string::npos) {
    const int roll = pick(0, 9);
    queue(roll < 5 ? "1\r" : roll < 9 ? "2\r" : "3\r");
  } else {
    number_token();
  }
}

void Soak::tick() {
  if (!options_.faults) return;
  const double t = now();
  if (fault_active_ && t >= fault_until_s_) end_fault();
  if (!fault_active_ && t >= next_fault_s_) start_fault();
}

void Soak::start_fault() {
  const double t = now();
  next_fault_s_ = t + std::exponential_distribution<double>(1.0 / kMeanFaultGap_s)(rng_);
  SoakPort* port = ports_.empty() ? nullptr : ports_.back();
  const int roll = pick(0, 99);
  FaultKind kind = roll < 30   ? FaultKind::kSilent
                   : roll < 60 ? FaultKind::kNoise
                   : roll < 75 ? FaultKind::kBurst
                               : FaultKind::kGone;
  // Without an open port only the device itself can go; mostly the fault waits for a port.
  if (port == nullptr) {
    if (chance(0.9)) {
      next_fault_s_ = t + uniform(1.0, 10.0);
      return;
    }
    kind = FaultKind::kGone;
  }
  ++report_.faults[static_cast<std::size_t>(kind)];
  if (kind == FaultKind::kSilent || kind == FaultKind::kGone) ++line_epoch_;
  switch (kind) {
    case FaultKind::kSilent:
      port->options.line_cut = true;
      fault_active_ = true;
      fault_until_s_ = t + uniform(0.5, 20.0);
      break;
    case FaultKind::kNoise:
    case FaultKind::kBurst: {
      const int n = kind == FaultKind::kNoise
                        ? pick(1, 8)
                        : pick(static_cast<int>(sim::kReceiveQueueSize) + 1, 700);
      std::vector<std::uint8_t> bytes(static_cast<std::size_t>(n));
      for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(pick(0, 255));
      port->inject(bytes);
      ++faults_ended_;
      break;
    }
    case FaultKind::kGone:
      // The cable is unplugged: what was open stays dead, a new opening fails until it is back.
      gone_ = true;
      for (SoakPort* p : ports_) p->options.device_gone = true;
      fault_active_ = true;
      fault_until_s_ = t + uniform(1.0, 60.0);
      break;
  }
  active_kind_ = kind;
}

void Soak::end_fault() {
  fault_active_ = false;
  ++line_epoch_;
  ++faults_ended_;
  if (active_kind_ == FaultKind::kSilent) {
    for (SoakPort* p : ports_) p->options.line_cut = false;
  }
  if (active_kind_ == FaultKind::kGone) gone_ = false;
}

void Soak::new_receiver() {
  sim::ReceiverSettings settings;
  settings.extended_memory = chance(0.7);
  const int options_roll = pick(0, 3);
  settings.option_byte = static_cast<std::uint8_t>(options_roll == 0   ? 0
                                                   : options_roll == 1 ? 3
                                                   : options_roll == 2 ? 7
                                                                       : pick(0, 255));
  settings.attenuator_10db = (settings.option_byte & 0x04) != 0;
  identity_ = sim::default_identity(settings.extended_memory);
  // Now and then a receiver whose identity holds bytes that would act on a terminal: the bell,
  // escape, carriage return, NUL, CSI.
  if (chance(0.4)) {
    static constexpr std::uint8_t kHostile[] = {0x07, 0x1B, 0x0D, 0x0A, 0x00, 0x9B,
                                                0x08, 0xFF, 0x7F, '[',  '2',  'J'};
    for (int i = 0; i < 7; ++i)
      identity_[static_cast<std::size_t>(i)] =
          kHostile[pick(0, static_cast<int>(std::size(kHostile)) - 1)];
    settings.identity = identity_;
  }
  receiver_ = std::make_unique<sim::Receiver>(settings);
  receiver_->set_recording(false);
  receiver_->set_antenna(sim::AntennaSignal::one_tone(7.1e6, -40.0));
}

std::unique_ptr<link::Port> Soak::open_port(int port_number) {
  tick();
  ++report_.logons;
  if (port_number != 1 && port_number != 2) {
    throw Fault(kDeviceUnavailable, "COM" + std::to_string(port_number));
  }
  if (gone_) throw Fault(kDeviceUnavailable, "virtual receiver (unplugged)");
  return std::make_unique<SoakPort>(*this, clock_, *receiver_);
}

Report Soak::run() {
  wall_start_s_ = wall_now_s();
  // A hang that does not even move the clock: nothing at all happens for a minute of wall time.
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::thread watchdog([&] {
    long seen = -1;
    double since_s = wall_now_s();
    std::unique_lock<std::mutex> lock(m);
    while (!cv.wait_for(lock, std::chrono::seconds(1), [&] { return done; })) {
      const long now_progress = progress.load(std::memory_order_relaxed);
      if (now_progress != seen) {
        seen = now_progress;
        since_s = wall_now_s();
      } else if (wall_now_s() - since_s > kWatchdog_s) {
        std::fprintf(stderr,
                     "soak FAILED: hang: nothing happened for %.0f s of wall time (seed %llu)\n",
                     kWatchdog_s, static_cast<unsigned long long>(options_.seed));
        std::fflush(stderr);
        std::_Exit(1);
      }
    }
  });

  static constexpr const char* kCommandLines[] = {"", "1", "1", "2", "COM1", "3", "port 2"};
  while (!stopping_) {
    // Without the samples' own room, which grows with the run.
    heap_samples_.push_back(heap_in_use() - heap_samples_.capacity() * sizeof(std::size_t));
    if (!receiver_ || report_.runs % 6 == 0) new_receiver();
    shell::Console console(terminal_, clock_);
    link::SerialLine line(clock_, [this](int n) { return open_port(n); });
    Program p{State{}, console, line};
    current_ = &p;
    last_screen_ = &console.screen();
    ++report_.runs;
    try {
      app::start_up(p, kCommandLines[pick(0, static_cast<int>(std::size(kCommandLines)) - 1)]);
      const int status = options_.program(p);
      ++(status == app::kExitEnd ? report_.runs_ended : report_.runs_by_fault);
    } catch (const SoakStop&) {
    } catch (const shell::EndSignal&) {
      if (signal_raised_) {
        ++report_.runs_by_signal;
      } else {
        stopping_ = true;  // the user's Ctrl-C or SIGTERM: the soak ends here
      }
    } catch (const std::exception& e) {
      if (!stopping_) {
        report_.passed = false;
        report_.failure = std::string("the program threw: ") + e.what();
        report_.screen = screen_text(console.screen());
        stopping_ = true;
      }
    }
    if (report_.screen.empty() && stopping_) report_.screen = screen_text(console.screen());
    if (signal_raised_) {
      signal_raised_ = false;
      signal_countdown_ = 0;
      shell::forget_end_signal();
      // No key follows in this run, and the next may bring another receiver.
      try {
        check_editor_save();
        check_signalled_save();
      } catch (const SoakStop&) {
      }
    }
    current_ = nullptr;
    last_screen_ = nullptr;
  }
  {
    std::lock_guard<std::mutex> lock(m);
    done = true;
  }
  cv.notify_all();
  watchdog.join();

  report_.virtual_s = now();
  report_.heap = heap_verdict(heap_samples_, kHeapSlack);
  if (report_.passed && report_.heap.grew) {
    report_.passed = false;
    report_.failure = "the heap grew across the run: at least " +
                      std::to_string(report_.heap.late_min) +
                      " bytes in use at the start of the "
                      "last runs, at most " +
                      std::to_string(report_.heap.early_max) + " at the first";
  }
  const long kept = std::min<long>(keys_kept_, static_cast<long>(kKeysKept));
  for (long i = keys_kept_ - kept; i < keys_kept_; ++i) {
    report_.last_keys.push_back(
        key_text(last_keys_[static_cast<std::size_t>(i % static_cast<long>(kKeysKept))]));
  }
  return report_;
}

}  // namespace

const char* fault_name(FaultKind kind) {
  switch (kind) {
    case FaultKind::kSilent:
      return "receiver silent";
    case FaultKind::kNoise:
      return "noise bytes";
    case FaultKind::kBurst:
      return "bursts past the 512-byte queue";
    case FaultKind::kGone:
      return "device gone and back";
  }
  return "";
}

HeapVerdict heap_verdict(const std::vector<std::size_t>& samples, std::size_t slack) {
  HeapVerdict v;
  v.samples = samples.size();
  if (samples.size() < 9) return v;
  const std::size_t third = samples.size() / 3;
  v.early_max = *std::max_element(samples.begin(), samples.begin() + static_cast<long>(third));
  v.late_min = *std::min_element(samples.end() - static_cast<long>(third), samples.end());
  v.grew = v.late_min > v.early_max + slack;
  return v;
}

std::vector<int> menu_items(const shell::Screen& screen) {
  std::vector<int> items;
  for (int r = 1; r <= shell::Screen::kRows; ++r) {
    const std::string row = screen.row_text(r);
    std::size_t i = row.find_first_not_of(" *");
    if (i == std::string::npos) continue;
    int value = 0;
    const auto [end, ec] = std::from_chars(row.data() + i, row.data() + row.size(), value);
    if (ec != std::errc() || end == row.data() + i || end - (row.data() + i) > 2) continue;
    if (end < row.data() + row.size() && *end == ')') items.push_back(value);
  }
  return items;
}

std::optional<std::array<int, 10>> editor_values(const shell::Screen& screen) {
  constexpr std::size_t kLabelWidth = 36;
  if (screen.row_text(5).find("Cal value for S1 point") == std::string::npos ||
      screen.row_text(14).find("Filter cal 6dB ref") == std::string::npos) {
    return std::nullopt;
  }
  constexpr std::size_t kFieldWidth = 3;  // "###"
  std::array<int, 10> values{};
  for (int k = 0; k < 10; ++k) {
    // The row is not cleared before it is drawn, so text of an earlier screen may follow the
    // field; a value too wide for it stands as "%" and all its digits.
    const std::string rest = screen.row_text(5 + k).substr(kLabelWidth);
    const bool wide = rest[0] == '%';
    const std::string field = wide ? rest.substr(1) : rest.substr(0, kFieldWidth);
    const std::size_t start = field.find_first_not_of(' ');
    if (start == std::string::npos) return std::nullopt;
    const char* end = field.data() + field.size();
    const auto [stop, ec] =
        std::from_chars(field.data() + start, end, values[static_cast<std::size_t>(k)]);
    if (ec != std::errc() || (!wide && stop != end) || (wide && stop == field.data() + start)) {
      return std::nullopt;
    }
  }
  return values;
}

std::string screen_text(const shell::Screen& screen) {
  std::string out;
  for (int r = 1; r <= shell::Screen::kRows; ++r) {
    char number[8];
    std::snprintf(number, sizeof number, "%2d|", r);
    out += number;
    std::string row = trimmed(screen.row_text(r));
    for (char& c : row) {
      const auto b = static_cast<unsigned char>(c);
      if (b < 0x20 || b >= 0x7F) c = '?';
    }
    out += row + "\n";
  }
  return out;
}

Report run_soak(const Options& options) {
  Soak soak(options);
  return soak.run();
}

}  // namespace qm::soak
