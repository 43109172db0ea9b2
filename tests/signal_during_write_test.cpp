// A stop signal at every byte of a write into the receiver's memory: the short writes (the
// calibration table, the clock, the option byte) go out whole with their restart, so the memory
// holds the old contents or the new, never half of each; the memory preset, which cannot wait,
// ends at once and says what it left behind. Keys typed ahead start nothing once a signal has
// come. Each case runs in a process of its own, since a noted signal stays noted for the process's
// life.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/menus.h"
#include "link/receiver_map.h"
#include "link/serial_line.h"
#include "measure/cal_editor.h"
#include "setup/clock_time.h"
#include "setup/memory_preset.h"
#include "setup/receiver_options.h"
#include "shell/clock.h"
#include "shell/console.h"
#include "shell/end_signal.h"
#include "shell/program.h"
#include "shell/terminal_scripted.h"
#include "sim/firmware.h"
#include "sim/sim_port.h"

namespace qm {
namespace {

// A signal raised right after the byte numbered after (from 1) has gone.
struct SignalAt {
  int after;
  int signal;
};

// Hands each byte to the virtual receiver's port and raises the signals due after it.
class SignalAfterByte final : public link::Port {
 public:
  SignalAfterByte(std::unique_ptr<link::Port> inner, const std::vector<SignalAt>& signals,
                  int& count)
      : inner_(std::move(inner)), signals_(signals), count_(count) {}
  void send(std::uint8_t byte) override {
    inner_->send(byte);
    ++count_;
    for (const SignalAt& s : signals_) {
      if (s.after == count_) ::raise(s.signal);
    }
  }
  bool byte_waiting() override { return inner_->byte_waiting(); }
  std::uint8_t take_byte() override { return inner_->take_byte(); }
  bool wait_byte(double deadline_s) override { return inner_->wait_byte(deadline_s); }
  void close() override { inner_->close(); }

 private:
  std::unique_ptr<link::Port> inner_;
  const std::vector<SignalAt>& signals_;
  int& count_;
};

struct Bench {
  Bench() {
    line.open(1);
    p.state.logged_on = kTrue;
    p.state.extended_memory = kTrue;
    clock.set_wall_time({2026, 12, 25, 9, 30, 15});
  }
  std::vector<std::uint8_t> memory(int page, int address, int n) const {
    std::vector<std::uint8_t> out;
    for (int k = 0; k < n; ++k) out.push_back(receiver.peek(page, address + k));
    return out;
  }

  std::vector<SignalAt> signals;
  int sent = 0;
  shell::VirtualClock clock;
  shell::ScriptedTerminal terminal{clock};
  shell::Console console{terminal, clock};
  sim::Receiver receiver;
  link::SerialLine line{clock, [this](int port) -> std::unique_ptr<link::Port> {
                          return std::make_unique<SignalAfterByte>(
                              sim::sim_port_opener(clock, receiver)(port), signals, sent);
                        }};
  Program p{State{}, console, line};
};

// One short write: what to set up, the keys, the procedure, and where in memory it writes.
struct ShortWrite {
  const char* name;
  std::function<void(Bench&)> prepare;
  const char* keys;
  void (*procedure)(Program&);
  int page, address, size;
  bool restarts;  // the write's own restart belongs to it
};

const std::vector<ShortWrite>& short_writes() {
  static const std::vector<ShortWrite> writes = {
      {"calibration table",
       [](Bench& b) {
         b.p.state.working_copy = {64, 10, 10, 10, 10, 15, 30, 20, 24, 4};
         const std::uint8_t old_table[] = {51, 52, 53, 54, 55, 15, 30, 20, 24, 4};
         for (int k = 0; k < 10; ++k) {
           b.receiver.poke(link::kPageEeprom, link::kCalibrationTable + k, old_table[k]);
         }
       },
       "1\r51\r2\r52\r3\r53\r4\r54\r5\r55\r6\r56\r7\r57\r8\r58\r9\r59\r10\r60\r0\r",
       measure::cal_value_editor, link::kPageEeprom, link::kCalibrationTable,
       link::kCalibrationEntries, true},
      {"clock", [](Bench&) {}, "\r", setup::set_clock_time, link::kPageRam, link::kClockRegisters,
       6, false},
      {"option byte", [](Bench& b) { b.receiver.poke(link::kPageEeprom, link::kOptionByte, 0); },
       "1\r", setup::setup_receiver_options, link::kPageEeprom, link::kOptionByte, 1, false},
  };
  return writes;
}

// The write's bytes and its memory afterwards, without a signal: from the first byte of the
// write on (the bytes before it, such as the options screen's read, are counted too).
struct Reference {
  std::vector<std::uint8_t> before, after;
  int bytes = 0;
};

Reference reference(const ShortWrite& w) {
  Bench b;
  w.prepare(b);
  Reference r;
  r.before = b.memory(w.page, w.address, w.size);
  b.terminal.type(w.keys);
  try {
    w.procedure(b.p);
  } catch (const shell::ScriptEnded&) {
  }
  r.after = b.memory(w.page, w.address, w.size);
  r.bytes = b.sent;
  return r;
}

// Exit codes of a case's process.
enum Outcome {
  kWhole = 0,      // old or new, the restart sent where it belongs, the signal then honoured
  kMixed = 1,      // half of each
  kNoRestart = 2,  // the new contents without their restart
  kNotEnded = 3,   // the signal was never honoured
};

// What the receiver holds as the run ends.
int judged(const Bench& b, const ShortWrite& w, const Reference& ref, bool ended) {
  const std::vector<std::uint8_t> now = b.memory(w.page, w.address, w.size);
  if (now != ref.before && now != ref.after) return kMixed;
  const std::vector<std::uint8_t>& got = b.receiver.received();
  if (w.restarts && now == ref.after &&
      (got.empty() || got.back() != link::kOpRoutine + link::kRoutineRestart))
    return kNoRestart;
  return ended ? kWhole : kNotEnded;
}

// The case whose process a second signal may end at once, outside a write; judged by the last
// resort then. The signals are raised by the case's own port, so the handler runs inside its
// send, where the case's objects can be read.
struct EndingCase {
  const Bench* bench;
  const ShortWrite* write;
  const Reference* ref;
};
EndingCase g_ending{};

extern "C" void judge_at_once() {
  if (g_ending.bench != nullptr)
    _exit(judged(*g_ending.bench, *g_ending.write, *g_ending.ref, true));
}

// SIGTERM after byte signal_after, and then, when second_gap > 0, SIGINT that many bytes later
// (Ctrl-C pressed after a kill, or twice): the first one ends the run.
int run_case(const ShortWrite& w, const Reference& ref, int signal_after, int second_gap) {
  shell::install_end_signal_handlers(judge_at_once);
  Bench b;
  g_ending = {&b, &w, &ref};
  w.prepare(b);
  b.signals.push_back({signal_after, SIGTERM});
  if (second_gap > 0) b.signals.push_back({signal_after + second_gap, SIGINT});
  b.terminal.type(w.keys);
  bool ended = false;
  try {
    w.procedure(b.p);
    // The procedure's next wait, as the menu's would be.
    b.console.pause(0.2);
  } catch (const shell::EndSignal& e) {
    ended = e.signal == SIGTERM;
  } catch (const shell::ScriptEnded&) {
  }
  return judged(b, w, ref, ended);
}

TEST(SignalDuringWriteDeathTest, ShortWritesGoOutWhole) {
  for (const ShortWrite& w : short_writes()) {
    const Reference ref = reference(w);
    ASSERT_NE(ref.before, ref.after) << w.name << ": the write changes the memory";
    // One signal; two close together, the second on the next byte or some 30 ms (4 bytes) later.
    for (const int second_gap : {0, 1, 4}) {
      for (int k = 1; k <= ref.bytes; ++k) {
        EXPECT_EXIT(std::exit(run_case(w, ref, k, second_gap)), ::testing::ExitedWithCode(kWhole),
                    "")
            << w.name << ", signal after byte " << k << " of " << ref.bytes << ", a second one "
            << second_gap << " bytes later";
      }
    }
  }
}

// The preset cut short ends the run at once and leaves the technician a notice.
TEST(SignalDuringWriteDeathTest, MemoryPresetCutShortSaysSo) {
  EXPECT_EXIT(
      {
        shell::install_end_signal_handlers();
        Bench b;
        b.signals.push_back({200, SIGTERM});
        int code = 1;
        try {
          setup::preset_and_test_memory(b.p);
        } catch (const shell::EndSignal& e) {
          if (e.notice != nullptr && b.sent < 205) {
            code = 0;
            std::fprintf(stderr, "%s\n", e.notice);
          }
        }
        std::exit(code);
      },
      ::testing::ExitedWithCode(0), "memory is incomplete.*run Preset and Test Memory again");
}

// A terminal that was slow to take a screen: the signal comes while the screen that holds this
// text is being drawn, the keys the technician typed meanwhile are already waiting.
class SignalWhileDrawing final : public shell::Terminal {
 public:
  SignalWhileDrawing(shell::ScriptedTerminal& inner, std::string_view text,
                     const sim::Receiver& receiver)
      : inner_(inner), text_(text), receiver_(receiver) {}
  void show(const shell::Screen& screen) override {
    inner_.show(screen);
    if (sent_at_signal_ < 0 && shows(screen)) {
      sent_at_signal_ = static_cast<int>(receiver_.received().size());
      ::raise(SIGTERM);
    }
  }
  void bell() override { inner_.bell(); }
  std::optional<int> poll_key() override { return inner_.poll_key(); }
  // A key already waiting is taken without a wait, as from a real keyboard's queue.
  int wait_key() override {
    if (const auto key = inner_.poll_key()) return *key;
    return inner_.wait_key();
  }
  // How many bytes the receiver had when the signal came; -1 before.
  int sent_at_signal() const { return sent_at_signal_; }

 private:
  bool shows(const shell::Screen& screen) const {
    for (int r = 1; r <= shell::Screen::kRows; ++r) {
      if (screen.row_trimmed(r).find(text_) != std::string::npos) return true;
    }
    return false;
  }

  shell::ScriptedTerminal& inner_;
  std::string text_;
  const sim::Receiver& receiver_;
  int sent_at_signal_ = -1;
};

struct TypedAhead {
  const char* text;  // on the screen being drawn when the signal comes
  const char* keys;  // typed ahead: what they would have started
  void (*menu)(Program&);
};

// Exit codes of a case's process.
enum TypedAheadOutcome {
  kNothingStarted = 0,
  kNotThrown = 1,  // the keys ran out without the signal
  kStarted = 2,    // the receiver was sent bytes after the signal
  kCutShort = 3,   // a procedure began and reported itself cut short
  kKeysTaken = 4,  // a key was taken after the signal
};

int run_typed_ahead(const TypedAhead& t) {
  shell::install_end_signal_handlers();
  shell::VirtualClock clock;
  shell::ScriptedTerminal keys{clock};
  sim::Receiver receiver;
  SignalWhileDrawing terminal{keys, t.text, receiver};
  shell::Console console{terminal, clock};
  link::SerialLine line{clock, sim::sim_port_opener(clock, receiver)};
  line.open(1);
  Program p{State{}, console, line};
  p.state.logged_on = kTrue;
  p.state.extended_memory = kTrue;
  const std::string typed = t.keys;
  keys.type(typed);
  try {
    t.menu(p);
  } catch (const shell::EndSignal& e) {
    if (e.notice != nullptr) return kCutShort;
    if (static_cast<int>(receiver.received().size()) != terminal.sent_at_signal()) return kStarted;
    if (keys.pending() != typed.size()) return kKeysTaken;
    return kNothingStarted;
  } catch (const shell::ScriptEnded&) {
  }
  return kNotThrown;
}

TEST(SignalDuringWriteDeathTest, KeysTypedAheadStartNothingAfterASignal) {
  const TypedAhead cases[] = {
      {"LOGON / SETUP / DEBUG", "2\r1\r", app::logon_setup_debug_menu},
      {"LOGON / SETUP / DEBUG", "5\r", app::logon_setup_debug_menu},
      {"ADJUST IF AND S-METER", "3\r0\r", app::adjust_if_smeter_menu},
      {"Update receiver and exit to menu", "0\r", measure::view_edit_cal_values},
  };
  for (const TypedAhead& t : cases) {
    EXPECT_EXIT(std::exit(run_typed_ahead(t)), ::testing::ExitedWithCode(kNothingStarted), "")
        << t.text << ", typed ahead " << ::testing::PrintToString(std::string(t.keys));
  }
}

}  // namespace
}  // namespace qm
