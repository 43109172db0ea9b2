// The soak's own checks: how it reads a screen, when it calls a heap grown, and that each of its
// checks catches the fault it is there for, on a program run made faulty on purpose.
#include "soak/soak.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "link/command_string.h"
#include "link/logon.h"
#include "link/serial_line.h"
#include "shell/console.h"
#include "shell/end_signal.h"
#include "shell/program.h"

namespace qm::soak {
namespace {

shell::Screen screen_of(const std::vector<std::pair<int, std::string>>& rows) {
  shell::Screen s;
  for (const auto& [row, text] : rows) {
    s.locate(row, 1);
    s.put(text);
  }
  return s;
}

TEST(SoakScreen, MenuItemsAreTheNumberedRows) {
  const shell::Screen s = screen_of({{1, "LOGON / SETUP / DEBUG"},
                                     {4, "Receiver type : QM-4620RV2.4 B"},
                                     {6, "   *  1)  Logon to receiver."},
                                     {7, "      2)  Preset and Test Memory."},
                                     {8, "  **  10) End program."},
                                     {9, "      0)  Return to Main Menu."},
                                     {10, "Note: 3) is not an item"},
                                     {11, "   123) too many digits"},
                                     {13, "   Enter item number ? "}});
  EXPECT_EQ(menu_items(s), (std::vector<int>{1, 2, 10, 0}));
}

std::vector<std::pair<int, std::string>> editor_rows(const std::vector<std::string>& fields) {
  static const char* kLabels[] = {
      "      1)  Cal value for S1 point    ", "      2)  Step advance for S3       ",
      "      3)  Step advance for S5       ", "      4)  Step advance for S7       ",
      "      5)  Step advance for S9       ", "      6)  Step advance for S9+10    ",
      "      7)  Step advance for S9+30    ", "      8)  Step advance for S9+50    ",
      "      9)  Filter cal 20dB ref       ", "     10)  Filter cal 6dB ref        "};
  std::vector<std::pair<int, std::string>> rows;
  for (int k = 0; k < 10; ++k) rows.push_back({5 + k, kLabels[k] + fields[k]});
  return rows;
}

TEST(SoakScreen, EditorValuesAsTheFieldsShowThem) {
  // Leftovers of an earlier screen after a field, a value too wide for it, a negative one.
  const auto values = editor_values(screen_of(editor_rows(
      {" 64", " 10", "255alues", "  0", " -5", "%1000", "%-300", " 20", " 24", "  4"})));
  ASSERT_TRUE(values);
  EXPECT_EQ(*values, (std::array<int, 10>{64, 10, 255, 0, -5, 1000, -300, 20, 24, 4}));
  EXPECT_FALSE(editor_values(screen_of({{5, "PRESET AND TEST MEMORY"}})));
  EXPECT_FALSE(editor_values(screen_of(
      editor_rows({" 64", "   ", " 10", " 10", " 10", " 15", " 30", " 20", " 24", "  4"}))));
}

TEST(SoakHeap, GrowthIsTheLateLowAboveTheEarlyHigh) {
  const std::size_t kSlack = 100;
  const struct {
    std::vector<std::size_t> samples;
    bool grew;
  } cases[] = {
      {{1000, 1000, 1000}, false},  // too few for a verdict
      {{1000, 1050, 990, 1000, 1080, 1000, 1010, 1000, 1060}, false},
      {{1000, 1200, 1000, 1000, 1000, 1000, 1300, 1000, 1000}, false},  // a late peak alone
      {{1000, 1010, 1020, 1100, 1110, 1120, 1200, 1210, 1220}, true},
      {{1000, 1000, 1000, 1050, 1050, 1050, 1090, 1100, 1095}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(heap_verdict(c.samples, kSlack).grew, c.grew);
}

Options bounded(long keys) {
  Options o;
  o.seed = 11;
  o.wall_seconds = 1e9;  // bounded by keys, never by the machine's speed
  o.max_keys = keys;
  return o;
}

// The whole program for a few thousand keys: it passes, and the keys reach its procedures.
TEST(Soak, TheProgramPassesAndIsCovered) {
  const Report r = run_soak(bounded(4000));
  EXPECT_TRUE(r.passed) << r.failure << "\n" << r.screen;
  EXPECT_EQ(r.keys, 4000);
  EXPECT_GT(r.procedures, 20);
  EXPECT_GT(r.logons, 5);
  EXPECT_GT(r.virtual_s, 3600.0);
  long faults = 0;
  for (long n : r.faults) faults += n;
  EXPECT_GT(faults, 10);
}

// A run of the program made faulty in one way each: the soak names the fault.
TEST(Soak, CatchesWhatItIsThereFor) {
  // The receiver's identity with the bell in it, printed as text (the bell rings, takes no
  // column) where it belongs drawn as glyphs; printed right, it passes.
  auto show_identity = [](bool as_glyphs) {
    return [as_glyphs](Program& p) {
      p.state.identity =
          "QM-46\x07"
          "0RV2.4 B";
      for (;;) {
        p.console.cls();
        p.console.print("Receiver type : ");
        if (as_glyphs) {
          p.console.print_glyphs(p.state.identity);
        } else {
          p.console.print(p.state.identity);
        }
        p.console.input_text(" ", false);
      }
      return 0;
    };
  };
  // A procedure that never takes a key again, with the clock moving and with it standing still.
  auto never_takes_a_key = [](Program& p) {
    p.console.input_text("? ", false);
    for (;;) p.console.pause(1.0);
    return 0;
  };
  auto polls_without_waiting = [](Program& p) {
    p.console.input_text("? ", false);
    for (;;) p.console.key_poll();
    return 0;
  };
  // Each run keeps 200 kB that it never gives back.
  auto hoards = [](Program& p) {
    static std::vector<std::vector<char>> hoard;
    hoard.emplace_back(200 * 1024, 'x');
    p.console.input_text("? ", false);
    return 0;
  };
  auto throws = [](Program& p) {
    p.console.input_text("? ", false);
    throw std::out_of_range("a table index");
    return 0;
  };
  const struct {
    const char* name;
    std::function<int(Program&)> program;
    long keys;
    const char* failure;  // nullptr: passes
  } cases[] = {
      {"identity as glyphs", show_identity(true), 50, nullptr},
      {"identity as text", show_identity(false), 50, "identity reached the screen as"},
      {"no key taken", never_takes_a_key, 50, "hang: a key typed"},
      {"polls without waiting", polls_without_waiting, 50, "without the clock moving"},
      {"heap hoarded", hoards, 60, "the heap grew"},
      {"exception", throws, 50, "the program threw: a table index"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Options o = bounded(c.keys);
    o.program = c.program;
    const Report r = run_soak(o);
    if (c.failure == nullptr) {
      EXPECT_TRUE(r.passed) << r.failure;
    } else {
      EXPECT_FALSE(r.passed);
      EXPECT_NE(r.failure.find(c.failure), std::string::npos) << r.failure;
    }
  }
}

// The editor's list of ten values on rows 5 to 14, as the soak reads it.
void list_table(Program& p, const std::array<int, 10>& shown) {
  p.console.cls();
  p.console.locate(5, 1);
  for (int k = 0; k < 10; ++k) {
    p.console.print(k == 0   ? "      1)  Cal value for S1 point    "
                    : k == 9 ? "     10)  Filter cal 6dB ref        "
                             : "      x)  Step advance              ");
    p.console.print_field("###", shown[static_cast<std::size_t>(k)]);
    p.console.print_line();
  }
}

// A stand-in for the calibration value editor: it reads the receiver's table (each entry plus
// `shown_off_by`), and each pass lists it, shows the save line and, with `writes`, writes the
// list into the receiver as the editor's save does.
std::function<int(Program&)> stand_in_editor(int shown_off_by, bool writes,
                                             std::string_view before = {}) {
  return [=](Program& p) {
    p.line.open(1);
    link::send_command(p, "l2.p2.a1f4");
    std::array<int, 10> shown{};
    for (int& v : shown) {
      link::send_command(p, "r1");
      v = p.state.last_reply + shown_off_by;
    }
    if (!before.empty()) link::send_command(p, before);
    for (;;) {
      list_table(p, shown);
      p.console.locate(21, 1);
      p.console.print_line("Saving values in receiver memory ...");
      if (writes) {
        link::send_command(p, "l2.p2.a1f4");
        for (const int v : shown) {
          char word[8];
          std::snprintf(word, sizeof word, "w%x", static_cast<unsigned>(v));
          link::send_command(p, word);
        }
      }
      p.console.input_text("? ", false);
    }
    return 0;
  };
}

// The editor's save is held against the receiver's table: a list that shows what the receiver
// holds passes, one that shows other values than were written fails.
TEST(Soak, CatchesAnEditorSaveThatDoesNotLand) {
  Options o = bounded(20);
  o.faults = false;
  o.program = stand_in_editor(0, false);
  Report r = run_soak(o);
  EXPECT_TRUE(r.passed) << r.failure << "\n" << r.screen;
  EXPECT_GE(r.editor_saves_checked, 1);

  o.program = stand_in_editor(1, false);
  r = run_soak(o);
  EXPECT_FALSE(r.passed);
  EXPECT_NE(r.failure.find("after the editor's save the receiver holds"), std::string::npos)
      << r.failure;
}

// A mask set at the monitor stays in force in the receiver, and the save's string sets none: the
// first entry's write goes through the mask, and the check expects what the receiver then holds.
TEST(Soak, AnEditorSaveUnderAMaskLeftSetHoldsTheMaskedFirstEntry) {
  Options o = bounded(20);
  o.faults = false;
  o.program = stand_in_editor(16, true, "l0.k0f");
  const Report r = run_soak(o);
  EXPECT_TRUE(r.passed) << r.failure << "\n" << r.screen;
  EXPECT_GE(r.editor_saves_checked, 2);
}

// A stand-in editor that lists the table one up from what the receiver holds and saves it at
// item 0: through the save's own path, which sends the table and its restart whole, or as bare
// writes that a signal can cut in half.
std::function<int(Program&)> saving_editor(bool whole) {
  return [=](Program& p) {
    p.line.open(1);
    for (;;) {
      link::send_command(p, "l2.p2.a1f4");
      std::array<int, 10> shown{};
      for (int& v : shown) {
        link::send_command(p, "r1");
        v = (p.state.last_reply + 1) & 0xFF;
      }
      list_table(p, shown);
      p.console.print_line();
      p.console.print_line("      0)  Update receiver and exit to menu");
      p.console.locate(19, 1);
      if (p.console.input_text("? ", false) != "0") continue;
      p.console.locate(21, 1);
      const auto write = [&] {
        p.console.print_line("Saving values in receiver memory ...");
        link::send_command(p, "l2.p2.a1f4");
        for (const int v : shown) {
          char word[8];
          std::snprintf(word, sizeof word, "w%x", static_cast<unsigned>(v));
          link::send_command(p, word);
        }
      };
      if (whole) {
        link::write_then_restart(p, {"the table's save", "save it again"}, write);
      } else {
        write();
        p.console.pause(2.0);
      }
    }
    return 0;
  };
}

// SIGTERM at a random byte of the save: the save's own path lands whole every time, bare writes
// are caught half done.
TEST(SoakDeathTest, SignalsDuringSavesFindTheTableWhole) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const bool whole : {true, false}) {
    SCOPED_TRACE(whole ? "the save's own path" : "bare writes");
    EXPECT_EXIT(
        {
          shell::install_end_signal_handlers();
          Options o = bounded(3000);
          o.faults = false;
          o.program = saving_editor(whole);
          const Report r = run_soak(o);
          std::fprintf(stderr, "passed %d, runs by signal %ld, saves checked %ld: %s\n",
                       r.passed ? 1 : 0, r.runs_by_signal, r.editor_saves_checked,
                       r.failure.c_str());
          std::exit(r.runs_by_signal > 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0),
        whole ? "passed 1, runs by signal [1-9]"
              : "passed 0, runs by signal [1-9].*(after the editor's save the receiver holds|"
                "SIGTERM during the editor's save left the receiver holding)");
  }
}

}  // namespace
}  // namespace qm::soak
