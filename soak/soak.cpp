// The soak's loop: the program run after run against the virtual receiver on a virtual clock,
// the typist's keys given to it, the faults let into its line and the checks asked at every key,
// and the watchdog that ends a soak in which nothing moves.
#include "soak/soak.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "app/main_loop.h"
#include "link/port.h"
#include "link/serial_line.h"
#include "shell/clock.h"
#include "shell/console.h"
#include "shell/end_signal.h"
#include "shell/program.h"
#include "shell/terminal.h"
#include "sim/firmware.h"
#include "sim/signal_model.h"
#include "soak/checks.h"
#include "soak/dice.h"
#include "soak/faults.h"
#include "soak/keys.h"
#include "soak/screen_reading.h"

namespace qm::soak {

namespace {

// Thrown through the program to end a run: the soak's time is up or a check failed. It is no
// std::exception, so that none of the program's own handlers takes it for one of theirs.
struct SoakStop {};

constexpr double kWatchdog_s = 60.0;

double wall_now_s() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

bool is_menu_title(std::string_view title) {
  return std::find(std::begin(kMenuTitles), std::end(kMenuTitles), title) != std::end(kMenuTitles);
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

class Soak {
 public:
  explicit Soak(const Options& options);
  Report run();

  // Hooks of the clock and the terminal.
  void time_passes(double deadline_s);
  void shown(const shell::Screen& screen);
  std::optional<int> poll_key();
  int wait_key();
  std::atomic<long> progress{0};

 private:
  double now() const { return clock_.now_s(); }

  [[noreturn]] void fail(const std::string& what);
  // Ends the run on a check's failure.
  void verdict(const Failure& failure) {
    if (failure) fail(*failure);
  }
  void check_stop();
  void before_key();
  int give_key();
  // Item 0 of the editor starts the save, some 26 bytes with its restart: now and then a
  // SIGTERM at one of them.
  void maybe_signal_the_save();
  void new_receiver();

  Options options_;
  Dice dice_;
  Report report_;
  SoakClock clock_{*this};
  SoakTerminal terminal_{*this};
  Typist typist_{dice_, report_};
  Faults faults_;
  Checks checks_{options_, report_};
  std::unique_ptr<sim::Receiver> receiver_;
  sim::Identity identity_{};
  Program* current_ = nullptr;
  double wall_start_s_ = 0.0;
  bool stopping_ = false;

  // The screen as last shown, and its title.
  std::string title_;
  bool title_was_menu_ = true;
  const shell::Screen* last_screen_ = nullptr;
};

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

Soak::Soak(const Options& options)
    : options_(options), dice_(options.seed), faults_(dice_, clock_, report_, options.faults) {
  if (!options_.program) options_.program = [](Program& p) { return app::main_loop(p); };
  clock_.set_wall_time(shell::WallTime{2026, 12, 22, 9, 0, 0});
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
  verdict(checks_.time_passes(deadline_s, typist_.key_due_s()));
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
  verdict(checks_.shown(screen, *receiver_, faults_.line_state()));
}

void Soak::before_key() {
  check_stop();
  faults_.tick();
  if (last_screen_ != nullptr && current_ != nullptr) {
    verdict(checks_.identity(*last_screen_, current_->state.identity));
  }
  verdict(checks_.editor_save(*receiver_, faults_.line_state()));
  // The generator on the antenna input is moved now and then, as at a real bench.
  if (dice_.chance(0.01)) {
    receiver_->set_antenna(
        dice_.chance(0.2)
            ? sim::AntennaSignal::off()
            : sim::AntennaSignal::one_tone(dice_.uniform(0.1e6, 30e6), dice_.uniform(-120.0, 0.0)));
  }
}

void Soak::maybe_signal_the_save() {
  if (typist_.typed_line() != "0" || last_screen_ == nullptr || !options_.signals ||
      shell::end_signal_noted_fd() < 0 || !dice_.chance(0.3)) {
    return;
  }
  if (const auto shown = editor_values(*last_screen_)) {
    faults_.arm_signal(dice_.pick(1, 26));
    checks_.expect_signalled_save(*shown, *receiver_, faults_.line_state());
  }
}

int Soak::give_key() {
  const int key = typist_.next_key();
  // A save takes no key: one given means the save before it, if any, is over.
  faults_.disarm_signal();
  if (key == shell::kKeyEnter) maybe_signal_the_save();
  typist_.took(key, now());
  report_.faults_survived += faults_.take_ended();
  checks_.key_taken();
  return key;
}

std::optional<int> Soak::poll_key() {
  progress.fetch_add(1, std::memory_order_relaxed);
  if (now() < typist_.key_due_s()) {
    verdict(checks_.polled(now()));
    return std::nullopt;
  }
  before_key();
  if (!typist_.typing()) {
    if (typist_.watches_a_while(now())) return std::nullopt;
    typist_.type_word(true, last_screen_);
  }
  return give_key();
}

int Soak::wait_key() {
  progress.fetch_add(1, std::memory_order_relaxed);
  if (now() < typist_.key_due_s()) clock_.sleep_until(typist_.key_due_s());
  before_key();
  if (!typist_.typing()) typist_.type_word(false, last_screen_);
  return give_key();
}

void Soak::new_receiver() {
  sim::ReceiverSettings settings;
  settings.extended_memory = dice_.chance(0.7);
  const int options_roll = dice_.pick(0, 3);
  settings.option_byte = static_cast<std::uint8_t>(options_roll == 0   ? 0
                                                   : options_roll == 1 ? 3
                                                   : options_roll == 2 ? 7
                                                                       : dice_.pick(0, 255));
  settings.attenuator_10db = (settings.option_byte & 0x04) != 0;
  identity_ = sim::default_identity(settings.extended_memory);
  // Now and then a receiver whose identity holds bytes that would act on a terminal: the bell,
  // escape, carriage return, NUL, CSI.
  if (dice_.chance(0.4)) {
    static constexpr std::uint8_t kHostile[] = {0x07, 0x1B, 0x0D, 0x0A, 0x00, 0x9B,
                                                0x08, 0xFF, 0x7F, '[',  '2',  'J'};
    for (int i = 0; i < 7; ++i)
      identity_[static_cast<std::size_t>(i)] =
          kHostile[dice_.pick(0, static_cast<int>(std::size(kHostile)) - 1)];
    settings.identity = identity_;
  }
  receiver_ = std::make_unique<sim::Receiver>(settings);
  receiver_->set_recording(false);
  receiver_->set_antenna(sim::AntennaSignal::one_tone(7.1e6, -40.0));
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
    checks_.sample_heap();
    if (!receiver_ || report_.runs % 6 == 0) new_receiver();
    shell::Console console(terminal_, clock_);
    link::SerialLine line(clock_, [this](int n) { return faults_.open_port(n, *receiver_); });
    Program p{State{}, console, line};
    current_ = &p;
    last_screen_ = &console.screen();
    ++report_.runs;
    try {
      app::start_up(p,
                    kCommandLines[dice_.pick(0, static_cast<int>(std::size(kCommandLines)) - 1)]);
      const int status = options_.program(p);
      ++(status == app::kExitEnd ? report_.runs_ended : report_.runs_by_fault);
    } catch (const SoakStop&) {
    } catch (const shell::EndSignal&) {
      if (faults_.signal_raised()) {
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
    if (faults_.signal_raised()) {
      faults_.signal_handled();
      shell::forget_end_signal();
      // No key follows in this run, and the next may bring another receiver.
      try {
        verdict(checks_.editor_save(*receiver_, faults_.line_state()));
        verdict(checks_.signalled_save(*receiver_, faults_.line_state()));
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
  if (const Failure grew = checks_.heap(); grew && report_.passed) {
    report_.passed = false;
    report_.failure = *grew;
  }
  report_.last_keys = typist_.last_keys();
  return report_;
}

}  // namespace

Report run_soak(const Options& options) {
  Soak soak(options);
  return soak.run();
}

}  // namespace qm::soak
