#include "app/menus.h"

#include <gtest/gtest.h>

#include "expected_screens.h"
#include "program_fixture.h"
#include "tests/sim_program.h"

namespace qm::app {
namespace {

using testing::ProgramFixture;

// Returning from the menu and running out of keys look the same to the caller. A test that must
// tell them apart has to call the menu itself.
template <typename Menu>
void run(ProgramFixture& f, Menu menu, std::string_view keys) {
  f.terminal.type(keys);
  try {
    menu(f.p);
  } catch (const shell::ScriptEnded&) {
  }
}

TEST(LogonSetupDebugMenu, LayoutAndTheHiddenOptionsItem) {
  ProgramFixture f;
  f.p.state.identity = "QM-12345V6.7 8";
  run(f, logon_setup_debug_menu, "");
  const auto rows = expected::logon_menu_rows("QM-12345V6.7 8", false, false);
  for (std::size_t r = 0; r < rows.size(); ++r) EXPECT_EQ(f.row(r + 1), rows[r]) << "row " << r + 1;

  ProgramFixture g;
  g.p.state.logged_on = kTrue;
  g.p.state.extended_memory = kTrue;
  // Together with the extended memory, this value makes the main menu add its notes after the
  // receiver type; it is set here to show that this menu adds none.
  g.p.state.option_byte = 7;
  g.p.state.marks.options = kTrue;
  run(g, logon_setup_debug_menu, "");
  EXPECT_EQ(g.row(4), "Receiver type : Not Identified");  // no edition notes here
  EXPECT_EQ(g.row(6), "   *  1)  Logon to receiver.");
  EXPECT_EQ(g.row(8), "   *  3)  Setup option information.");
  // Item numbers stay fixed while rows close up: with item 3 listed, item 4 is on row 9, and
  // without it row 9 holds item 5.
  EXPECT_EQ(g.row(9), "      4)  Test Display and Controls.");
}

TEST(LogonSetupDebugMenu, ItemThreeWithoutTheAdditionalMemory) {
  ProgramFixture f;  // not logged on: the logon guard comes first
  run(f, logon_setup_debug_menu, "3\r");
  EXPECT_EQ(f.row(15), "Please logon to receiver first.");

  ProgramFixture g;
  g.p.state.logged_on = kTrue;
  // The hidden item 3, the unknown 7 and the negative entry must all be ignored. The empty prompt
  // shows that the menu was drawn again after the last of them.
  run(g, logon_setup_debug_menu, "3\r7\r-1\r");
  EXPECT_EQ(g.row(1), "LOGON / SETUP / DEBUG");
  EXPECT_EQ(g.row(13), "   Enter item number ?");
  EXPECT_EQ(g.row(15), "");
}

TEST(LogonSetupDebugMenu, PresetWarning) {
  // Blanks and quotation marks around the 1 are dropped before the comparison, so three spellings
  // confirm; an empty answer counts as a refusal.
  const struct {
    const char* answer;
    bool confirmed;
  } cases[] = {{"1", true}, {" 1 ", true}, {"\"1\"", true},
               {"", false}, {"2", false},  {"yes", false}};
  for (const auto& c : cases) {
    ProgramFixture f;
    f.line.open(1);  // a receiver that answers nothing: a confirmed preset fails
    State& s = f.p.state;
    s.logged_on = kTrue;
    s.option_byte = 3;
    // All four marks start set so that a clearing shows. The IF system mark is the control: it
    // must survive even a confirmed preset.
    s.marks.options = s.marks.s_meter = s.marks.if_system = s.marks.memory_preset = kTrue;
    // After a confirmed preset the last ENTER answers its error line; otherwise it leaves.
    run(f, logon_setup_debug_menu, std::string("2\r") + c.answer + "\r\r");
    // Comparing with the confirmed flag checks both directions: after "1" the mark must be gone,
    // after "2" it must still be set.
    EXPECT_EQ(s.marks.options == kFalse, c.confirmed) << c.answer;
    EXPECT_EQ(s.marks.s_meter == kFalse, c.confirmed) << c.answer;
    EXPECT_EQ(s.option_byte == 0, c.confirmed) << c.answer;
    EXPECT_EQ(s.marks.memory_preset == kFalse, c.confirmed) << c.answer;
    EXPECT_EQ(f.port->sent.empty(), !c.confirmed) << c.answer;
    EXPECT_EQ(s.marks.if_system, kTrue);
    EXPECT_EQ(s.logged_on, kTrue);
    EXPECT_EQ(f.row(1), "LOGON / SETUP / DEBUG") << "drawn again";
  }
  ProgramFixture f;
  f.p.state.logged_on = kTrue;
  // The keys stop at the question, so the warning stays on screen below the menu's own prompt on
  // row 13.
  run(f, logon_setup_debug_menu, "2\r");
  EXPECT_EQ(f.row(13), "   Enter item number ? 2");
  EXPECT_EQ(f.row(15), "         ******   WARNING   ******");
  EXPECT_EQ(f.row(17), "  All S-Meter calibration data will be lost");
  EXPECT_EQ(f.row(18), "  and any memory frequencies overwritten.");
  EXPECT_EQ(f.row(20), "  Enter 1 to continue (or anthing else to stop) ?");
}

// Each setup item copies its procedure's completion flag into its mark, a failure clearing a
// mark an earlier run had earned.
TEST(LogonSetupDebugMenu, ItemsStoreTheirProceduresOutcome) {
  using Menu = void (*)(Program&);
  const struct {
    const char* name;
    Menu menu;
    const char* keys;
    bool answering;  // the receiver switched on
    // A pointer to member lets one loop set and check a different mark for each case.
    Flag Marks::*mark;
  } cases[] = {
      {"preset", logon_setup_debug_menu, "2\r1\r", true, &Marks::memory_preset},
      {"preset, no reply", logon_setup_debug_menu, "2\r1\r\r", false, &Marks::memory_preset},
      {"options", logon_setup_debug_menu, "3\r0\r", true, &Marks::options},
      {"options, no reply", logon_setup_debug_menu, "3\r\r", false, &Marks::options},
      {"display test", logon_setup_debug_menu, "4\r\r", true, &Marks::display_test},
      {"display test, no reply", logon_setup_debug_menu, "4\r", false, &Marks::display_test},
      {"clock time", logon_setup_debug_menu, "5\r\r", true, &Marks::clock_time},
      {"clock time from ADJUST FREQUENCIES", adjust_frequencies_menu, "3\r\r", true,
       &Marks::clock_time},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::SimFixture f;
    f.receiver.set_powered(c.answering);
    // The mark starts as the opposite of the expected result: clear for an answering receiver, set
    // for a silent one. Otherwise a menu that stored nothing could pass.
    f.p.state.marks.*c.mark = to_flag(!c.answering);
    f.terminal.type(c.keys);
    // The display test's notice waits for an ENTER typed once the test is under way.
    if (!c.answering) f.terminal.type_at(30.0, "\r");
    f.run(c.menu);
    EXPECT_EQ(f.p.state.marks.*c.mark, to_flag(c.answering));
  }
}

TEST(SubMenus, LayoutsAndTheSharedClockTimeMark) {
  ProgramFixture f;
  f.p.state.marks.clock_time = kTrue;
  f.p.state.marks.clock_frequency = kTrue;
  // Neither entry is an item here, so the menu is drawn again with an empty prompt.
  run(f, adjust_frequencies_menu, "4\r-1\r");
  EXPECT_EQ(f.row(1), "ADJUST FREQUENCIES");
  EXPECT_EQ(f.row(2), "==================");
  EXPECT_EQ(f.row(5), "      1)  Adjust Reference Oscillator.");
  EXPECT_EQ(f.row(6), "   *  2)  Adjust Clock.");
  EXPECT_EQ(f.row(7), "   *  3)  Set Clock Time.");
  EXPECT_EQ(f.row(8), "      0)  Return to Main Menu.");
  EXPECT_EQ(f.row(10), "   Enter item number ?");

  // The state carries over from the first menu, so the clock time mark set once must also appear
  // at item 5 here.
  f.p.state.logged_on = kTrue;
  run(f, logon_setup_debug_menu, "");
  EXPECT_EQ(f.row(9), "   *  5)  Set Clock Time.");

  run(f, rf_stage_check_menu, "3\r");
  EXPECT_EQ(f.row(1), "RF STAGE CHECK");
  EXPECT_EQ(f.row(2), "==============");
  EXPECT_EQ(f.row(5), "      1)  Check attenuator and pre-amplifier.");
  EXPECT_EQ(f.row(6), "      2)  Check RF filters.");
  EXPECT_EQ(f.row(7), "      0)  Return to Main Menu.");
  EXPECT_EQ(f.row(9), "   Enter item number ?");
}

TEST(SubMenus, IfAndSMeterNoteFollowsTheMixerMark) {
  ProgramFixture f;
  f.p.state.marks.s_meter = kTrue;
  run(f, adjust_if_smeter_menu, "");
  EXPECT_EQ(f.row(1), "ADJUST IF AND S-METER");
  EXPECT_EQ(f.row(2), "=====================");
  EXPECT_EQ(f.row(5), "      1)  Align IF System.");
  EXPECT_EQ(f.row(6), "   *  2)  Calibrate S-Meter.");
  EXPECT_EQ(f.row(7), "      3)  View / Edit S-Meter Cal values.");
  EXPECT_EQ(f.row(8), "      0)  Return to Main Menu.");
  EXPECT_EQ(f.row(9), "");
  EXPECT_EQ(f.row(10), "   Enter item number ?");
  EXPECT_EQ(f.row(16), "Note:");
  EXPECT_EQ(f.row(17), "IF mixer adjustment has not been performed, then");
  EXPECT_EQ(f.row(18), "ensure that mixer bias pot VR1 is set to mid-position");

  // With the mixer mark set the note must disappear, and the unknown item 4 must leave the S-meter
  // mark alone.
  f.p.state.marks.mixer = kTrue;
  run(f, adjust_if_smeter_menu, "4\r");
  EXPECT_EQ(f.row(16), "");
  EXPECT_EQ(f.p.state.marks.s_meter, kTrue);
}

TEST(SubMenus, ZeroReturns) {
  // The menus are called directly because the helper would swallow the exception thrown when a
  // menu asks for another key. No logon is set, so 0 must work without one.
  for (auto menu : {logon_setup_debug_menu, adjust_frequencies_menu, adjust_if_smeter_menu,
                    rf_stage_check_menu}) {
    ProgramFixture f;
    f.terminal.type("0\r");
    EXPECT_NO_THROW(menu(f.p));
  }
}

}  // namespace
}  // namespace qm::app
