// Journeys a technician makes through the real program in a real terminal: the main menu and its
// pages, the logon against the virtual receiver, the monitor, a receiver that does not answer,
// runs ended by a signal, and the virtual receiver in the background of a shell.
#include <signal.h>
#include <unistd.h>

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

struct LogonCase {
  const char* name;
  std::vector<std::string> sim_options;
  const char* port_option;                // where the virtual receiver is connected
  std::vector<std::string> port_words;    // the command line's port
  std::vector<std::string> port_answers;  // typed at the port question; none when not asked
  const char* identity;
  bool extended_memory;
};

// The receiver's type in both menus, the marks a logon earns, and the port question only where
// the command line names no port.
TEST(Journey, LogonShowsTheReceiverTypeAndItsMarks) {
  const LogonCase cases[] = {
      {"port asked, extended edition", {}, "--com1=", {}, {"3", "1"}, kIdentityB, true},
      {"port asked twice, port 2", {}, "--com2=", {}, {"0", "7", "2"}, kIdentityB, true},
      {"COM1 on the command line, standard edition",
       {"--edition=standard"},
       "--com1=",
       {"COM1"},
       {},
       kIdentityA,
       false},
  };
  for (const LogonCase& c : cases) {
    SCOPED_TRACE(c.name);
    SimHost sim(c.sim_options);
    std::vector<std::string> argv{QM_BINARY, c.port_option + sim.device()};
    argv.insert(argv.end(), c.port_words.begin(), c.port_words.end());
    TermSession t(argv);
    ASSERT_TRUE(wait_main_menu(t)) << t.dump();
    t.enter("1");
    ASSERT_TRUE(wait_logon_menu(t, false)) << t.dump();
    expect_rows(t, 1, logon_menu_rows(kNotIdentified, false, false));

    t.enter("1");
    // Every answer but 1 or 2 asks again, three rows further down.
    for (std::size_t k = 0; k < c.port_answers.size(); ++k) {
      const int prompt_row = 16 + 3 * static_cast<int>(k);
      ASSERT_TRUE(t.wait_row(prompt_row, kPortPrompt)) << t.dump();
      EXPECT_EQ(t.row(prompt_row - 2), "");
      EXPECT_EQ(t.row(prompt_row - 1), kPortQuestion);
      t.enter(c.port_answers[k]);
      ASSERT_TRUE(t.wait_row(prompt_row, std::string(kPortPrompt) + " " + c.port_answers[k]))
          << t.dump();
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

// The run ended by an end signal: its status, the terminal the shell's again, and the receiver's
// device as the program found it: no exclusive use, no lock, its own line settings.
void expect_ended_by_signal(TermSession& t, int sig, const SimHost& sim, const termios& found) {
  const auto status = t.wait_exit();
  ASSERT_TRUE(status) << t.dump();
  EXPECT_TRUE(status->exited) << "killed by signal " << status->code;
  EXPECT_EQ(status->code, 128 + sig);
  expect_terminal_restored(t);
  EXPECT_FALSE(device_exclusive(sim.device())) << "exclusive use outlived the program";
  EXPECT_EQ(try_take(sim.device()), "");
  EXPECT_EQ(line_difference(found, device_mode(sim.device())), "");
  EXPECT_TRUE(sim.running());
}

// Ctrl-C in the middle of the running display: the run ends at once, the terminal is the
// shell's again with the last screen on it, and the port is free for the next program.
TEST(Journey, CtrlCEndsTheRunAndReleasesThePort) {
  SimHost sim;
  const termios found = device_mode(sim.device());
  TermSession t({QM_BINARY, "--com1=" + sim.device(), "1"});
  ASSERT_TRUE(log_on(t, kIdentityB, true));
  EXPECT_TRUE(device_exclusive(sim.device())) << "the logged-on program holds its port";
  EXPECT_NE(try_take(sim.device()), "");
  ASSERT_TRUE(open_monitor(t));
  t.enter("s");
  ASSERT_TRUE(t.wait_until([](const TermSession& s) { return is_display_line(s.row(5)); }))
      << t.dump();
  t.type("\x03");
  expect_ended_by_signal(t, SIGINT, sim, found);
  EXPECT_EQ(t.row(1), "R E R E Z Monitor     (Type ? for help)") << t.dump();
  EXPECT_EQ(t.row(4), "QMBUG>s");
  EXPECT_TRUE(is_display_line(t.row(5))) << t.dump();

  // The next run logs on through the same device.
  TermSession next({QM_BINARY, "--com1=" + sim.device(), "1"});
  ASSERT_TRUE(log_on(next, kIdentityB, true));
  next.enter("0");
  end_program(next);
}

// SIGTERM while the program waits for a key, SIGHUP while it waits for a reply that does not
// come: both end the run by the same way out as Ctrl-C.
TEST(Journey, TermAndHangUpEndTheRunAndReleaseThePort) {
  const struct {
    const char* name;
    int signal;
    bool in_reply_wait;  // a dump against a receiver switched off, else at the LOGON menu
  } cases[] = {
      {"SIGTERM at a menu", SIGTERM, false},
      {"SIGHUP in a reply wait", SIGHUP, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimHost sim;
    const termios found = device_mode(sim.device());
    TermSession t({QM_BINARY, "--com1=" + sim.device(), "1"});
    ASSERT_TRUE(log_on(t, kIdentityB, true));
    if (c.in_reply_wait) {
      ASSERT_TRUE(sim.command("power off", "power off"));
      ASSERT_TRUE(open_monitor(t));
      t.enter("d");
      // The lead is printed before the first read, whose wait lasts 2.0 s.
      ASSERT_TRUE(t.wait_row(5, "  --->")) << t.dump();
    }
    ASSERT_TRUE(device_exclusive(sim.device()));
    ::kill(t.pid(), c.signal);
    expect_ended_by_signal(t, c.signal, sim, found);
    EXPECT_EQ(t.row(1),
              c.in_reply_wait ? "R E R E Z Monitor     (Type ? for help)" : "LOGON / SETUP / DEBUG")
        << t.dump();
  }
}

// Ctrl-C while the program is still waiting for the window to grow: the same way out, and the
// notice, wrapped at a narrow window's width, stays whole.
TEST(Journey, CtrlCAtTheWindowSizeNoticeEndsTheRun) {
  const struct {
    int rows, cols;
    std::vector<std::string> notice;
  } cases[] = {{20, 60, {"Please make the terminal at least 80x25"}},
               {20, 30, {"Please make the terminal at", "least 80x25"}},
               {20, 12, {"Please make", "the terminal", "at least", "80x25"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cols);
    TermSession t({QM_BINARY}, c.rows, c.cols);
    ASSERT_TRUE(t.wait_row(static_cast<int>(c.notice.size()), c.notice.back())) << t.dump();
    t.type("\x03");
    const auto status = t.wait_exit();
    ASSERT_TRUE(status) << t.dump();
    EXPECT_TRUE(status->exited) << "killed by signal " << status->code;
    EXPECT_EQ(status->code, 130);
    expect_rows(t, 1, c.notice);
    expect_terminal_restored(t);
  }
}

// The word that follows the first occurrence of lead on the screen; "" when there is none.
std::string word_after(const TermSession& t, std::string_view lead) {
  const int r = t.find_row(lead);
  if (r == 0) return "";
  const std::string text = t.row(r);
  const std::size_t from = text.find(lead) + lead.size();
  return text.substr(from, text.find(' ', from) - from);
}

// "qm4620-sim &" in an interactive shell, as the README shows it: the lines typed next are the
// shell's, the virtual receiver goes on answering the program started from the same shell, and
// brought to the foreground it takes bench commands from that terminal again.
TEST(Journey, VirtualReceiverInTheBackgroundOfAShellKeepsAnswering) {
  if (::access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "no /bin/bash for an interactive shell";
  TermSession t({"/usr/bin/env", "PS1=$ ", "/bin/bash", "--norc", "--noprofile", "-i"});
  ASSERT_TRUE(t.wait_for("$")) << t.dump();
  // The quotes keep the typed command line from reading as its own output.
  t.enter(std::string(QM_SIM_BINARY) + " & echo \"sim\"\"-pid=$!\"");
  ASSERT_TRUE(t.wait_until([](const TermSession& s) { return !word_after(s, "sim-pid=").empty(); }))
      << t.dump();
  // The shell does not wait for the background job, so nothing else ends it.
  struct Reaper {
    pid_t pid;
    ~Reaper() { ::kill(pid, SIGKILL); }
  } reaper{std::stoi(word_after(t, "sim-pid="))};
  ASSERT_TRUE(t.wait_for("/dev/pts/")) << t.dump();
  const std::string device = "/dev/pts/" + word_after(t, "/dev/pts/");

  t.enter("echo \"typed for\"\" the shell\"");
  ASSERT_TRUE(t.wait_for("typed for the shell")) << t.dump();
  t.enter(std::string(QM_BINARY) + " --com1=" + device + " 1; echo \"qm\"\"4620=$?\"");
  ASSERT_TRUE(log_on(t, kIdentityB, true));
  t.enter("0");
  ASSERT_TRUE(wait_main_menu(t)) << t.dump();
  t.enter("10");
  ASSERT_TRUE(t.wait_for("qm4620=0")) << t.dump();

  t.enter("fg");
  // Typed only once the shell has handed the terminal over, in its normal mode again.
  ASSERT_TRUE(t.wait_until([](const TermSession& s) {
    for (int r = 1; r <= kRows; ++r) {
      if (s.row(r) == QM_SIM_BINARY) return true;
    }
    return false;
  })) << t.dump();
  t.enter("button 5");
  ASSERT_TRUE(t.wait_for("button 5 pressed")) << t.dump();
  const int answer_row = t.find_row("button 5 pressed");
  t.type("\x03");
  // Ctrl-C stops it; the shell's prompt comes back below.
  ASSERT_TRUE(t.wait_until([answer_row](const TermSession& s) {
    return s.cursor_row() > answer_row && s.row(s.cursor_row()).ends_with("$");
  })) << t.dump();
  t.enter("echo \"s\"\"im=$?\"");
  EXPECT_TRUE(t.wait_for("sim=0")) << t.dump();
}

}  // namespace
}  // namespace qm::e2e
