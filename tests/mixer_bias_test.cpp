// The mixer bias: the rules of the measurement state, the passes the procedure makes on the
// virtual clock, its rows, and the products of the virtual receiver.
#include "align/mixer_bias.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "collecting_sink.h"
#include "command_bytes.h"
#include "expected_screens.h"
#include "link/serial_line.h"
#include "measure/level.h"
#include "shell/clock.h"
#include "shell/console.h"
#include "shell/program.h"
#include "shell/terminal_scripted.h"
#include "sim/firmware.h"
#include "sim/sim_port.h"
#include "sim/virtual_instruments.h"
#include "tests/sim_program.h"

namespace qm::align {
namespace {

// ---- The measurement state ----

TEST(MixerState, WhatAPassTunesAndReads) {
  const struct {
    const char* name;
    MixerState state;
    MixerPass pass;
  } cases[] = {
      {"the first pass, whatever the flags",
       {.lower_is_worst = false, .imd3_selected = true},
       {true, true, true, true, true, true}},
      {"rapid, IMD2 selected", {.full_update = false}, {.read_sum = true}},
      {"rapid after a full pass, IMD3 selected, lower worst",
       {.imd3_selected = true, .full_update = false, .retune = true},
       {.tune_lower = true, .read_lower = true}},
      {"rapid after a full pass, IMD3 selected, upper worst",
       {.lower_is_worst = false, .imd3_selected = true, .full_update = false, .retune = true},
       {.tune_upper = true, .read_upper = true}},
      {"rapid, IMD3 selected, already tuned",
       {.lower_is_worst = false, .imd3_selected = true, .full_update = false},
       {.read_upper = true}},
  };
  for (const auto& c : cases) EXPECT_EQ(mixer_pass(c.state), c.pass) << c.name;
}

TEST(MixerState, AfterAPass) {
  const MixerState full_imd2{.lower = 100, .upper = 90};
  const MixerState rapid_imd2{.lower = 100, .upper = 90, .full_update = false};
  const MixerState full_imd3{.lower = 100, .upper = 90, .imd3_selected = true};
  const struct {
    const char* name;
    MixerState state;
    std::optional<int> key;
    double now_s;
    MixerState next;
  } cases[] = {
      {"full pass, lower worst",
       full_imd2,
       {},
       2.0,
       {.lower = 100, .upper = 90, .full_update = false}},
      {"full pass, upper worst",
       {.lower = 90, .upper = 101},
       {},
       2.0,
       {.lower = 90, .upper = 101, .lower_is_worst = false, .full_update = false}},
      {"a tie counts for the lower",
       {.lower = 95, .upper = 95, .lower_is_worst = false},
       {},
       2.0,
       {.lower = 95, .upper = 95, .full_update = false}},
      {"a rapid pass keeps the worst of the last full one",
       {.lower = 90, .upper = 120, .full_update = false},
       {},
       3.0,
       {.lower = 90, .upper = 120, .full_update = false}},
      {"full pass with IMD3 selected: retune next",
       full_imd3,
       {},
       2.0,
       {.lower = 100, .upper = 90, .imd3_selected = true, .full_update = false, .retune = true}},
      {"rapid IMD3 pass: no more retuning",
       {.imd3_selected = true, .full_update = false, .retune = true},
       {},
       3.0,
       {.imd3_selected = true, .full_update = false}},
      {"SPACE: full next, IMD3 selected",
       rapid_imd2,
       ' ',
       3.0,
       {.lower = 100, .upper = 90, .imd3_selected = true}},
      {"SPACE after a full pass: IMD3 selected, retune kept for the pass after the full one",
       full_imd2,
       ' ',
       2.0,
       {.lower = 100, .upper = 90, .imd3_selected = true, .retune = true}},
      {"SPACE with IMD3 selected: back to IMD2",
       {.imd3_selected = true, .full_update = false},
       ' ',
       3.0,
       {}},
      {"10 s exactly: not yet", rapid_imd2, {}, 10.0, rapid_imd2},
      {"more than 10 s: full", rapid_imd2, {}, 10.001, full_imd2},
      {"another key is no key", rapid_imd2, 'x', 10.001, full_imd2},
      {"ENTER is no SPACE", rapid_imd2, 13, 4.0, rapid_imd2},
      {"a full update that began before midnight on the monotonic clock",
       {.full_update = false, .full_update_start_s = 86395.0},
       {},
       86405.5,
       {.full_update_start_s = 86395.0}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(next_mixer_state(c.state, c.key, c.now_s), c.next) << c.name;
}

TEST(MixerState, WorstThirdOrderReading) {
  EXPECT_EQ(worst_imd3({.lower = 100, .upper = 90}), 100);
  EXPECT_EQ(worst_imd3({.lower = 90, .upper = 100}), 100);
  // Shown is the larger value held, whichever product the rapid passes re-read.
  EXPECT_EQ(worst_imd3({.lower = 90, .upper = 100, .lower_is_worst = true}), 100);
}

// ---- The procedure, pass by pass ----

constexpr std::uint32_t kLowerWord = 0x3EDF45;  // 10.940 MHz
constexpr std::uint32_t kUpperWord = 0x3FE818;  // 11.120 MHz
constexpr std::uint32_t kSumWord = 0x7EC75D;    // 22.060 MHz
constexpr std::uint8_t kSelectFilter = 0x2C;    // routine 12, the end of each tuning string
constexpr std::uint8_t kLevel = 0x2E;           // routine 14

// A bench for the procedure: the virtual receiver keeps the pages, the tuning and the calibration
// table; each level reading is the one set for the product the receiver is tuned to. Every byte
// and every answer costs a byte time on the virtual clock, so a rapid pass takes 1/60 s.
struct MixerBench {
  MixerBench() {
    line.open(1);
    p.state.logged_on = kTrue;
  }

  // The products by the tuning: 'l', 'u', 's', or '?' for any other.
  char product() const {
    switch (receiver.signal_path().tuning_word) {
      case kLowerWord:
        return 'l';
      case kUpperWord:
        return 'u';
      case kSumWord:
        return 's';
      default:
        return '?';
    }
  }

  // One opcode: its answer, if any. The log gets the product in capitals where a tuning ends,
  // in small letters where it is read, and "." for a run of other bytes.
  std::optional<std::uint8_t> take(std::uint8_t byte) {
    std::optional<std::uint8_t> answer = receiver.take(byte);
    if (byte == 0x71 && ++table_reads == silent_table_read) answer.reset();
    if (byte == kSelectFilter) {
      log += static_cast<char>(product() - 'a' + 'A');
    } else if (byte == kLevel) {
      ++readings;
      log += product();
      if (on_reading) on_reading(readings);
      answer.reset();
      if (readings != silent_reading) answer = static_cast<std::uint8_t>(level[product()]);
    } else if (log.empty() || log.back() != '.') {
      log += '.';
    }
    return answer;
  }

  class Port final : public link::Port {
   public:
    explicit Port(MixerBench& bench) : bench_(bench) {}
    void send(std::uint8_t byte) override {
      bench_.clock.advance(sim::kByteTime_s);
      if (const auto answer = bench_.take(byte)) {
        reply_ = *answer;
        reply_at_s_ = bench_.clock.now_s() + sim::kByteTime_s;
      }
    }
    bool byte_waiting() override { return reply_ && reply_at_s_ <= bench_.clock.now_s(); }
    std::uint8_t take_byte() override {
      const std::uint8_t b = *reply_;
      reply_.reset();
      return b;
    }
    bool wait_byte(double deadline_s) override {
      bench_.clock.sleep_until(reply_ ? std::min(reply_at_s_, deadline_s) : deadline_s);
      return byte_waiting();
    }
    void close() override {}

   private:
    MixerBench& bench_;
    std::optional<std::uint8_t> reply_;
    double reply_at_s_ = 0.0;
  };

  void run() {
    try {
      mixer_bias(p);
    } catch (const shell::ScriptEnded&) {
    }
  }
  std::string row(int r) const { return console.screen().row_trimmed(r); }

  shell::VirtualClock clock;
  shell::ScriptedTerminal terminal{clock};
  shell::Console console{terminal, clock};
  sim::Receiver receiver;
  link::SerialLine line{clock, [this](int) { return std::make_unique<Port>(*this); }};
  Program p{State{}, console, line};

  std::map<char, int> level{{'l', 100}, {'u', 90}, {'s', 80}, {'?', 0}};
  int readings = 0;
  int table_reads = 0;
  int silent_reading = 0;     // this level reading gets no answer
  int silent_table_read = 0;  // this read of the table gets no answer
  std::function<void(int reading)> on_reading;
  std::string log;
};

// The set-up strings and the table read, then each kind of pass as the log shows it.
const std::string kSetUp = ".";
const std::string kFull = "L.l.U.u.S.s";
const std::string kFullAfterRapid = "." + kFull;

// Passes between two full updates: the first full pass takes 1.6 s of pauses and 43 byte times
// (its 37 tuning bytes and three readings of two), each rapid pass two byte times, and the first
// poll more than 10 s after the full pass began ends them: (10 - 1.9583) * 60 = 482.5.
constexpr int kRapidPassesIn10s = 483;

using expected::mixer_bar;

struct PassCase {
  const char* name;
  std::map<char, int> level;
  std::vector<std::pair<int, const char*>> keys;  // typed during the n-th level reading
  int silent_reading = 0;
  int silent_table_read = 0;
  std::string log;
  Flag completion;
  std::vector<std::pair<int, std::string>> rows;
};

TEST(MixerBias, ScriptedPasses) {
  const std::map<char, int> lower_worst{{'l', 100}, {'u', 90}, {'s', 80}, {'?', 0}};
  const std::map<char, int> upper_worst{{'l', 90}, {'u', 100}, {'s', 80}, {'?', 0}};
  const std::map<char, int> tie{{'l', 95}, {'u', 95}, {'s', 80}, {'?', 0}};
  const std::string notice = "Error in receiver communication.";
  const PassCase cases[] = {
      {"the first pass is full",
       lower_worst,
       {{1, "\r"}},
       0,
       0,
       kSetUp + kFull,
       kTrue,
       {{18, "Press SPACE to select IMD3 for rapid update"}}},
      {"rapid passes with IMD2 selected only read the sum",
       lower_worst,
       {{6, "\r"}},
       0,
       0,
       kSetUp + kFull + "sss",
       kTrue,
       {}},
      {"SPACE: a full pass, then the worst third-order product retuned, then only read",
       lower_worst,
       {{4, " "}, {11, "\r"}},
       0,
       0,
       kSetUp + kFull + "s" + kFullAfterRapid + ".L.l" + "lll",
       kTrue,
       {{18, "Press SPACE to select IMD2 for rapid update"}}},
      {"the upper product worst",
       upper_worst,
       {{4, " "}, {9, "\r"}},
       0,
       0,
       kSetUp + kFull + "s" + kFullAfterRapid + ".U.u" + "u",
       kTrue,
       {}},
      {"equal readings count for the lower",
       tie,
       {{1, " "}, {8, "\r"}},
       0,
       0,
       kSetUp + kFull + kFullAfterRapid + ".L.l" + "l",
       kTrue,
       {}},
      {"two quick SPACEs take two passes: IMD2 again",
       lower_worst,
       {{4, "  "}, {12, "\r"}},
       0,
       0,
       kSetUp + kFull + "s" + kFullAfterRapid + kFullAfterRapid + "ss",
       kTrue,
       {{18, "Press SPACE to select IMD3 for rapid update"}}},
      {"the 10 s rule",
       lower_worst,
       {{3 + kRapidPassesIn10s + 3, "\r"}},
       0,
       0,
       kSetUp + kFull + std::string(kRapidPassesIn10s, 's') + kFullAfterRapid,
       kTrue,
       {}},
      {"a missing table byte: the notice on row 18, nothing tuned",
       lower_worst,
       {},
       0,
       4,
       kSetUp,
       kFalse,
       {{18, ""}, {19, ""}, {20, ""}, {22, notice}, {24, "Press ENTER to continue"}}},
      // From row 20 the notice's prompt takes the screen up one row.
      {"a missing reading in the first pass: the notice on row 20",
       lower_worst,
       {},
       1,
       0,
       kSetUp + "L.l",
       kFalse,
       {{18, "Press ENTER when adjustment is complete"},
        {19, ""},
        {23, notice},
        {25, "Press ENTER to continue"}}},
      {"the sum missing in the first pass",
       lower_worst,
       {},
       3,
       0,
       kSetUp + kFull,
       kFalse,
       {{8, "Worst case IMD3 level  :"}, {23, notice}}},
      // Below the notice nothing is left of the note and the SPACE and ENTER lines.
      {"a missing rapid reading: the notice on row 12",
       lower_worst,
       {},
       5,
       0,
       kSetUp + kFull + "ss",
       kFalse,
       {{11, "Sum frequ IMD2 level   :      80   " + mixer_bar(1)},
        {12, ""},
        {14, ""},
        {15, ""},
        {16, notice},
        {17, ""},
        {18, "Press ENTER to continue"},
        {19, ""}}},
      {"a missing reading after SPACE: the notice on row 19",
       lower_worst,
       {{4, " "}},
       5,
       0,
       kSetUp + kFull + "s" + ".L.l",
       kFalse,
       {{18, "Press SPACE to select IMD2 for rapid update"}, {19, ""}, {23, notice}}},
  };
  for (const PassCase& c : cases) {
    SCOPED_TRACE(c.name);
    MixerBench b;
    b.level = c.level;
    b.silent_reading = c.silent_reading;
    b.silent_table_read = c.silent_table_read;
    b.on_reading = [&](int n) {
      for (const auto& [at, keys] : c.keys) {
        if (at == n) b.terminal.type(keys);
      }
    };
    b.run();  // ends by ENTER, or waiting at the notice's prompt
    EXPECT_EQ(b.log, c.log);
    EXPECT_EQ(b.p.state.completion, c.completion);
    EXPECT_EQ(b.terminal.pending(), 0u) << "every key was taken";
    for (const auto& [r, text] : c.rows) EXPECT_EQ(b.row(r), text) << "row " << r;
  }
}

// A pass's three rows reach the terminal as one update, and while the next pass's request travels
// the line: when a rapid pass's "xe" reaches the receiver, the terminal still shows the pass before
// the last, whose drawing is on its way. ENTER draws the last pass before the screen ends.
TEST(MixerBias, EachPassIsShownOnceWhileTheNextReadingTravels) {
  MixerBench b;
  constexpr int kEnterAt = 20;
  std::vector<std::uint64_t> shows(kEnterAt + 1, 0);
  std::vector<int> shown_sum(kEnterAt + 1, 0);
  const auto sum_field = [](const shell::Screen& screen) {
    // Columns 30-32; blank before the first drawing.
    return static_cast<int>(std::strtol(screen.row_text(11).substr(29, 3).c_str(), nullptr, 10));
  };
  b.on_reading = [&](int n) {
    b.level['s'] = 40 + n;
    shows[static_cast<std::size_t>(n)] = b.terminal.shows();
    shown_sum[static_cast<std::size_t>(n)] = sum_field(b.terminal.screen());
    if (n == kEnterAt) b.terminal.type("\r");
  };
  b.run();
  ASSERT_EQ(b.readings, kEnterAt);
  // Readings 1 to 3 are the full pass; from 4 on each rapid pass reads the sum product once.
  for (int n = 6; n <= kEnterAt; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(shown_sum[static_cast<std::size_t>(n)], 40 + n - 2);
    // The held drawing, and the key poll's look at the screen that did not change since.
    EXPECT_EQ(shows[static_cast<std::size_t>(n)] - shows[static_cast<std::size_t>(n - 1)], 2u);
  }
  EXPECT_EQ(sum_field(b.terminal.screen()), 40 + kEnterAt);
  EXPECT_EQ(b.p.state.completion, kTrue);
}

TEST(MixerBias, AMissingReadingEndsItAtOnce) {
  MixerBench b;
  b.silent_reading = 5;
  b.on_reading = [&](int n) {
    if (n == 5) b.terminal.type("\r");  // for the notice's prompt
  };
  mixer_bias(b.p);  // returns after the notice
  EXPECT_EQ(b.log, kSetUp + kFull + "ss");
  EXPECT_EQ(b.p.state.completion, kFalse);
  EXPECT_EQ(b.terminal.bells(), 1);
}

TEST(MixerBias, ScreenAndTheSetUpStrings) {
  MixerBench b;
  b.level['s'] = 124;
  b.on_reading = [&](int n) {
    if (n != 4) return;
    b.level['s'] = 80;  // a rapid reading whose bar is shorter than the one before
    b.terminal.type("\r");
  };
  b.run();
  std::vector<std::string> rows = expected::mixer_bias_heading();
  for (const std::string& r : {
           // 100 and 90; the bar 100 - (64 + 10 + 10) long
           std::string(expected::kMixerImd3Label) + " 100  90   " + mixer_bar(16),
           std::string(),
           // 80 is below 64 + 10 + 10: one character
           std::string(expected::kMixerImd2Label) + "      80   " + mixer_bar(1),
           std::string(),
           std::string(),
           // 100 reads -78 dBm, 80 reads -98 dBm with the receiver's table
           std::string("Calculated values :  IP3 = +39dBm      IP2 =  +98dBm"),
           std::string("(calculated intercept point values"),
           std::string(" assume that the S-Meter is calibrated)"),
           std::string(),
           std::string(expected::kMixerSpaceSelectsImd3),
           std::string(expected::kMixerEnterLine),
       }) {
    rows.push_back(r);
  }
  for (std::size_t r = 0; r < rows.size(); ++r) EXPECT_EQ(b.row(r + 1), rows[r]) << r + 1;

  // Lock-out level 2, page 0, 0x17-0x19 cleared, 0x1D = 1; the measuring state and routine 4;
  // the table; the three products in turn; then the one rapid reading.
  std::vector<std::uint8_t> want = testing::command_bytes(
      {"l2.p0.a17.w0.w0.w0.a1d.w1", "a2f.w32.w1.w0.w0.w0.w3.w0.w0.x4", "p2.a1f4"});
  want.insert(want.end(), 10, 0x71);
  for (const auto byte : testing::command_bytes({"l2.p0.a1a.w3e.wdf.w45.x1.xc.l0", "xe",
                                                 "l2.a1a.w3f.we8.w18.x1.xc.l0", "xe",
                                                 "l2.a1a.w7e.wc7.w5d.x1.xc.l0", "xe", "xe"})) {
    want.push_back(byte);
  }
  EXPECT_EQ(b.receiver.received(), want);
  EXPECT_EQ(b.receiver.peek(0, 0x30), 0x01);
  EXPECT_EQ(b.receiver.lock_out_level(), 0);
  EXPECT_EQ(b.p.state.working_copy[0], 64) << "the receiver's table in the working copy";
  EXPECT_EQ(b.p.state.completion, kTrue);
}

TEST(MixerBias, InterceptPointsAndBars) {
  const struct {
    const char* name;
    std::array<std::uint8_t, 10> table;
    int lower, upper, sum;
    std::string row9, row11, row14;
  } cases[] = {
      // -101 dBm gives IP3 = 50.5, shown rounded away from zero; -73 dBm gives IP2 = 73.
      {"IP3 of 50.5",
       {64, 10, 10, 10, 10, 15, 30, 20, 24, 4},
       77,
       77,
       105,
       "Worst case IMD3 level  :  77  77   " + mixer_bar(1),
       "Sum frequ IMD2 level   :     105   " + mixer_bar(21),
       "Calculated values :  IP3 = +51dBm      IP2 =  +73dBm"},
      // The IMD2 bar stands on entries 0, 1 and 3 (80 - 55), the IMD3 bar on 0, 1 and 2 (80 - 50).
      {"the IMD2 bar uses entry 3",
       {10, 20, 20, 25, 10, 15, 30, 20, 24, 4},
       80,
       60,
       80,
       "Worst case IMD3 level  :  80  60   " + mixer_bar(30),
       "Sum frequ IMD2 level   :      80   " + mixer_bar(25),
       "Calculated values :  IP3 = +40dBm      IP2 =  +79dBm"},
      {"at or below the base one character, 40 or more above it all 40",
       {64, 10, 10, 10, 10, 15, 30, 20, 24, 4},
       0,
       200,
       0,
       "Worst case IMD3 level  :   0 200   " + mixer_bar(40),
       "Sum frequ IMD2 level   :       0   " + mixer_bar(1),
       "Calculated values :  IP3 = +12dBm      IP2 = +178dBm"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MixerBench b;
    for (int i = 0; i < 10; ++i)
      b.receiver.poke(2, 0x1F4 + i, c.table[static_cast<std::size_t>(i)]);
    b.level = {{'l', c.lower}, {'u', c.upper}, {'s', c.sum}, {'?', 0}};
    b.p.state.marks.s_meter = kTrue;
    testing::CollectingSink sink(b.p);
    b.on_reading = [&](int n) {
      if (n == 3) b.terminal.type("\r");
    };
    b.run();
    // The record keeps the intercept points as row 14 shows them, and the products they come
    // from (the tones are at 0 dBm).
    const std::string row14 = b.row(14);
    const int ip3 = std::stoi(row14.substr(row14.find("IP3 = ") + 6));
    const int ip2 = std::stoi(row14.substr(row14.find("IP2 = ") + 6));
    EXPECT_EQ(sink.only().title, "ADJUST MIXER BIAS");
    EXPECT_EQ(sink.json("ip3_dbm"), std::to_string(ip3));
    EXPECT_EQ(sink.json("ip2_dbm"), std::to_string(ip2));
    EXPECT_EQ(sink.json("imd2_dbm"), std::to_string(-ip2));
    EXPECT_EQ(std::lround(std::stoi(sink.json("imd3_dbm")) / -2.0), ip3);
    EXPECT_EQ(b.row(9), c.row9);
    EXPECT_EQ(b.row(11), c.row11);
    EXPECT_EQ(b.row(14), c.row14);
    EXPECT_EQ(b.row(15), "") << "no note with the S-meter calibrated";
    EXPECT_EQ(b.row(16), "");
  }
}

// The record keeps what the screen showed when ENTER accepted it, a rapid pass's fresh reading
// with the other product as held; the first full update is the figures as found.
TEST(MixerBias, TheRecordKeepsWhatEnterAccepted) {
  const struct {
    const char* name;
    std::vector<std::pair<int, const char*>> keys;  // typed during the n-th level reading
    std::map<int, std::pair<char, int>> new_level;  // from the n-th reading on
    int lower, upper, sum;                          // the readings shown when ENTER came
  } cases[] = {
      {"IMD2 re-read", {{5, "\r"}}, {{4, {'s', 60}}}, 100, 90, 60},
      {"IMD3 re-read after SPACE", {{3, " "}, {7, "\r"}}, {{7, {'l', 120}}}, 120, 90, 80},
      {"ENTER at the first full update", {{3, "\r"}}, {}, 100, 90, 80},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MixerBench b;
    b.p.state.marks.s_meter = kTrue;
    testing::CollectingSink sink(b.p);
    b.on_reading = [&](int n) {
      for (const auto& [at, keys] : c.keys) {
        if (at == n) b.terminal.type(keys);
      }
      if (const auto it = c.new_level.find(n); it != c.new_level.end()) {
        b.level[it->second.first] = it->second.second;
      }
    };
    b.run();
    const measure::Table& t = b.p.state.working_copy;
    const auto figures = [&](int worst, int sum) {
      const int imd3 = measure::level_to_dbm(worst, t);
      const int imd2 = measure::level_to_dbm(sum, t);
      return std::vector<double>{static_cast<double>(imd3), static_cast<double>(imd2),
                                 static_cast<double>(std::lround(imd3 / -2.0f)),
                                 static_cast<double>(-imd2)};
    };
    const std::vector<double> found = figures(100, 80);
    const std::vector<double> left = figures(std::max(c.lower, c.upper), c.sum);
    const std::string row14 = b.row(14);
    EXPECT_EQ(std::stoi(row14.substr(row14.find("IP3 = ") + 6)), left[2]);
    EXPECT_EQ(std::stoi(row14.substr(row14.find("IP2 = ") + 6)), left[3]);
    const shell::ProcedureResults& e = sink.only();
    const char* names[] = {"imd3_dbm", "imd2_dbm", "ip3_dbm", "ip2_dbm"};
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(names[i]);
      EXPECT_EQ(sink.json(names[i]), std::to_string(static_cast<int>(left[i])));
      const shell::Figure* f = e.figure(names[i]);
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(f->unit, "dBm");
      EXPECT_EQ(f->as_found, (shell::Reading{found[i], "receiver"}));
      EXPECT_EQ(f->as_left, (shell::Reading{left[i], "receiver"}));
    }
  }
}

// A reading that never came accepted nothing: the figures as found, none as left.
TEST(MixerBias, AMissingReadingLeavesNoFigureAsLeft) {
  MixerBench b;
  testing::CollectingSink sink(b.p);
  b.silent_reading = 5;
  b.on_reading = [&](int n) {
    if (n == 5) b.terminal.type("\r");  // for the notice's prompt
  };
  b.run();
  const shell::ProcedureResults& e = sink.only();
  EXPECT_EQ(e.outcome, shell::Outcome::kFailed);
  EXPECT_EQ(e.reason, "Error in receiver communication.");
  const shell::Figure* f = e.figure("ip3_dbm");
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->as_found);
  EXPECT_FALSE(f->as_left);
}

// ---- Against the virtual receiver's products ----

struct BiasRun {
  int lower, upper, sum;
  std::size_t imd3_bar, imd2_bar;  // the bars' characters from column 36
  std::string row14;
};

std::size_t bar_length(const std::string& row) {
  const std::size_t end = row.find(' ', 35);
  return (end == std::string::npos ? row.size() : end) - 35;
}

BiasRun run_at_bias(double bias) {
  testing::SimFixture f;
  f.receiver.set_antenna(sim::AntennaSignal::mixer_two_tone());
  f.receiver.hardware().mixer_bias = bias;
  f.terminal.type("\r");  // taken at the end of the first, full, pass
  f.run(mixer_bias);
  const std::string row9 = f.console.screen().row_text(9);
  const std::string row11 = f.console.screen().row_text(11);
  EXPECT_EQ(f.p.state.completion, kTrue);
  return {std::stoi(row9.substr(25, 3)),
          std::stoi(row9.substr(29, 3)),
          std::stoi(row11.substr(29, 3)),
          bar_length(row9),
          bar_length(row11),
          f.row(14)};
}

TEST(MixerBias, VirtualReceiverProductsFollowTheBias) {
  // At the best setting a strong HF mixer's intercept points: IP3 +40 dBm, IP2 +80 dBm (its
  // best a little lower, at 0.45).
  const BiasRun best = run_at_bias(0.5);
  EXPECT_EQ(best.row14, "Calculated values :  IP3 = +40dBm      IP2 =  +79dBm");
  EXPECT_EQ(run_at_bias(0.45).row14, "Calculated values :  IP3 = +40dBm      IP2 =  +80dBm");
  EXPECT_EQ(best.lower, best.upper);
  // The products fall towards the best setting and rise beyond it, and so do the bars.
  int last_imd3 = 999, last_imd2 = 999;
  std::size_t last_imd3_bar = 99, last_imd2_bar = 99;
  for (double bias : {0.1, 0.25, 0.4, 0.5}) {
    const BiasRun r = run_at_bias(bias);
    EXPECT_LT(std::max(r.lower, r.upper), last_imd3) << bias;
    EXPECT_LT(r.imd3_bar, last_imd3_bar) << bias;
    last_imd3 = std::max(r.lower, r.upper);
    last_imd3_bar = r.imd3_bar;
  }
  for (double bias : {0.1, 0.25, 0.45}) {
    const BiasRun r = run_at_bias(bias);
    EXPECT_LT(r.sum, last_imd2) << bias;
    EXPECT_LT(r.imd2_bar, last_imd2_bar) << bias;
    last_imd2 = r.sum;
    last_imd2_bar = r.imd2_bar;
  }
  const BiasRun beyond = run_at_bias(0.75);
  EXPECT_GT(beyond.lower, best.lower);
  EXPECT_GT(beyond.sum, best.sum);
  EXPECT_GT(beyond.imd3_bar, best.imd3_bar);
}

// Neither bar is at either of its ends as the receiver comes in for service nor at VR1's best: a
// technician sees both move with each turn.
TEST(MixerBias, TheBarsStandInsideTheirRangeAsFoundAndAtTheBest) {
  for (double bias : {sim::kMixerBiasAsFound, sim::kMixerBiasBestIp3, sim::kMixerBiasBestIp2}) {
    const BiasRun r = run_at_bias(bias);
    EXPECT_GT(r.imd3_bar, 5u) << bias;
    EXPECT_LT(r.imd3_bar, 40u) << bias;
    EXPECT_GT(r.imd2_bar, 5u) << bias;
    EXPECT_LT(r.imd2_bar, 40u) << bias;
  }
  EXPECT_GE(run_at_bias(sim::kMixerBiasAsFound).imd3_bar,
            run_at_bias(sim::kMixerBiasBestIp3).imd3_bar + 10);
}

}  // namespace
}  // namespace qm::align
