// The RF stage checks: the attenuator and pre-amplifier check and the RF filter check, on the
// virtual receiver and on a receiver whose every answer the test gives.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/menus.h"
#include "expected_screens.h"
#include "link/command_string.h"
#include "measure/attenuator_check.h"
#include "measure/rf_filter_check.h"
#include "program_fixture.h"
#include "tests/sim_program.h"

namespace qm::measure {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Strings = std::vector<std::string>;
using Procedure = void (*)(Program&);

constexpr std::uint8_t kPresetTable[10] = {64, 10, 10, 10, 10, 15, 30, 20, 24, 4};
constexpr const char* kTune7100k = "l2.p0.a17.w0.w0.w0.w28.wcd.wbe.w1";
constexpr const char* kMeasuringState = "a2f.w32.w1.w0.w0.w0.w3.w0.w0.x4.l0";
constexpr const char* kAttenuatorClosing = "a2f.wb3.w1.x4";
constexpr const char* kFilterClosing = "a2f.wb2.w1.a4a.wff.x4.l0";

// The opcode bytes of command strings, one after the other.
Bytes bytes_of(const Strings& strings) {
  Bytes out;
  for (const std::string& s : strings) {
    std::size_t start = 0;
    while (start <= s.size()) {
      const std::size_t dot = std::min(s.find('.', start), s.size());
      const link::WordBytes wb = link::encode_word(std::string_view(s).substr(start, dot - start));
      out.insert(out.end(), wb.bytes.begin(), wb.bytes.begin() + wb.count);
      start = dot + 1;
    }
  }
  return out;
}

Strings table_load() {
  Strings s{"p2.a1f4"};
  s.insert(s.end(), 10, "r1");
  return s;
}

// What the attenuator check sends when every reply comes, settings 0 to last.
Strings attenuator_strings(int last) {
  Strings s = table_load();
  s.insert(s.end(), {kTune7100k, kMeasuringState});
  for (int i = 0; i <= last; ++i) {
    s.push_back(std::string("a30.w") + "102345"[i] + ".x4");
    s.push_back("xe");
  }
  s.push_back(kAttenuatorClosing);
  return s;
}

// What the RF filter check sends when every reply comes, the filter byte written back as given.
Strings filter_strings(const std::string& write_back) {
  Strings s = table_load();
  s.insert(s.end(), {kTune7100k, kMeasuringState, "xe", "l2.p0.a1a.wab.wd5.wd1.x1.xc.l0", "xe",
                     "l2.p0.a1a.w2.wdf.w9e.x1.xc.l0", "xe", "l2.p0.a1a.w9.wc5.w16.x1.xc", "xe",
                     "a28.r0", write_back, "xe", kFilterClosing});
  return s;
}

using Replies = std::vector<std::optional<std::uint8_t>>;

// The preset table's bytes, then the given replies.
Replies after_table(const Replies& replies) {
  Replies all(std::begin(kPresetTable), std::end(kPresetTable));
  all.insert(all.end(), replies.begin(), replies.end());
  return all;
}

// A receiver the test answers for, one reply per answering opcode (nullopt: silence), silent
// once they are used up.
struct Answered : testing::ProgramFixture {
  explicit Answered(const Replies& replies) {
    for (const auto& r : replies) {
      script.replies.push_back(r ? testing::FakePort::Reply(*r) : std::nullopt);
    }
    line.open(1);
  }
  // The notice prints over what stood on its row before (a result line after a late failure).
  bool notice_shown() const {
    for (int r = 1; r <= 25; ++r) {
      if (row(r).starts_with(expected::kCommError)) return true;
    }
    return false;
  }
};

// Runs the procedure with as many ENTER keys as it must ask for; true when it returned having
// taken them all, no more and no fewer.
template <typename Fixture>
bool run_with_enters(Fixture& f, Procedure procedure, int enters) {
  for (int i = 0; i < enters; ++i) f.terminal.type("\r");
  try {
    procedure(f.p);
  } catch (const shell::ScriptEnded&) {
    return false;
  }
  return f.terminal.pending() == 0;
}

// The seconds between the last opcode before the n-th "xe" and that "xe".
double settle_before_reading(const testing::FakePort& port, int n) {
  for (std::size_t i = 1; i < port.sent.size(); ++i) {
    if (port.sent[i].byte == 0x2E && n-- == 0) return port.sent[i].at_s - port.sent[i - 1].at_s;
  }
  return -1.0;
}

TEST(AttenuatorCheck, ResultLinesByOptionBitTwo) {
  const struct {
    std::int16_t option_byte;  // the program's copy; 0 until the options screen has read it
    bool attenuator_10db;
    std::vector<std::string> results;
  } cases[] = {
      {0x00,
       false,
       {"Preamplifier Gain     :   +12dB", "1st step attenuator   :   -20dB",
        "2nd step attenuator   :   -40dB", "3rd step attenuator   :   -60dB",
        "4th step attenuator   :   -79dB"}},
      {0x04,
       true,
       {"Preamplifier Gain     :   +12dB", "1st step attenuator   :   -10dB",
        "2nd step attenuator   :   -20dB"}},
      {0xFB,
       false,
       {"Preamplifier Gain     :   +12dB", "1st step attenuator   :   -20dB",
        "2nd step attenuator   :   -40dB", "3rd step attenuator   :   -60dB",
        "4th step attenuator   :   -79dB"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option_byte);
    sim::ReceiverSettings settings;
    settings.attenuator_10db = c.attenuator_10db;
    testing::SimFixture f(settings);
    f.p.state.option_byte = c.option_byte;
    f.receiver.set_antenna(sim::AntennaSignal::one_tone(7.1e6, -40.0));
    f.receiver.clear_received();
    ASSERT_TRUE(run_with_enters(f, attenuator_check, 2));

    std::vector<std::string> rows = {"CHECK ATTENUATOR AND PRE-AMPLIFIER",
                                     "==================================",
                                     "",
                                     "",
                                     "Apply signal to antenna input  : 7.1MHz at -40dBm",
                                     "",
                                     "",
                                     "Checking levels ...",
                                     ""};
    rows.insert(rows.end(), c.results.begin(), c.results.end());
    rows.insert(rows.end(), {"", expected::kEnterPrompt});
    for (std::size_t r = 0; r < rows.size(); ++r) EXPECT_EQ(f.row(int(r) + 1), rows[r]);
    EXPECT_EQ(f.p.state.completion, kTrue);
    EXPECT_EQ(f.received(), bytes_of(attenuator_strings(int(c.results.size()))));
    EXPECT_EQ(f.receiver.peek(0, 0x30), 0x01) << "front end back straight through";
  }
}

TEST(AttenuatorCheck, GainAndStepsAgainstTheReferenceAfterASecondEach) {
  // -40 dBm, then -28, -60, -80, -100 and -120 dBm on the preset table.
  Answered f(after_table({153, 165, 124, 98, 78, 58}));
  ASSERT_TRUE(run_with_enters(f, attenuator_check, 2));
  EXPECT_EQ(f.row(10), "Preamplifier Gain     :   +12dB");
  EXPECT_EQ(f.row(11), "1st step attenuator   :   -20dB");
  EXPECT_EQ(f.row(12), "2nd step attenuator   :   -40dB");
  EXPECT_EQ(f.row(13), "3rd step attenuator   :   -60dB");
  EXPECT_EQ(f.row(14), "4th step attenuator   :   -80dB");
  for (int n = 0; n < 6; ++n) EXPECT_GE(settle_before_reading(*f.port, n), 1.0) << n;
  EXPECT_LT(settle_before_reading(*f.port, 0), 1.1);
}

TEST(RfFilterCheck, FourFrequenciesOnTheVirtualReceiver) {
  testing::SimFixture f;
  // A generator at each frequency: the receiver's selectivity hears only the one it is tuned to.
  sim::AntennaSignal bench;
  for (double hz : {7.1e6, 29.9e6, 0.5e6, 1.7e6}) bench.tones.push_back({hz, -40.0});
  f.receiver.set_antenna(bench);
  f.receiver.clear_received();
  ASSERT_TRUE(run_with_enters(f, rf_filter_check, 5));

  std::vector<std::string> rows = {"CHECK RF FILTERS",
                                   "================",
                                   "",
                                   "",
                                   "Apply signal to antenna input  : 1.7MHz at -40dBm",
                                   "",
                                   "",
                                   "Checking level ...",
                                   "",
                                   "",
                                   "",
                                   ""};
  const std::vector<std::string> results = expected::rf_filter_results_sim();
  rows.insert(rows.end(), results.begin(), results.end());
  rows.insert(rows.end(), {"", expected::kEnterPrompt});
  for (std::size_t r = 0; r < rows.size(); ++r) EXPECT_EQ(f.row(int(r) + 1), rows[r]);
  EXPECT_EQ(f.p.state.completion, kTrue);
  // At 1.7 MHz the receiver chose the high-pass section (0x10); the check added the low-pass.
  // The closing string's routine 4 lets the receiver choose its section again.
  EXPECT_EQ(f.received(), bytes_of(filter_strings("w50.x9")));
  EXPECT_EQ(f.receiver.peek(0, 0x28), 0x10);
}

TEST(RfFilterCheck, ChangesAgainstTheReferenceAndTheFilterByteWrittenBack) {
  // -40 dBm, then -43, -40 and -42 dBm, the filter byte 0x12, and -49 dBm.
  Answered f(after_table({153, 150, 153, 151, 0x12, 141}));
  ASSERT_TRUE(run_with_enters(f, rf_filter_check, 5));
  EXPECT_EQ(f.row(13), "High frequency level change   :   -3dB");
  EXPECT_EQ(f.row(14), "Low frequency level change    :   +0dB");
  EXPECT_EQ(f.row(15), "High-pass filter level change :   -2dB");
  EXPECT_EQ(f.row(16), "Low-pass filter level change  :   -9dB");
  EXPECT_EQ(f.port->sent_bytes(), bytes_of(filter_strings("w52.x9")));
  EXPECT_GE(settle_before_reading(*f.port, 4), 0.8);
  EXPECT_LT(settle_before_reading(*f.port, 4), 0.9);
}

TEST(RfFilterCheck, FilterWriteBackSetsBitSix) {
  const struct {
    int filter_byte;
    const char* written;
  } cases[] = {{0x12, "w52.x9"}, {0x5A, "w5A.x9"}, {0x00, "w40.x9"}, {0xBF, "wFF.x9"}};
  for (const auto& c : cases) EXPECT_EQ(filter_write_back(c.filter_byte), c.written);
}

// What the two checks do alike, and where they differ.
struct Check {
  const char* name;
  Procedure procedure;
  Replies answers;  // after the table, when all goes well
  Strings sent;     // what the check then sends
  int enters;       // and the ENTER prompts it asks
  bool closes_after_failure;
  int note_row;
  const char* note_line;
};
const Check kChecks[] = {
    {"attenuator",
     attenuator_check,
     {153, 165, 124, 98, 78, 58},
     attenuator_strings(5),
     2,
     true,
     18,
     "Displayed gain values will only be accurate"},
    {"RF filter",
     rf_filter_check,
     {153, 150, 153, 151, 0x12, 141},
     filter_strings("w52.x9"),
     5,
     false,
     20,
     "Displayed level values will only be accurate"},
};
constexpr int kReferenceReply = 10;  // the first answer after the ten table bytes

// What a check sends when the n-th answer it waits for (from 0) is the last one it takes: the
// strings up to that one, and the closing string where the check sends it after a failure.
Bytes sent_until(const Check& check, int n) {
  Strings sent;
  int waits = 0;
  for (const std::string& s : check.sent) {
    sent.push_back(s);
    if ((s == "r1" || s == "xe" || s == "a28.r0") && waits++ == n) break;
  }
  // The attenuator check closes on every path after its signal prompt.
  if (check.closes_after_failure && n >= kReferenceReply) sent.push_back(check.sent.back());
  return bytes_of(sent);
}

TEST(RfStageChecks, ReferenceLimitsWithThePresetTable) {
  const struct {
    std::uint8_t reading;
    bool accepted;
  } cases[] = {{147, true}, {158, true}, {146, false}, {159, false}};
  for (const Check& check : kChecks) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(check.name) + " " + std::to_string(c.reading));
      Answered f(after_table(Replies(check.answers.size(), c.reading)));
      // Rejected: the signal prompt, the rejection's prompt, and the last prompt where the check
      // closes.
      const int enters = c.accepted ? check.enters : 2 + int(check.closes_after_failure);
      ASSERT_TRUE(run_with_enters(f, check.procedure, enters));
      EXPECT_EQ(f.p.state.completion, to_flag(c.accepted));
      if (c.accepted) continue;
      EXPECT_EQ(f.row(10), "");
      EXPECT_EQ(f.row(11), "Input outside +/-5dB of expected level.");
      EXPECT_EQ(f.row(12), "Check level, frequency, or S-Meter Cal.");
      EXPECT_EQ(f.row(14), expected::kEnterPrompt);
      EXPECT_EQ(f.port->sent_bytes(), sent_until(check, kReferenceReply));
    }
  }
}

TEST(RfStageChecks, MissingReplyAtEachStep) {
  for (const Check& check : kChecks) {
    const int waits = kReferenceReply + int(check.answers.size());
    for (int silent = 0; silent < waits; ++silent) {
      SCOPED_TRACE(std::string(check.name) + ", answer " + std::to_string(silent) + " missing");
      Replies replies = after_table(check.answers);
      replies.resize(static_cast<std::size_t>(silent));
      replies.push_back(std::nullopt);
      Answered f(replies);
      // The notice's prompt, after the signal prompts taken so far (the filter check asks one
      // before each of its first four readings) and before the last one where the check closes.
      int enters = 1;
      if (silent >= kReferenceReply) {
        const int prompts =
            check.closes_after_failure ? 1 : std::min(silent - kReferenceReply, 3) + 1;
        enters += prompts + int(check.closes_after_failure);
      }
      ASSERT_TRUE(run_with_enters(f, check.procedure, enters));
      EXPECT_EQ(f.p.state.completion, kFalse);
      EXPECT_TRUE(f.notice_shown());
      EXPECT_EQ(f.terminal.bells(), 1);
      EXPECT_EQ(f.port->sent_bytes(), sent_until(check, silent));
    }
  }
}

TEST(RfStageChecks, SMeterNoteUntilTheSMeterIsCalibrated) {
  for (const Check& check : kChecks) {
    for (const Flag s_meter : {kFalse, kTrue}) {
      SCOPED_TRACE(std::string(check.name) + (s_meter ? ", calibrated" : ", not calibrated"));
      Answered f(after_table(check.answers));
      f.p.state.marks.s_meter = s_meter;
      ASSERT_TRUE(run_with_enters(f, check.procedure, check.enters));
      const std::string note[] = {"Note:", check.note_line, "if the S-Meter is calibrated."};
      for (int i = 0; i < 3; ++i) EXPECT_EQ(f.row(check.note_row + i), s_meter ? "" : note[i]);
    }
  }
}

TEST(RfStageCheckMenu, EachCheckStoresItsCompletionAsItsMark) {
  testing::SimFixture f;
  f.receiver.set_antenna(sim::AntennaSignal::one_tone(7.1e6, -40.0));
  // Item 1 with the signal there; item 2 once the generator is off, so its reference is far too
  // low; then item 1 again with no signal, which clears the mark it had earned.
  f.terminal.type("1\r\r\r");
  f.run(app::rf_stage_check_menu);
  const std::vector<std::string> marked = expected::rf_stage_menu_rows(true, false);
  for (std::size_t r = 0; r < marked.size(); ++r) EXPECT_EQ(f.row(int(r) + 1), marked[r]);

  f.receiver.set_antenna(sim::AntennaSignal::off());
  f.terminal.type("2\r\r\r");
  f.run(app::rf_stage_check_menu);
  EXPECT_EQ(f.p.state.marks.rf_filter, kFalse);
  EXPECT_EQ(f.p.state.marks.attenuator, kTrue);

  f.terminal.type("1\r\r\r\r");
  f.run(app::rf_stage_check_menu);
  EXPECT_EQ(f.p.state.marks.attenuator, kFalse);
  EXPECT_EQ(f.row(5), expected::rf_stage_menu_rows(false, false)[4]);
}

}  // namespace
}  // namespace qm::measure
