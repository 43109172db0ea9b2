// The display and controls test on the virtual receiver, its front panel operated between the
// cycles of the live display.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "collecting_sink.h"
#include "expected_screens.h"
#include "link/serial_line.h"
#include "setup/display_test.h"
#include "shell/program.h"
#include "shell/terminal_scripted.h"
#include "sim/firmware.h"
#include "sim/sim_port.h"

namespace qm::setup {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint8_t kButtonQuery = 0x2F;

// The line to the virtual receiver, with a hand on its front panel: the action set for the
// k-th answering opcode (the button query and the counter reads, counted from 1) runs just
// before the receiver takes it. Every byte sent is kept, whether the receiver took it or not.
class PanelPort final : public link::Port {
 public:
  PanelPort(shell::Clock& clock, sim::Receiver& rx, std::map<int, std::function<void()>>& actions)
      : inner_(clock, rx), actions_(actions) {}
  void send(std::uint8_t byte) override {
    sent.push_back(byte);
    if (byte == kButtonQuery || byte == 0x71) {
      if (auto a = actions_.find(++asked_); a != actions_.end()) a->second();
    }
    inner_.send(byte);
  }
  bool byte_waiting() override { return inner_.byte_waiting(); }
  std::uint8_t take_byte() override { return inner_.take_byte(); }
  bool wait_byte(double deadline_s) override { return inner_.wait_byte(deadline_s); }
  void close() override { inner_.close(); }

  Bytes sent;

 private:
  sim::SimPort inner_;
  std::map<int, std::function<void()>>& actions_;
  int asked_ = 0;
};

struct PanelBench {
  PanelBench() {
    line.open(1);
    p.state.logged_on = kTrue;
  }

  // ENTER, pressed with the action of answering opcode k.
  void enter_at(int k) {
    then(k, [this] { terminal.type("\r"); });
  }
  // Runs the test to its end.
  void run() {
    try {
      test_display_and_controls(p);
    } catch (const shell::ScriptEnded&) {
      ADD_FAILURE() << "the test waited for a key the script does not hold";
    }
  }
  // Adds an action to what runs at answering opcode k.
  void then(int k, std::function<void()> action) {
    auto& slot = actions[k];
    slot = [first = std::move(slot), action = std::move(action)] {
      if (first) first();
      action();
    };
  }
  // Rows 8 to 18 as they stand when answering opcode k is sent: the cycle before it drawn.
  void snapshot_at(int k, std::vector<std::string>& rows) {
    then(k, [this, &rows] {
      rows.clear();
      for (int r = 8; r <= 18; ++r) rows.push_back(console.screen().row_trimmed(r));
    });
  }
  // The four answering opcodes of cycle n (from 1): the button query, then the three counters.
  static int query(int cycle) { return 4 * (cycle - 1) + 1; }
  std::string row(int r) const { return console.screen().row_trimmed(r); }
  std::string dump() const {
    std::string out;
    for (int r = 1; r <= 25; ++r) out += std::to_string(r) + "|" + row(r) + "\n";
    return out;
  }
  int find_row(std::string_view text) const {
    for (int r = 1; r <= 25; ++r) {
      if (row(r) == text) return r;
    }
    return 0;
  }

  shell::VirtualClock clock;
  shell::ScriptedTerminal terminal{clock};
  shell::Console console{terminal, clock};
  sim::Receiver receiver;
  std::map<int, std::function<void()>> actions;
  PanelPort* port = nullptr;
  link::SerialLine line{clock, [this](int) -> std::unique_ptr<link::Port> {
                          auto made = std::make_unique<PanelPort>(clock, receiver, actions);
                          port = made.get();
                          return made;
                        }};
  Program p{State{}, console, line};
};

TEST(DisplayTest, EnterAlreadyWaitingEndsBeforeAnyQuery) {
  PanelBench b;
  b.terminal.type("\r");
  b.run();
  EXPECT_EQ(b.row(1), "TEST DISPLAY AND CONTROLS");
  EXPECT_EQ(b.row(2), "=========================");
  EXPECT_EQ(b.row(5), "   All segments on LCD should be black.");
  EXPECT_EQ(b.row(8), "") << "no cycle was drawn";
  EXPECT_EQ(b.row(20), expected::kRestarting);
  EXPECT_EQ(std::count(b.port->sent.begin(), b.port->sent.end(), kButtonQuery), 0);
  EXPECT_EQ(b.port->sent.back(), 0x20);
  EXPECT_EQ(b.p.state.completion, kTrue);
  // The blank display shows for 3.0 s; the bytes take their line time besides.
  // The pauses start while the last two bytes before them are still on the line.
  const double line_s = static_cast<double>(b.port->sent.size()) * sim::kByteTime_s;
  EXPECT_LE(b.clock.now_s(), 3.0 + line_s + 2.0);
  EXPECT_GE(b.clock.now_s(), 3.0 + line_s + 2.0 - 4.5 * sim::kByteTime_s);
}

// What the receiver holds when the live display begins: every segment on, the counters at 0
// whatever they counted before, lock-out level 2.
TEST(DisplayTest, DisplayPhaseLeavesTheReceiverReady) {
  PanelBench b;
  b.receiver.turn_spin_wheel(5);
  b.receiver.turn_tuning(-30);
  Bytes display;
  int lock_out = -1;
  b.then(1, [&] {
    for (int a = 0x059; a <= 0x076; ++a) display.push_back(b.receiver.peek(0, a));
    for (int a = 0x03B; a <= 0x03D; ++a) display.push_back(b.receiver.peek(0, a));
    lock_out = b.receiver.lock_out_level();
  });
  b.enter_at(1);
  b.run();
  Bytes want{0xC0};
  want.insert(want.end(), 28, 0xFF);
  want.insert(want.end(), {0x00, 0x00, 0x00, 0x00});
  EXPECT_EQ(display, want);
  EXPECT_EQ(lock_out, 2);
}

TEST(DisplayTest, ReportedButtonsAndTheLingeringStar) {
  PanelBench b;
  // The code the receiver reports in each cycle, and what that cycle shows.
  const struct {
    std::uint8_t code;
    expected::PanelView view;
  } cycles[] = {
      {0x00, {0, {}}},        {0x35, {0x35, {}}},
      {0x39, {0x39, {0x35}}}, {0x40, {0, {0x35, 0x39}}},  // a code of no button marks no line
      {0x35, {0x35, {0x39}}}, {0x31, {0x31, {0x35, 0x39}}},
  };
  const int n = static_cast<int>(std::size(cycles));
  std::vector<std::vector<std::string>> shown(std::size(cycles));
  for (int i = 0; i < n; ++i) {
    const std::uint8_t code = cycles[i].code;
    b.then(PanelBench::query(i + 1), [&b, code] {
      if (code == 0) {
        b.receiver.release_button();
      } else {
        b.receiver.press_button(code);
      }
    });
    b.snapshot_at(PanelBench::query(i + 2), shown[static_cast<std::size_t>(i)]);
  }
  b.enter_at(PanelBench::query(n + 1));
  testing::CollectingSink sink(b.p);
  b.run();
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(shown[static_cast<std::size_t>(i)], expected::display_test_rows(cycles[i].view))
        << "cycle " << i + 1;
  }
  EXPECT_EQ(b.p.state.completion, kTrue);
  // The record: each button marked, once, in the order first seen; a code of no button is none.
  EXPECT_EQ(sink.only().title, "TEST DISPLAY AND CONTROLS");
  EXPECT_EQ(sink.json("button_codes"), "[53,57,49]");
  EXPECT_EQ(sink.json("buttons"), "[\"RF-IF\",\"Power\",\"Mode >\"]");
}

TEST(DisplayTest, CountersAsSignedBytesTuningInTens) {
  const struct {
    std::uint8_t spin, volume, tuning;  // the counters' bytes
    int spin_place, volume_place, tuning_place;
  } cases[] = {
      {0xFF, 0x01, 0xFF, -1, 1, -1},      // -1; tuning -1 rounds down to -1
      {0x80, 0x80, 0x80, -10, -10, -10},  // -128: the indicator's lower limit
      {0x09, 0x7F, 0x09, 9, 10, 0},       // tuning 9 gives 0
      {0x00, 0xF6, 0x0A, 0, -10, 1},      // tuning 10 gives 1
      {0x00, 0x00, 0xF6, 0, 0, -1},       // tuning -10 gives -1
      {0x00, 0x00, 0xF5, 0, 0, -2},       // tuning -11 gives -2
      {0x00, 0x00, 0x6E, 0, 0, 10},       // tuning 110 gives 11, shown at the upper limit
  };
  PanelBench b;
  const int n = static_cast<int>(std::size(cases));
  std::vector<std::vector<std::string>> shown(std::size(cases));
  for (int i = 0; i < n; ++i) {
    const auto& c = cases[i];
    b.then(PanelBench::query(i + 1), [&b, c] {
      b.receiver.poke(0, 0x03B, c.spin);
      b.receiver.poke(0, 0x03C, c.volume);
      b.receiver.poke(0, 0x03D, c.tuning);
    });
    b.snapshot_at(PanelBench::query(i + 2), shown[static_cast<std::size_t>(i)]);
  }
  b.enter_at(PanelBench::query(n + 1));
  testing::CollectingSink sink(b.p);
  b.run();
  // The record keeps the last counters as read: the tuning in its places, beyond the indicator.
  EXPECT_EQ(sink.json("spin_wheel"), "0");
  EXPECT_EQ(sink.json("volume"), "0");
  EXPECT_EQ(sink.json("tuning"), "11");
  for (int i = 0; i < n; ++i) {
    const auto& c = cases[i];
    const auto want =
        expected::display_test_rows({0, {}, c.spin_place, c.volume_place, c.tuning_place});
    EXPECT_EQ(shown[static_cast<std::size_t>(i)], want) << "case " << i;
  }
}

TEST(DisplayTest, CounterRules) {
  const struct {
    int reply, count, tuning;
  } cases[] = {{0x00, 0, 0},      {0x01, 1, 0},    {0x09, 9, 0},    {0x0A, 10, 1}, {0x7F, 127, 12},
               {0x80, -128, -13}, {0xF6, -10, -1}, {0xF5, -11, -2}, {0xFF, -1, -1}};
  for (const auto& c : cases) {
    EXPECT_EQ(signed_counter(c.reply), c.count) << c.reply;
    EXPECT_EQ(tuning_places(c.count), c.tuning) << c.reply;
  }
}

// A reply missing at any of the cycle's four reads ends the test: the notice, then the restart
// from row 19, and nothing more is asked.
TEST(DisplayTest, MissingReplyAtEachRead) {
  // The notice stands at the cursor of the failed read: below the buttons, or behind the
  // reading drawn last, whose line it blanks on from there.
  const struct {
    const char* read;
    int notice_row;
  } cases[] = {{"button query", 17}, {"spin wheel", 22}, {"volume", 15}, {"tuning", 13}};
  for (int read = 1; read <= 4; ++read) {
    SCOPED_TRACE(cases[read - 1].read);
    PanelBench b;
    const int failing = PanelBench::query(2) + read - 1;  // in the second cycle
    std::size_t sent_before = 0;
    b.then(failing, [&b, &sent_before] {
      b.receiver.set_powered(false);
      sent_before = b.port->sent.size();
    });
    // The notice's ENTER, typed long after the reply time-out.
    b.terminal.type_at(60.0, "\r");
    b.run();
    EXPECT_EQ(b.p.state.completion, kFalse);
    EXPECT_EQ(b.terminal.bells(), 1);
    EXPECT_EQ(b.find_row(expected::kCommError), cases[read - 1].notice_row) << b.dump();
    EXPECT_EQ(b.row(20), expected::kRestarting);
    // After the unanswered opcode only the restart's routine 0.
    EXPECT_EQ(b.port->sent.size(), sent_before + 1);
    EXPECT_EQ(b.port->sent.back(), 0x20);
  }
}

TEST(DisplayTest, NoReplyToTheFirstButtonQuery) {
  PanelBench b;
  b.receiver.set_powered(false);
  b.terminal.type_at(60.0, "\r");
  b.run();
  EXPECT_EQ(b.row(5), "   All segments on LCD should be black.");
  for (int r = 6; r <= 9; ++r) EXPECT_EQ(b.row(r), "") << r;
  EXPECT_EQ(b.row(10), expected::kCommError);
  EXPECT_EQ(b.row(12), expected::kEnterPrompt);
  EXPECT_EQ(b.row(20), expected::kRestarting);
  EXPECT_EQ(b.p.state.completion, kFalse);
  EXPECT_EQ(std::count(b.port->sent.begin(), b.port->sent.end(), kButtonQuery), 1);
}

}  // namespace
}  // namespace qm::setup
