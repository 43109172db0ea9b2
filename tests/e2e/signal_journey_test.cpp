// Signals and terminal troubles at the worst moment, through the real program on a real tty:
// stops in the middle of saving the calibration table (one, two close together, a crash signal
// sent by another process), every signal that would end the process, Ctrl-S, a terminal that takes
// no more output, a terminal that cannot place the cursor.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "tests/e2e/journeys.h"

namespace qm::e2e {
namespace {

// From LOGON / SETUP / DEBUG to the calibration value editor of View / Edit.
void open_editor(TermSession& t) {
  t.enter("0");
  ASSERT_TRUE(wait_main_menu(t)) << t.dump();
  t.enter("5");
  ASSERT_TRUE(t.wait_row(10, kItemPrompt)) << t.dump();
  t.enter("3");
  ASSERT_TRUE(t.wait_row(19, kItemPrompt)) << t.dump();
}

// How the run is told to end just as the editor starts saving, and the signal it must end with:
// the first to arrive of those sent (two sent at once may arrive in either order).
struct EndWhileSaving {
  const char* what;
  void (*send)(TermSession& t, SimHost& sim);
  std::vector<int> first;
};

// Until the receiver is taking the table: the save's first command has set lock-out level 2.
bool wait_table_going_out(SimHost& sim) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                        std::chrono::duration<double>(kDeadline_s));
  for (Clock::time_point now = Clock::now(); now < deadline; now = Clock::now()) {
    const std::string status =
        sim.ask("status", "tuned ", std::chrono::duration<double>(deadline - now).count());
    if (status.find("lock-out 2") != std::string::npos) return true;
  }
  return false;
}

// As the editor starts saving: the table still goes out whole with its restart, however many
// signals come and whoever sends them, then the run ends by the first signal, the terminal and the
// device put back. A second run reads the new table back from the receiver.
TEST(SignalJourney, SignalsWhileSavingTheTableLeaveItWhole) {
  const EndWhileSaving cases[] = {
      {"SIGTERM", [](TermSession& t, SimHost&) { ::kill(t.pid(), SIGTERM); }, {SIGTERM}},
      // The second while the first bytes of the table are on the line.
      {"Ctrl-C pressed twice",
       [](TermSession& t, SimHost& sim) {
         t.type("\x03");
         EXPECT_TRUE(wait_table_going_out(sim));
         t.type("\x03");
       },
       {SIGINT}},
      {"two kills at once",
       [](TermSession& t, SimHost&) {
         ::kill(t.pid(), SIGTERM);
         ::kill(t.pid(), SIGINT);
       },
       {SIGTERM, SIGINT}},
      // Sent by this process, not raised by a fault of the program's: no crash.
      {"kill -SEGV", [](TermSession& t, SimHost&) { ::kill(t.pid(), SIGSEGV); }, {SIGSEGV}},
      {"kill -SEGV, then Ctrl-C",
       [](TermSession& t, SimHost& sim) {
         ::kill(t.pid(), SIGSEGV);
         EXPECT_TRUE(wait_table_going_out(sim));
         t.type("\x03");
       },
       {SIGSEGV, SIGINT}},
  };
  for (const EndWhileSaving& c : cases) {
    SCOPED_TRACE(c.what);
    SimHost sim;
    const termios found = device_mode(sim.device());
    {
      TermSession t({QM_BINARY, "--com1=" + sim.device(), "1"});
      ASSERT_TRUE(log_on(t, kIdentityB, true));
      open_editor(t);
      for (int item = 1; item <= 10; ++item) {
        t.enter(std::to_string(item));
        ASSERT_TRUE(t.wait_for("New value for")) << t.dump();
        t.enter(std::to_string(50 + item));
        ASSERT_TRUE(t.wait_row(19, kItemPrompt)) << t.dump();
      }
      t.enter("0");
      ASSERT_TRUE(t.wait_for("Saving values in receiver memory ...")) << t.dump();
      c.send(t, sim);
      const auto status = t.wait_exit();
      ASSERT_TRUE(status) << t.dump();
      EXPECT_TRUE(status->exited) << "killed by signal " << status->code;
      const bool by_first = std::any_of(c.first.begin(), c.first.end(),
                                        [&](int sig) { return status->code == 128 + sig; });
      EXPECT_TRUE(by_first) << "status " << status->code;
      EXPECT_NE(t.find_row("Restarting receiver ..."), 0) << t.dump();
      expect_terminal_restored(t);
      EXPECT_FALSE(device_exclusive(sim.device()));
      EXPECT_EQ(line_difference(found, device_mode(sim.device())), "");
    }
    TermSession again({QM_BINARY, "--com1=" + sim.device(), "1"});
    ASSERT_TRUE(log_on(again, kIdentityB, true));
    open_editor(again);
    expect_rows(again, 5, cal_editor_rows({51, 52, 53, 54, 55, 56, 57, 58, 59, 60}));
    again.enter("11");
    ASSERT_TRUE(again.wait_row(10, kItemPrompt)) << again.dump();
    again.enter("0");
    ASSERT_TRUE(wait_main_menu(again)) << again.dump();
    end_program(again);
  }
}

// A fault of the program's own is no signal to wait on: the last resort puts the terminal and the
// device back and the fault takes its default course at once.
TEST(SignalJourney, ARealFaultEndsTheRunAtOnceThroughTheLastResort) {
  SimHost sim;
  const termios found = device_mode(sim.device());
  TermSession t({QM_BINARY, "--com1=" + sim.device(), "1"});
  ASSERT_TRUE(log_on(t, kIdentityB, true));
  ASSERT_EQ(t.fault(SIGSEGV, SEGV_MAPERR), "");
  const auto status = t.wait_exit();
  ASSERT_TRUE(status) << t.dump();
  EXPECT_FALSE(status->exited);
  EXPECT_EQ(status->code, SIGSEGV);
  expect_terminal_restored(t);
  EXPECT_EQ(t.row(1), "LOGON / SETUP / DEBUG") << t.dump();
  EXPECT_FALSE(device_exclusive(sim.device()));
  EXPECT_EQ(line_difference(found, device_mode(sim.device())), "");
}

// Every signal whose default would end the process ends the run the way SIGTERM does: its status,
// the terminal the shell's again, the device free and as found. SIGPIPE and SIGXFSZ change
// nothing.
TEST(SignalJourney, EveryTerminatingSignalTakesTheNormalWayOut) {
  for (const int sig : {SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGPWR, SIGRTMIN + 3}) {
    SCOPED_TRACE(sig);
    SimHost sim;
    const termios found = device_mode(sim.device());
    TermSession t({QM_BINARY, "--com1=" + sim.device(), "1"});
    ASSERT_TRUE(log_on(t, kIdentityB, true));
    ASSERT_TRUE(device_exclusive(sim.device()));
    ::kill(t.pid(), sig);
    const auto status = t.wait_exit();
    ASSERT_TRUE(status) << t.dump();
    EXPECT_TRUE(status->exited) << "killed by signal " << status->code;
    EXPECT_EQ(status->code, 128 + sig);
    expect_terminal_restored(t);
    EXPECT_FALSE(device_exclusive(sim.device()));
    EXPECT_EQ(try_take(sim.device()), "");
    EXPECT_EQ(line_difference(found, device_mode(sim.device())), "");
    EXPECT_EQ(t.row(1), "LOGON / SETUP / DEBUG") << t.dump();
  }

  SimHost sim;
  TermSession t({QM_BINARY, "--com1=" + sim.device(), "1"});
  ASSERT_TRUE(log_on(t, kIdentityB, true));
  ::kill(t.pid(), SIGPIPE);
  ::kill(t.pid(), SIGXFSZ);
  t.enter("0");
  ASSERT_TRUE(wait_main_menu(t)) << t.dump();
  end_program(t);
}

// Ctrl-S at the monitor's running display is a key like any other: it ends the display, and
// nothing freezes; a signal after it is honoured.
TEST(SignalJourney, CtrlSIsAKeyAndFreezesNothing) {
  SimHost sim;
  TermSession t({QM_BINARY, "--com1=" + sim.device(), "1"});
  ASSERT_TRUE(log_on(t, kIdentityB, true));
  ASSERT_TRUE(open_monitor(t));
  t.enter("s");
  ASSERT_TRUE(t.wait_until([](const TermSession& s) { return is_display_line(s.row(5)); }))
      << t.dump();
  t.type("\x13");
  // The display stops at its next line, and the prompt comes back below it.
  ASSERT_TRUE(t.wait_until([](const TermSession& s) {
    for (int r = 6; r <= kRows; ++r) {
      if (s.row(r) == "QMBUG>") return true;
    }
    return false;
  })) << t.dump();
  ::kill(t.pid(), SIGTERM);
  const auto status = t.wait_exit();
  ASSERT_TRUE(status) << t.dump();
  EXPECT_EQ(status->code, 128 + SIGTERM);
  expect_terminal_restored(t);
}

// A terminal that has stopped taking output holds the program in a write; a signal still ends
// the run, with the terminal's mode put back and the device as found. The keys typed meanwhile
// (item 2 and its confirmation, the memory preset) start nothing after the signal.
TEST(SignalJourney, ATerminalThatTakesNoMoreOutputStillLetsASignalEndTheRun) {
  SimHost sim;
  const termios found = device_mode(sim.device());
  TermSession t({QM_BINARY, "--com1=" + sim.device(), "1"});
  ASSERT_TRUE(log_on(t, kIdentityB, true));
  t.hold_output(true);
  // Each resize redraws the whole screen; the kernel's buffers fill, and a write blocks.
  bool blocked = false;
  for (int n = 0; n < 6000 && !blocked; ++n) {
    t.set_window(n % 2 == 0 ? kRows + 1 : kRows, kCols);
    blocked = t.wait_until([](const TermSession& s) { return s.blocked_writing(); }, 0.01);
  }
  ASSERT_TRUE(blocked) << "the program never blocked in a write";
  t.type("2\r1\r");
  ::kill(t.pid(), SIGTERM);
  const auto status = t.wait_exit();
  ASSERT_TRUE(status) << "a signal did not end a run blocked in a write";
  EXPECT_EQ(status->code, 128 + SIGTERM);
  EXPECT_EQ(mode_difference(t.initial_mode(), t.mode()), "");
  t.hold_output(false);
  ASSERT_TRUE(t.wait_exit());
  EXPECT_EQ(t.find_row("memory is incomplete"), 0) << t.dump();
  EXPECT_FALSE(device_exclusive(sim.device()));
  EXPECT_EQ(line_difference(found, device_mode(sim.device())), "");
}

// A terminal without cursor addressing is refused before anything is drawn on it.
TEST(SignalJourney, ATerminalThatCannotPlaceTheCursorIsRefused) {
  TermSession t({"/usr/bin/env", "TERM=dumb", QM_BINARY});
  const auto status = t.wait_exit();
  ASSERT_TRUE(status) << t.dump();
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 2);
  EXPECT_NE(t.find_row("qm4620: the terminal cannot place the cursor (TERM=dumb)"), 0) << t.dump();
  expect_terminal_restored(t);
}

}  // namespace
}  // namespace qm::e2e
