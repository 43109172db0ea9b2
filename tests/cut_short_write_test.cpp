// Short writes into the receiver that a lost line cuts short: the fault still goes on to the main
// loop, but the record and the end of the run say what was left half written.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/cut_short_writes.h"
#include "collecting_sink.h"
#include "measure/cal_editor.h"
#include "program_fixture.h"
#include "setup/clock_time.h"
#include "setup/memory_preset.h"
#include "setup/receiver_options.h"

namespace qm {
namespace {

using testing::CollectingSink;
using testing::ProgramFixture;

// The view/edit procedure sends 16 bytes before the save ("l2.p2.a1f4", ten "r1", "l0"); the
// save is "l2.p2.a1f4" and ten two-byte "w" words (bytes 16 to 40), then routine 0 (byte 41).
constexpr std::size_t kSaveFirst = 16;
constexpr std::size_t kSaveLastWrite = 40;
constexpr std::size_t kRestart = 41;

struct Saved {
  bool faulted = false;
  shell::ProcedureResults entry;
  std::string saved, cut_short_value;
};

Saved save_with_line_lost_at(std::optional<std::size_t> lost_at) {
  ProgramFixture f;
  CollectingSink sink(f.p);
  for (int v : {64, 10, 10, 10, 10, 15, 30, 20, 24, 4}) {
    f.script.replies.emplace_back(static_cast<std::uint8_t>(v));
  }
  f.p.line.open(1);
  f.port->lost_at_send = lost_at;
  f.terminal.type("0\r");
  Saved out;
  try {
    measure::view_edit_cal_values(f.p);
  } catch (const Fault& fault) {
    out.faulted = true;
    EXPECT_STREQ(fault.what(), kDeviceIoError);
  }
  out.entry = sink.only();
  out.saved = sink.json("saved");
  out.cut_short_value = sink.json("write_cut_short");
  return out;
}

TEST(CutShortWrite, ASaveCutShortAnywhereIsNeverFiledAsSaved) {
  for (const std::size_t lost_at : {kSaveFirst, kSaveFirst + 7, kSaveLastWrite, kRestart}) {
    SCOPED_TRACE(lost_at);
    const Saved s = save_with_line_lost_at(lost_at);
    EXPECT_TRUE(s.faulted) << "the fault goes on to the main loop";
    EXPECT_EQ(s.entry.outcome, shell::Outcome::kInterrupted);
    EXPECT_EQ(s.saved, "false");
    EXPECT_EQ(s.cut_short_value, "\"Device I/O error, fake device\"");
    EXPECT_EQ(s.entry.cut_short,
              "the calibration table's save was cut short by a fault of the line (Device I/O "
              "error, fake device): the receiver's table may be half written; save it again");
  }
  const Saved whole = save_with_line_lost_at(std::nullopt);
  EXPECT_FALSE(whole.faulted);
  EXPECT_EQ(whole.entry.outcome, shell::Outcome::kCompleted);
  EXPECT_EQ(whole.saved, "true");
  EXPECT_EQ(whole.cut_short_value, "(missing)");
  EXPECT_EQ(whole.entry.cut_short, "");
}

// The other short writes: the option byte, the clock and the memory preset.
TEST(CutShortWrite, TheOptionByteTheClockAndThePresetSayItToo) {
  const struct {
    const char* title;
    std::function<void(Program&)> procedure;
    const char* keys;
    std::vector<std::uint8_t> replies;
    std::size_t lost_at;
    const char* told;
  } cases[] = {
      // "p2.a1ff.r1" (5 bytes) reads the byte; item 1 writes "p2.a1ff.w.." from byte 5.
      {"SETUP RECEIVER OPTIONS",
       setup::setup_receiver_options,
       "1\r",
       {0x00},
       7,
       "the option byte's write was cut short by a fault of the line (Device I/O error, fake "
       "device): the receiver's option byte may not be what the screen shows; set the options "
       "again"},
      {"Set Clock Time",
       setup::set_clock_time,
       "",
       {},
       3,
       "the clock's setting was cut short by a fault of the line (Device I/O error, fake "
       "device): the receiver's clock may be half set; set the clock time again"},
      {"PRESET AND TEST MEMORY",
       setup::preset_and_test_memory,
       "",
       {},
       40,
       "the memory preset was cut short by a fault of the line (Device I/O error, fake device): "
       "the receiver's memory is incomplete; run Preset and Test Memory again"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    ProgramFixture f;
    CollectingSink sink(f.p);
    for (std::uint8_t r : c.replies) f.script.replies.emplace_back(r);
    f.p.line.open(1);
    f.port->lost_at_send = c.lost_at;
    f.terminal.type(c.keys);
    EXPECT_THROW(c.procedure(f.p), Fault);
    EXPECT_EQ(sink.only().title, c.title);
    EXPECT_EQ(sink.only().outcome, shell::Outcome::kInterrupted);
    EXPECT_EQ(sink.json("write_cut_short"), "\"Device I/O error, fake device\"");
    EXPECT_EQ(sink.only().cut_short, c.told);
  }
}

// The roof's side: every call goes on to the record, and each write cut short is noted at once
// and told once at the end.
TEST(CutShortWrite, TheRunNotesItAtOnceAndTellsItAtTheEnd) {
  struct Counting final : shell::ResultsSink {
    void job_begins(const shell::JobStart&) noexcept override { ++jobs; }
    void procedure_begins(std::string_view) noexcept override { ++begun; }
    void procedure_ends(const shell::ProcedureResults& e) noexcept override {
      titles.push_back(e.title);
    }
    int jobs = 0, begun = 0;
    std::vector<std::string> titles;
  } record;
  std::vector<std::string> noted;
  app::CutShortWrites writes(&record, [&](std::string_view line) { noted.emplace_back(line); });
  shell::ProcedureResults whole, cut;
  whole.title = "Set Clock Time";
  cut.title = "VIEW / EDIT CALIBRATION VALUES";
  cut.cut_short = "the calibration table's save was cut short";
  writes.job_begins({});
  for (const auto* e : {&whole, &cut, &whole}) {
    writes.procedure_begins(e->title);
    writes.procedure_ends(*e);
  }
  EXPECT_EQ(record.jobs, 1);
  EXPECT_EQ(record.begun, 3);
  EXPECT_EQ(record.titles.size(), 3u);
  EXPECT_EQ(noted, std::vector<std::string>{cut.cut_short});
  EXPECT_EQ(writes.notices(), "qm4620: the calibration table's save was cut short\n");
  // Without a record file the notices are kept all the same.
  app::CutShortWrites alone(nullptr);
  alone.procedure_ends(cut);
  EXPECT_EQ(alone.notices(), writes.notices());
}

}  // namespace
}  // namespace qm
