#include "app/main_loop.h"

#include <gtest/gtest.h>

#include "expected_screens.h"
#include "link/serial_line.h"
#include "program_fixture.h"
#include "shell/fault.h"
#include "tests/sim_program.h"

namespace qm::app {
namespace {

using testing::ProgramFixture;

// Runs the main loop until the keys run out (or the program ends); returns the exit status or -1.
int run(ProgramFixture& f, std::string_view command_line = "") {
  start_up(f.p, command_line);
  try {
    return main_loop(f.p);
  } catch (const shell::ScriptEnded&) {
    return -1;
  }
}

TEST(PortFromCommandLine, LastCharacterAsADigit) {
  const struct {
    const char* line;
    int port;
  } cases[] = {{"2", 2}, {"COM1", 1}, {"com2", 2}, {"  1", 1}, {"3", 3},
               {"X", 0}, {"1 ", 0},   {"", 0},     {"   ", 0}, {"12", 2}};
  for (const auto& c : cases) EXPECT_EQ(port_from_command_line(c.line), c.port) << c.line;
}

TEST(MainLoop, DrawsTheMenuAfterOnePause) {
  ProgramFixture f;
  EXPECT_EQ(run(f), -1);
  EXPECT_DOUBLE_EQ(f.clock.now_s(), 0.2);
  const auto rows = expected::main_menu_rows("Not Identified");
  for (std::size_t r = 0; r < rows.size(); ++r) EXPECT_EQ(f.row(r + 1), rows[r]) << "row " << r + 1;
  EXPECT_EQ(f.console.screen().row(), 16);
  EXPECT_EQ(f.console.screen().col(), 24);
}

TEST(MainLoop, MarksNotesAndTheNotchLine) {
  ProgramFixture f;
  start_up(f.p, "");
  State& s = f.p.state;
  s.logged_on = kTrue;
  s.identity = "QM-12345V6.7 B";
  s.extended_memory = kTrue;
  s.option_byte = 7;
  s.marks.display_test = s.marks.memory_preset = s.marks.clock_time = kTrue;
  s.marks.reference_oscillator = kTrue;
  s.marks.if_system = s.marks.s_meter = kTrue;
  s.marks.rf_filter = kTrue;
  s.marks.notch = kTrue;
  main_menu_screen(f.p);
  EXPECT_EQ(f.row(4), "Receiver type : QM-12345V6.7 B (KIVO) + NNB opt.");
  EXPECT_EQ(f.row(6), "  **  1)  Logon / Setup / Debug.");
  EXPECT_EQ(f.row(7), "  *   2)  Frequencies.");
  EXPECT_EQ(f.row(8), "      3)  Local oscillator.");
  EXPECT_EQ(f.row(10), "  **  5)  IF system and S-Meter.");
  EXPECT_EQ(f.row(11), "  *   6)  Check RF stages.");
  EXPECT_EQ(f.row(13), "  **  8)  Notch Filter.");
  EXPECT_EQ(f.row(14), "      9)  Information.");

  s.option_byte = 4;  // the edition note without the notch option
  main_menu_screen(f.p);
  EXPECT_EQ(f.row(4), "Receiver type : QM-12345V6.7 B (KIVO)");
  EXPECT_EQ(f.row(13), "      9)  Information.");
  s.extended_memory = kFalse;
  s.option_byte = 7;
  main_menu_screen(f.p);
  EXPECT_EQ(f.row(4), "Receiver type : QM-12345V6.7 B");
  EXPECT_EQ(f.row(13), "      9)  Information.");
}

TEST(MainLoop, ItemsNeedALogon) {
  for (const char* entry : {"0", "2", "3", "5", "8", "11", "-1", ""}) {
    ProgramFixture f;
    f.terminal.type(std::string(entry) + "\r");
    EXPECT_EQ(run(f), -1);
    EXPECT_EQ(f.row(16), *entry ? std::string("   Enter item number ? ") + entry
                                : std::string("   Enter item number ?"));
    EXPECT_EQ(f.row(17), "");
    EXPECT_EQ(f.row(18), "Please logon to receiver first.") << entry;
    EXPECT_EQ(f.row(19), "");
    EXPECT_EQ(f.row(20), "Press ENTER to continue") << entry;
  }
}

TEST(MainLoop, LoggedOnUnknownItemsAndAHiddenNotchDoNothing) {
  for (const char* entry : {"0", "8", "11", "-3", ""}) {
    ProgramFixture f;
    f.line.open(1);
    start_up(f.p, "");
    f.p.state.logged_on = kTrue;
    f.terminal.type(std::string(entry) + "\r");
    try {
      main_loop(f.p);
    } catch (const shell::ScriptEnded&) {
    }
    EXPECT_DOUBLE_EQ(f.clock.now_s(), 0.4) << entry;  // a second pass, straight to the menu
    EXPECT_EQ(f.row(16), "   Enter item number ?") << entry;
    EXPECT_EQ(f.row(18), "") << entry;
  }
}

TEST(MainLoop, EachUnreadByteCostsOnePauseWhileLoggedOn) {
  ProgramFixture f;
  f.script.waiting = {1, 2, 3};
  f.line.open(1);
  start_up(f.p, "");
  f.p.state.logged_on = kTrue;
  try {
    main_loop(f.p);
  } catch (const shell::ScriptEnded&) {
  }
  EXPECT_DOUBLE_EQ(f.clock.now_s(), 0.8);
  EXPECT_EQ(f.port->queued(), 0u);
}

TEST(MainLoop, BytesAreNotLookedAtBeforeALogon) {
  ProgramFixture f;
  f.script.waiting = {1, 2, 3};
  f.line.open(1);
  EXPECT_EQ(run(f), -1);
  EXPECT_DOUBLE_EQ(f.clock.now_s(), 0.2);
  EXPECT_EQ(f.port->queued(), 3u);
}

TEST(MainLoop, EndProgramLeavesTheMenuAndClosesThePort) {
  ProgramFixture f;
  f.line.open(1);
  f.terminal.type("10\r");
  EXPECT_EQ(run(f), kExitEnd);
  EXPECT_EQ(f.port->closes, 1);
  EXPECT_EQ(f.row(1), "QM - 4620  Test and Alignment.    V3.1");
  EXPECT_EQ(f.row(16), "   Enter item number ? 10");
}

TEST(MainLoop, InformationPages) {
  ProgramFixture f;
  f.terminal.type("9\r");
  EXPECT_EQ(run(f), -1);
  const auto page1 = expected::information_page_1();
  for (std::size_t r = 0; r < page1.size(); ++r) EXPECT_EQ(f.row(r + 1), page1[r]) << r + 1;
  EXPECT_EQ(f.row(24), "Press ENTER to continue");

  ProgramFixture g;
  g.terminal.type("9\r\r");
  EXPECT_EQ(run(g), -1);
  const auto page2 = expected::information_page_2();
  for (std::size_t r = 0; r < page2.size(); ++r) EXPECT_EQ(g.row(r + 1), page2[r]) << r + 1;
  EXPECT_EQ(g.row(20), "Press ENTER to continue");
  EXPECT_TRUE(g.opened.empty());
}

TEST(MainLoop, FirstFaultIsSilentSecondEndsTheRun) {
  ProgramFixture f;
  f.open_fault = kDeviceUnavailable;
  // Main menu item 1, then its item 1: the logon opens port 2 from the command line.
  f.terminal.type("1\r1\r");
  EXPECT_EQ(run(f, "2"), -1);
  EXPECT_TRUE(f.p.state.in_fault);
  EXPECT_EQ(f.row(1), "QM - 4620  Test and Alignment.    V3.1");
  EXPECT_EQ(f.row(4), "Receiver type : Not Identified");
  f.terminal.type("1\r1\r");
  try {
    EXPECT_EQ(main_loop(f.p), kExitFault);
  } catch (const shell::ScriptEnded&) {
    FAIL() << "the second fault did not end the run";
  }
  const int r = f.console.screen().row();
  EXPECT_EQ(f.row(r - 1), "Device unavailable (/dev/fake)");
}

// The adapter unplugged while logged on, and the technician logs on again: the opening fails (the
// first fault), the main menu comes back with the logged-on flag unchanged and stays usable; the
// port is only missed by the next exchange with the receiver.
TEST(MainLoop, FailedOpeningAfterALogonLeavesTheMenuUsable) {
  ProgramFixture f;
  f.line.open(1);
  start_up(f.p, "1");
  f.p.state.logged_on = kTrue;
  f.open_fault = kDeviceUnavailable;
  f.terminal.type("1\r1\r");   // LOGON / SETUP / DEBUG, Logon to receiver
  f.terminal.type("9\r\r\r");  // the information pages, and back
  try {
    main_loop(f.p);
    FAIL() << "the run ended";
  } catch (const shell::ScriptEnded&) {
  }
  EXPECT_TRUE(f.p.state.in_fault);
  EXPECT_EQ(f.p.state.logged_on, kTrue);
  EXPECT_FALSE(f.line.is_open());
  EXPECT_EQ(f.row(1), "QM - 4620  Test and Alignment.    V3.1");
  EXPECT_EQ(f.row(6), "  *   1)  Logon / Setup / Debug.");
  EXPECT_EQ(f.row(16), "   Enter item number ?");

  f.terminal.type("1\r6\r");  // the monitor sends on the port that is not there
  EXPECT_EQ(main_loop(f.p), kExitFault);
  const int r = f.console.screen().row();
  EXPECT_EQ(f.row(r - 1), "Bad file number (serial port not open)");
}

// The receiver's device goes away while logged on, on the virtual receiver as on a tty: the main
// loop's look at the queue finds nothing, so the menu comes back; the next exchange is the first
// fault, the one after it ends the run.
TEST(MainLoop, DeviceGoneWhileLoggedOnOnTheVirtualReceiver) {
  testing::ScriptedSimProgram f;
  auto run_keys = [&](std::string_view keys) {
    f.terminal.type(keys);
    try {
      return main_loop(f.p);
    } catch (const shell::ScriptEnded&) {
      return -1;
    }
  };
  start_up(f.p, "1");
  ASSERT_EQ(run_keys("1\r1\r0\r"), -1);  // logged on, back at the main menu
  ASSERT_EQ(f.p.state.logged_on, kTrue);

  f.line_options.device_gone = true;
  EXPECT_EQ(run_keys(""), -1);
  EXPECT_FALSE(f.p.state.in_fault);
  EXPECT_EQ(f.console.screen().row_trimmed(16), "   Enter item number ?");
  EXPECT_EQ(run_keys("1\r6\rd\r"), -1);  // the monitor's dump: the first fault
  EXPECT_TRUE(f.p.state.in_fault);
  EXPECT_EQ(f.console.screen().row_trimmed(1), "QM - 4620  Test and Alignment.    V3.1");
  EXPECT_EQ(run_keys("1\r6\rd\r"), kExitFault);
}

}  // namespace
}  // namespace qm::app
