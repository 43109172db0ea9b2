// The memory preset and test on the virtual receiver: its screens, the memory it leaves, its
// failures and its time on the line.
#include "setup/memory_preset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "collecting_sink.h"
#include "expected_screens.h"
#include "link/tty_port.h"
#include "setup/memory_data.h"
#include "tests/sim_program.h"

namespace qm::setup {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kUntouched = 0xA5;

sim::ReceiverSettings edition(bool extended_memory) {
  sim::ReceiverSettings s;
  s.extended_memory = extended_memory;
  return s;
}

// Every cell of the pages the preset may touch, set to a value it never writes, so that a cell
// it leaves alone shows.
void fill_untouched(sim::Receiver& rx) {
  for (int page = 1; page <= 4; ++page) {
    for (int a = 0; a < 0x1000; ++a) rx.poke(page, a, kUntouched);
  }
}

int reads(const Bytes& received) {
  return static_cast<int>(std::count(received.begin(), received.end(), 0x71));
}

std::vector<std::string> rows_from(const testing::SimFixture& f, int first, int last) {
  std::vector<std::string> rows;
  for (int r = first; r <= last; ++r) rows.push_back(f.row(r));
  return rows;
}

TEST(MemoryPreset, PassingRunOnBothEditions) {
  for (bool extended : {false, true}) {
    SCOPED_TRACE(extended ? "extended" : "standard");
    testing::SimFixture f(edition(extended));
    testing::CollectingSink sink(f.p);
    f.run(preset_and_test_memory);
    const auto rows = expected::preset_passed_rows(extended);
    EXPECT_EQ(rows_from(f, 1, static_cast<int>(rows.size())), rows);
    EXPECT_EQ(f.p.state.completion, kTrue);
    EXPECT_EQ(sink.json("error_after_bytes"), "null") << "the test passed";
    EXPECT_EQ(sink.only().outcome, shell::Outcome::kCompleted);
    const Bytes sent = f.received();
    // 143 RTC/RAM and 28 EEPROM samples, and 96 of the additional EEPROM.
    EXPECT_EQ(reads(sent), extended ? 267 : 171);
    EXPECT_EQ(sent.back(), 0x20) << "the receiver restart comes last";
    // Only the base section's lock-out level is sent; the restart ends it.
    EXPECT_EQ(
        std::count_if(sent.begin(), sent.end(), [](std::uint8_t b) { return (b & 0xF0) == 0x80; }),
        1);
    if (!extended) {
      const bool extended_page_selected = std::any_of(
          sent.begin(), sent.end(), [](std::uint8_t b) { return b == 0x53 || b == 0x54; });
      EXPECT_FALSE(extended_page_selected);
    }
  }
}

// The content a complete preset leaves, from its table of effects, independently of the
// command strings that write it.
struct Span {
  int page, first, last;  // addresses first to last, inclusive
  Bytes pattern;          // repeated over the span; empty: the span is not written
};

Bytes repeat(const Bytes& pattern, int times) {
  Bytes out;
  for (int i = 0; i < times; ++i) out.insert(out.end(), pattern.begin(), pattern.end());
  return out;
}

Bytes ascending(int first, int last) {
  Bytes out;
  for (int v = first; v <= last; ++v) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

const Bytes kRecord{0x00, 0x00, 0x2A, 0x20, 0x20, 0x20, 0x20, 0x20,
                    0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20};
const Bytes kRamBlock4{0x22, 0x00, 0x00, 0x22, 0x00, 0x00, 0x04, 0x00, 0x50,
                       0x11, 0x00, 0x29, 0x11, 0x00, 0x18, 0x11, 0x00, 0x00,
                       0x11, 0x00, 0x00, 0x0F, 0x16, 0x3F, 0x3F, 0xB2};

std::vector<Span> preset_content(bool extended) {
  Bytes ram = {0xB0, 0x2D, 0x28, 0x01, 0x0A, 0x01, 0x79, 0x00,
               0x00, 0x01, 0x28, 0xCD, 0xBE, 0x01, 0x20};
  for (std::uint8_t b : repeat(kRamBlock4, 4)) ram.push_back(b);
  for (std::uint8_t b : {0x81, 0x22, 0x2A, 0xD6, 0x02, 0x55, 0x5A, 0xA6, 0x04, 0x65, 0x5A, 0xA6,
                         0x88, 0x95, 0x5A, 0xA6, 0x00, 0xFF, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00}) {
    ram.push_back(b);
  }
  std::vector<Span> spans = {
      {1, 0x000, 0x000, {0x04}},
      {1, 0x001, 0x007, {}},
      {1, 0x008, 0x00C, {0x00}},
      {1, 0x00D, 0x09B, ram},
      {1, 0x09C, 0x0FF, {0x00}},
      {2, 0x000, 0x18F, {0x00, 0x00, 0x00, 0x31}},
      {2, 0x190, 0x1F3, {0x00}},
      {2, 0x1F4, 0x1FF, {0x40, 0x0A, 0x0A, 0x0A, 0x0A, 0x0F, 0x1E, 0x14, 0x18, 0x04, 0x14, 0x00}},
  };
  if (extended) {
    spans.push_back({3, 0x000, 0x4AF, {0x00, 0x00, 0x00, 0x31}});
    spans.push_back({3, 0x4B0, 0x4FF, {0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x0F, 0x00}});
    spans.push_back({3, 0x500, 0xFFF, kRecord});
    spans.push_back({4, 0x000, 0xDFF, kRecord});
    spans.push_back({4, 0xE00, 0xEEF, ascending(0x00, 0xEF)});
    spans.push_back({4, 0xEF0, 0xF8F, ascending(0x00, 0x9F)});
    spans.push_back({4, 0xF90, 0xFFF, {}});
  }
  return spans;
}

TEST(MemoryPreset, MemoryHoldsThePresetContentPageByPage) {
  for (bool extended : {false, true}) {
    SCOPED_TRACE(extended ? "extended" : "standard");
    testing::SimFixture f(edition(extended));
    fill_untouched(f.receiver);
    f.run(preset_and_test_memory);
    ASSERT_EQ(f.p.state.completion, kTrue);
    for (const Span& s : preset_content(extended)) {
      for (int a = s.first; a <= s.last; ++a) {
        const std::size_t i = static_cast<std::size_t>(a - s.first);
        const int want = s.pattern.empty() ? kUntouched : s.pattern[i % s.pattern.size()];
        ASSERT_EQ(f.receiver.peek(s.page, a), want) << "page " << s.page << ", address " << a;
      }
    }
    // Page 1, 0x01A keeps the 0x01 of the base section: the additional section's comma item
    // wrote nothing there.
    EXPECT_EQ(f.receiver.peek(1, 0x01A), 0x01);
  }
}

TEST(MemoryPreset, FailuresStopTheComparisons) {
  const struct Case {
    const char* name;
    int page, address;  // the failed cell, or page 0 for a receiver that does not answer
    int reads;          // reads sent, the failing one included
    std::vector<std::string> rows;  // from row 7, below the two preset lines
  } cases[] = {
      {"wrong byte at page 1, 0x070",
       1,
       0x070,
       100,
       {"Checking RTC/RAM ...", "Error in data after 100 bytes.", "", expected::kEnterPrompt, "",
        expected::kRestarting}},
      {"wrong byte in the first EEPROM block",
       2,
       0x005,
       143 + 6,
       {"Checking RTC/RAM ....", "Checking EEPROM", "Error in data after 6 bytes.", "",
        expected::kEnterPrompt, "", expected::kRestarting}},
      {"wrong byte in the last additional block",
       4,
       0xE0F,
       143 + 28 + 96,
       {"Checking RTC/RAM ....", "Checking EEPROM .", "Checking additional EEPROM ......",
        "Error in data after 16 bytes.", "", expected::kEnterPrompt, "", expected::kRestarting}},
      {"no reply at all",
       0,
       0,
       1,
       {"Checking RTC/RAM", "Error in data after 1 bytes.", "", expected::kEnterPrompt, "",
        expected::kRestarting}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::SimFixture f;
    testing::CollectingSink sink(f.p);
    if (c.page > 0) {
      f.receiver.stick_cell(c.page, c.address, 0x5A);
    } else {
      f.receiver.set_powered(false);
    }
    f.terminal.type("\r");
    f.run(preset_and_test_memory);
    EXPECT_EQ(f.p.state.completion, kFalse);
    EXPECT_EQ(rows_from(f, 7, 6 + static_cast<int>(c.rows.size())), c.rows);
    EXPECT_EQ(f.row(7 + static_cast<int>(c.rows.size())), "");
    // The record keeps the count the error line shows, and the failure.
    const auto error_line = std::find_if(c.rows.begin(), c.rows.end(), [](const std::string& r) {
      return r.starts_with("Error in data after");
    });
    ASSERT_NE(error_line, c.rows.end());
    EXPECT_EQ(sink.json("error_after_bytes"), std::to_string(std::stoi(error_line->substr(19))));
    EXPECT_EQ(sink.only().title, "PRESET AND TEST MEMORY");
    EXPECT_EQ(sink.only().outcome, shell::Outcome::kFailed);
    EXPECT_EQ(sink.only().reason, *error_line) << "the reason as the screen said it";
    if (c.page > 0) {
      EXPECT_EQ(reads(f.received()), c.reads) << "no comparison after the first difference";
      EXPECT_EQ(f.receiver.received().back(), 0x20) << "restarted after a failure too";
    }
  }
}

TEST(MemoryPreset, NoReplyFailsAtTheFirstValueAfterOneTimeOut) {
  testing::SimFixture f;
  f.receiver.set_powered(false);
  f.terminal.type("\r");
  const double t0 = f.clock.now_s();
  f.run(preset_and_test_memory);
  ASSERT_EQ(f.row(8), "Error in data after 1 bytes.");
  // The preset's 17,698 bytes, "p1.ad", the first read and its time-out, the restart and its
  // 2.0 s.
  const double line_s = (17'698 + 3 + 1 + 1) * link::kByteTime_s;
  EXPECT_NEAR(f.clock.now_s() - t0, line_s + 2.0 + 2.0, 0.01 * (line_s + 4.0));
}

// Dots are the only progress: with no pause of its own, the run takes the line's time for the
// bytes it sends and receives, and the restart's 2.0 s.
TEST(MemoryPreset, TakesTheLinesTimeForItsBytes) {
  testing::SimFixture f;
  const double t0 = f.clock.now_s();
  f.run(preset_and_test_memory);
  ASSERT_EQ(f.p.state.completion, kTrue);
  const Bytes sent = f.received();
  EXPECT_EQ(sent.size(), 17'994u);
  const double line_s = static_cast<double>(sent.size() + reads(sent)) * link::kByteTime_s + 2.0;
  EXPECT_NEAR(f.clock.now_s() - t0, line_s, 0.01 * line_s);
  EXPECT_GE(f.clock.now_s() - t0, line_s - link::kByteTime_s);
}

// Items 11 to 25 of the additional section count up from 0x00 to 0xEF, sixteen writes each;
// items 26 to 35 are items 11 to 20 again.
TEST(MemoryData, CountingItemsOfTheAdditionalSection) {
  const auto list = preset_list();
  ASSERT_EQ(list.size(), 15u + 36u);
  // The base section's 14 items and its end marker come first.
  auto additional = [&list](int n) { return list[static_cast<std::size_t>(14 + n)].text; };
  EXPECT_EQ(list[14].text, kEndMarker);
  EXPECT_EQ(additional(1), "p1,a1a,w71.p3.a0");
  EXPECT_EQ(additional(11), "w0.w1.w2.w3.w4.w5.w6.w7.w8.w9.wa.wb.wc.wd.we.wf");
  EXPECT_EQ(additional(12), "w10.w11.w12.w13.w14.w15.w16.w17.w18.w19.w1a.w1b.w1c.w1d.w1e.w1f");
  EXPECT_EQ(additional(25), "we0.we1.we2.we3.we4.we5.we6.we7.we8.we9.wea.web.wec.wed.wee.wef");
  EXPECT_EQ(additional(35), "w90.w91.w92.w93.w94.w95.w96.w97.w98.w99.w9a.w9b.w9c.w9d.w9e.w9f");
  for (int n = 26; n <= 35; ++n) EXPECT_EQ(additional(n), additional(n - 15)) << n;
  EXPECT_EQ(additional(36), kEndMarker);
}

}  // namespace
}  // namespace qm::setup
