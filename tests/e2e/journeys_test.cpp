// Journeys a technician makes through the real program in a real terminal: the main menu and its
// pages, the logon against the virtual receiver, the monitor, a receiver that does not answer and
// an interrupted run.
#include <signal.h>

#include <gtest/gtest.h>

#include "tests/e2e/journeys.h"

namespace qm::e2e {
namespace {

TEST(Journey, MainMenuInformationPagesAndEndProgram) {
  TermSession t({QM_BINARY});
  ASSERT_TRUE(wait_main_menu(t)) << t.dump();
  expect_rows(t, 1, main_menu_rows(kNotIdentified));

  t.enter("9");
  ASSERT_TRUE(t.wait_row(24, kEnterPrompt)) << t.dump();
  expect_rows(t, 1, information_page_1());
  EXPECT_EQ(t.row(23), "");

  t.enter("");
  ASSERT_TRUE(t.wait_row(20, kEnterPrompt)) << t.dump();
  expect_rows(t, 1, information_page_2());
  EXPECT_EQ(t.row(19), "");

  t.enter("");
  ASSERT_TRUE(wait_main_menu(t)) << t.dump();
  t.enter("3");
  ASSERT_TRUE(t.wait_row(20, kEnterPrompt)) << t.dump();
  EXPECT_EQ(t.row(16), std::string(kItemPrompt) + " 3");
  EXPECT_EQ(t.row(17), "");
  EXPECT_EQ(t.row(18), "Please logon to receiver first.");
  EXPECT_EQ(t.row(19), "");

  t.enter("");
  ASSERT_TRUE(wait_main_menu(t)) << t.dump();
  expect_rows(t, 1, main_menu_rows(kNotIdentified));
  end_program(t);
}

struct LogonCase {
  const char* name;
  std::vector<std::string> sim_options;
  std::vector<std::string> port_words;  // the command line's port
  const char* port_answers;             // typed at the port question, one a line; "" if not asked
  const char* identity;
  bool extended_memory;
};

// The receiver's type in both menus, the marks a logon earns, and the port question only where
// the command line names no port.
// A window smaller than the console gets a plain notice instead of a garbled screen; what is typed
// meanwhile waits, and the screen is whole again once the window is large enough.
TEST(Journey, SmallWindowWaitsUntilItIsLargeEnough) {
  TermSession t({QM_BINARY}, 20, 60);
  ASSERT_TRUE(t.wait_for("Please make the terminal at least 80x25")) << t.dump();
  EXPECT_EQ(t.find_row("Enter item number"), 0) << t.dump();
  t.enter("9");
  t.set_window(25, 80);
  ASSERT_TRUE(t.wait_row(24, kEnterPrompt)) << t.dump();
  expect_rows(t, 1, information_page_1());
  t.enter("");
  ASSERT_TRUE(t.wait_row(20, kEnterPrompt)) << t.dump();
  t.enter("");
  ASSERT_TRUE(wait_main_menu(t)) << t.dump();
  end_program(t);
}

TEST(Journey, LogonShowsTheReceiverTypeAndItsMarks) {
  const LogonCase cases[] = {
      {"port asked, extended edition", {}, {}, "3\n1", kIdentityB, true},
      {"COM1 on the command line, standard edition",
       {"--edition=standard"},
       {"COM1"},
       "",
       kIdentityA,
       false},
  };
  for (const LogonCase& c : cases) {
    SCOPED_TRACE(c.name);
    SimHost sim(c.sim_options);
    std::vector<std::string> argv{QM_BINARY, "--com1=" + sim.device()};
    argv.insert(argv.end(), c.port_words.begin(), c.port_words.end());
    TermSession t(argv);
    ASSERT_TRUE(wait_main_menu(t)) << t.dump();
    t.enter("1");
    ASSERT_TRUE(wait_logon_menu(t, false)) << t.dump();
    expect_rows(t, 1, logon_menu_rows(kNotIdentified, false, false));

    t.enter("1");
    if (*c.port_answers != '\0') {
      // Every answer but 1 or 2 asks again, three rows further down.
      ASSERT_TRUE(t.wait_row(16, kPortPrompt)) << t.dump();
      EXPECT_EQ(t.row(14), "");
      EXPECT_EQ(t.row(15), kPortQuestion);
      t.enter("3");
      ASSERT_TRUE(t.wait_row(19, kPortPrompt)) << t.dump();
      EXPECT_EQ(t.row(16), std::string(kPortPrompt) + " 3");
      EXPECT_EQ(t.row(18), kPortQuestion);
      t.enter("1");
    }
    ASSERT_TRUE(t.wait_row(4, "Receiver type : " + std::string(c.identity))) << t.dump();
    ASSERT_TRUE(wait_logon_menu(t, c.extended_memory)) << t.dump();
    expect_rows(t, 1, logon_menu_rows(c.identity, true, c.extended_memory));

    t.enter("0");
    ASSERT_TRUE(wait_main_menu(t)) << t.dump();
    expect_rows(t, 1, main_menu_rows(c.identity, true));
    end_program(t);
  }
}

// A whole line of the running display: "  --->  " and 24 readings of two hexadecimal digits,
// one blank after each (the terminal keeps no trailing blank).
bool is_display_line(const std::string& row) {
  constexpr int kReadings = 24;
  if (row.size() != 8 + kReadings * 3 - 1 || row.compare(0, 8, "  --->  ") != 0) return false;
  for (std::size_t i = 8; i < row.size(); ++i) {
    const bool blank_place = (i - 8) % 3 == 2;
    const char c = row[i];
    const bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
    if (blank_place ? c != ' ' : !hex) return false;
  }
  return true;
}

bool is_monitor_prompt_at_cursor(const TermSession& t) {
  return t.row(t.cursor_row()) == kMonitorPrompt && t.cursor_col() == 7;
}

TEST(Journey, MonitorDumpHelpRunningDisplayAndQuit) {
  SimHost sim;
  TermSession t({QM_BINARY, "--com1=" + sim.device(), "1"});
  ASSERT_TRUE(log_on(t, kIdentityB, true));
  ASSERT_TRUE(open_monitor(t));
  expect_rows(t, 1, {"R E R E Z Monitor     (Type ? for help)", "=================", ""});

  // The identity bytes, read back where the logon read them.
  t.enter("pf");
  ASSERT_TRUE(t.wait_row(5, kMonitorPrompt)) << t.dump();
  t.enter("a0");
  ASSERT_TRUE(t.wait_row(6, kMonitorPrompt)) << t.dump();
  t.enter("d8");
  ASSERT_TRUE(t.wait_row(8, kMonitorPrompt)) << t.dump();
  expect_rows(t, 4, {"QMBUG>pf", "QMBUG>a0", "QMBUG>d8", "  --->  34 36 32 30 52 32 34 42"});

  t.enter("?");
  ASSERT_TRUE(t.wait_row(16, kMonitorPrompt)) << t.dump();
  EXPECT_EQ(t.row(8), "QMBUG>?");
  expect_rows(t, 9, monitor_help_rows());
  EXPECT_EQ(t.row(15), "");

  // The running level display: whole lines of 24 readings until a key is pressed, one below
  // the other, the screen scrolling up once they reach the bottom row.
  t.enter("s");
  ASSERT_TRUE(t.wait_until([](const TermSession& s) { return is_display_line(s.row(17)); }))
      << t.dump();
  EXPECT_EQ(t.row(16), "QMBUG>s");
  ASSERT_TRUE(t.wait_until([](const TermSession& s) { return s.row(14) == "QMBUG>s"; }, 30.0))
      << t.dump();
  t.type("x");
  ASSERT_TRUE(t.wait_until(is_monitor_prompt_at_cursor)) << t.dump();
  const int prompt_row = t.cursor_row();
  const int command_row = t.find_row("QMBUG>s");
  ASSERT_GT(command_row, 0) << t.dump();
  ASSERT_GT(prompt_row, command_row + 1) << t.dump();
  for (int r = command_row + 1; r < prompt_row; ++r) {
    EXPECT_TRUE(is_display_line(t.row(r))) << "row " << r << "\n" << t.dump();
  }

  t.enter("q");
  ASSERT_TRUE(wait_logon_menu(t, true)) << t.dump();
  expect_rows(t, 1, logon_menu_rows(kIdentityB, true, true));
  t.enter("0");
  end_program(t);
}

// A receiver switched off on the bench: the line is there, nothing answers the logon.
TEST(Journey, ReceiverSwitchedOffGivesTheCommunicationErrorNotice) {
  SimHost sim;
  ASSERT_TRUE(sim.command("power off", "power off"));
  TermSession t({QM_BINARY, "--com1=" + sim.device(), "1"});
  ASSERT_TRUE(wait_main_menu(t)) << t.dump();
  t.enter("1");
  ASSERT_TRUE(wait_logon_menu(t, false)) << t.dump();
  t.enter("1");
  ASSERT_TRUE(t.wait_row(20, kEnterPrompt)) << t.dump();
  EXPECT_EQ(t.row(13), std::string(kItemPrompt) + " 1");
  expect_rows(t, 14, {"", "", "", "", kCommError, ""});
  EXPECT_EQ(t.bells(), 1);

  // The logon closes the port after the notice.
  t.enter("");
  ASSERT_TRUE(wait_logon_menu(t, false)) << t.dump();
  EXPECT_EQ(try_take(sim.device()), "");
  expect_rows(t, 1, logon_menu_rows(kNotIdentified, false, false));
  t.enter("0");
  ASSERT_TRUE(wait_main_menu(t)) << t.dump();
  expect_rows(t, 1, main_menu_rows(kNotIdentified, false));
  end_program(t);
}

// Ctrl-C in the middle of the running display: the run ends at once, the terminal is the
// shell's again with the last screen on it, and the port is free for the next program.
TEST(Journey, CtrlCEndsTheRunAndReleasesThePort) {
  SimHost sim;
  TermSession t({QM_BINARY, "--com1=" + sim.device(), "1"});
  ASSERT_TRUE(log_on(t, kIdentityB, true));
  EXPECT_NE(try_take(sim.device()), "") << "the logged-on program holds its port";
  ASSERT_TRUE(open_monitor(t));
  t.enter("s");
  ASSERT_TRUE(t.wait_until([](const TermSession& s) { return is_display_line(s.row(5)); }))
      << t.dump();
  t.type("\x03");
  const auto status = t.wait_exit();
  ASSERT_TRUE(status) << t.dump();
  EXPECT_TRUE(status->exited) << "killed by signal " << status->code;
  EXPECT_EQ(status->code, 130);
  expect_terminal_restored(t);
  EXPECT_EQ(t.row(1), "R E R E Z Monitor     (Type ? for help)") << t.dump();
  EXPECT_EQ(t.row(4), "QMBUG>s");
  EXPECT_TRUE(is_display_line(t.row(5))) << t.dump();
  EXPECT_EQ(try_take(sim.device()), "");
  EXPECT_TRUE(sim.running());
}

}  // namespace
}  // namespace qm::e2e
