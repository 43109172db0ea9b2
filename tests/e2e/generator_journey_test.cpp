// Journeys on a real bench's path: qm4620 on a real tty to qm4620-sim, with the generator under
// SCPI on a real socket (qm4620-sim --scpi), the bench following the screens there; and the
// faults an instrument brings: silence, errors, a connection that goes, a screen above the limit.
// The receiver is as built (--aligned): the program's bench turns no trimmer across the line.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/e2e/journeys.h"
#include "tests/temp_dir.h"

namespace qm::e2e {
namespace {

constexpr const char* kSignalPrompt = "Press ENTER when signal is present";

// Until the bench command's answer is want: asked again every half second, since each
// generator works off its settings in a thread of its own.
bool wait_answer(SimHost& sim, const std::string& command, const std::string& want,
                 double timeout_s = kDeadline_s) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
  while (std::chrono::steady_clock::now() < end) {
    if (sim.command(command, want, 0.5)) return true;
  }
  return false;
}

// Until the virtual generator's output, as its SCPI server has it, is on (or off).
bool wait_output(SimHost& sim, bool on, double timeout_s = kDeadline_s) {
  return wait_answer(sim, "scpi output", on ? "scpi output on" : "scpi output off", timeout_s);
}

// The program on the receiver of sim, its generator on sim's SCPI socket.
std::vector<std::string> program(const SimHost& sim, std::vector<std::string> more = {}) {
  std::vector<std::string> argv{QM_BINARY, "--com1=" + sim.device(),
                                "--generator=" + sim.scpi()[0]};
  argv.insert(argv.end(), more.begin(), more.end());
  argv.push_back("1");
  return argv;
}

// A port on 127.0.0.1 where nobody listens: one the kernel had free a moment ago.
int closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ADD_FAILURE() << "no port to be had";
  }
  ::close(fd);
  return ntohs(a.sin_port);
}

// Logged on, back at the main menu.
void logged_on(TermSession& t) {
  ASSERT_TRUE(log_on(t, kIdentityB, true));
  t.enter("0");
  ASSERT_TRUE(wait_main_menu(t)) << t.dump();
}

// Logged on, into the IF alignment, whose signal line switches the generator on.
void into_if_alignment(TermSession& t, SimHost& sim) {
  ASSERT_NO_FATAL_FAILURE(logged_on(t));
  t.enter("5");
  ASSERT_TRUE(t.wait_row(10, kItemPrompt)) << t.dump();
  t.enter("1");
  ASSERT_TRUE(t.wait_row(17, kEnterPrompt)) << t.dump();
  ASSERT_TRUE(wait_output(sim, true)) << t.dump();
}

TEST(GeneratorJourney, TheIfAlignmentThenTheSMeterCalibrationWithOnlyEnter) {
  SimHost sim({"--aligned", "--scpi=0"});
  TermSession t(program(sim));
  ASSERT_TRUE(log_on(t, kIdentityB, true));
  ASSERT_NO_FATAL_FAILURE(if_alignment_then_s_meter_calibration(t));
  end_program(t);
  EXPECT_TRUE(wait_output(sim, false));
}

TEST(GeneratorJourney, TheRfFilterCheckWithOnlyEnter) {
  SimHost sim({"--aligned", "--scpi=0"});
  TermSession t(program(sim));
  ASSERT_NO_FATAL_FAILURE(logged_on(t));
  t.enter("6");
  ASSERT_TRUE(t.wait_row(9, kItemPrompt)) << t.dump();
  t.enter("2");
  for (const char* line : {"Apply signal to antenna input  : 7.1MHz at -40dBm",
                           "Apply signal to antenna input  : 29.9MHz at -40dBm",
                           "Apply signal to antenna input  : 500kHz at -40dBm",
                           "Apply signal to antenna input  : 1.7MHz at -40dBm"}) {
    SCOPED_TRACE(line);
    ASSERT_TRUE(t.wait_until([&](const TermSession& s) {
      return s.row(5) == line && s.row(8) == kSignalPrompt;
    })) << t.dump();
    t.enter("");
  }
  ASSERT_TRUE(t.wait_row(18, kEnterPrompt, 30.0)) << t.dump();
  expect_rows(t, 13, rf_filter_results_sim());
  EXPECT_TRUE(wait_answer(
      sim, "scpi", "scpi " + sim.scpi()[0] + " output on, 1700000 Hz, -40.00 dBm, 1 connection"));
  t.enter("");
  ASSERT_TRUE(t.wait_row(9, kItemPrompt)) << t.dump();
  t.enter("0");
  end_program(t);
  EXPECT_TRUE(wait_output(sim, false));
}

TEST(GeneratorJourney, EveryWayOutLeavesTheOutputOff) {
  const struct {
    const char* way;
    int status;
  } ways[] = {{"End program", 0},
              {"Ctrl-C", 128 + SIGINT},
              {"SIGTERM", 128 + SIGTERM},
              {"SIGHUP", 128 + SIGHUP}};
  for (const auto& w : ways) {
    SCOPED_TRACE(w.way);
    SimHost sim({"--aligned", "--scpi=0"});
    TermSession t(program(sim));
    ASSERT_NO_FATAL_FAILURE(into_if_alignment(t, sim));
    if (w.status == 0) {
      t.enter("");
      ASSERT_TRUE(t.wait_row(10, kItemPrompt)) << t.dump();
      t.enter("0");
      end_program(t);
    } else {
      if (w.status == 128 + SIGINT) t.type("\x03");
      if (w.status != 128 + SIGINT) ::kill(t.pid(), w.status - 128);
      const auto status = t.wait_exit();
      ASSERT_TRUE(status) << t.dump();
      EXPECT_TRUE(status->exited);
      EXPECT_EQ(status->code, w.status);
      expect_terminal_restored(t);
    }
    EXPECT_TRUE(wait_output(sim, false));
  }
}

TEST(GeneratorJourney, TheMixerScreensTwoTonesOnTwoGenerators) {
  SimHost sim({"--aligned", "--scpi=0", "--scpi2=0"});
  TermSession t(program(sim, {"--generator2=" + sim.scpi()[1]}));
  ASSERT_NO_FATAL_FAILURE(logged_on(t));
  t.enter("7");
  ASSERT_TRUE(t.wait_for("Apply two signals    :  11.000MHz AND 11.060MHz each at 0 dBm"))
      << t.dump();
  EXPECT_TRUE(wait_answer(
      sim, "scpi", "scpi " + sim.scpi()[0] + " output on, 11000000 Hz, 0.00 dBm, 1 connection"));
  EXPECT_TRUE(wait_answer(
      sim, "scpi2", "scpi " + sim.scpi()[1] + " output on, 11060000 Hz, 0.00 dBm, 1 connection"));
}

// A crash leaves no normal way out: the last resort writes the prepared output-off line to the
// raw socket.
TEST(GeneratorFault, ACrashStillSwitchesTheOutputOffOnARawSocket) {
  SimHost sim({"--aligned", "--scpi=0"});
  TermSession t(program(sim));
  ASSERT_NO_FATAL_FAILURE(into_if_alignment(t, sim));
  ASSERT_TRUE(wait_answer(sim, "scpi last", "scpi last :SYST:ERR?"));
  ASSERT_EQ(t.fault(SIGSEGV, SEGV_MAPERR), "");
  const auto status = t.wait_exit();
  ASSERT_TRUE(status) << t.dump();
  EXPECT_FALSE(status->exited);
  EXPECT_EQ(status->code, SIGSEGV);
  EXPECT_TRUE(wait_output(sim, false));
  EXPECT_TRUE(wait_answer(sim, "scpi last", "scpi last :OUTP OFF"));
}

TEST(GeneratorFault, AnInstrumentThatNeverAnswersItsNameEndsTheStartWithStatusTwo) {
  SimHost sim({"--aligned", "--scpi=0"});
  ASSERT_TRUE(sim.command("scpi mute", "scpi mute"));
  TermSession t(program(sim));
  const auto status = t.wait_exit();
  ASSERT_TRUE(status) << t.dump();
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 2);
  // Refused before the terminal was touched: no screen of the program, the mode as it was.
  EXPECT_FALSE(t.altscreen());
  EXPECT_EQ(t.find_row(kTitle), 0) << t.dump();
  EXPECT_EQ(mode_difference(t.initial_mode(), t.mode()), "");
  EXPECT_EQ(t.row(1).rfind("qm4620: --generator=" + sim.scpi()[0] + ": no answer to *IDN?", 0), 0u)
      << t.dump();
}

TEST(GeneratorFault, ASecondGeneratorThatCannotBeReachedIsNamedOnTheTerminal) {
  SimHost sim({"--aligned", "--scpi=0"});
  const std::string nobody = "tcp://127.0.0.1:" + std::to_string(closed_port());
  TermSession t(program(sim, {"--generator2=" + nobody}));
  const auto status = t.wait_exit();
  ASSERT_TRUE(status) << t.dump();
  EXPECT_EQ(status->code, 2);
  EXPECT_EQ(t.row(1), "qm4620: --generator2=" + nobody + ": cannot connect: Connection refused")
      << t.dump();
}

TEST(GeneratorFault, AnErrorSwitchesTheOutputOffAndTheTechnicianTakesOver) {
  SimHost sim({"--aligned", "--scpi=0"});
  TermSession t(program(sim));
  ASSERT_NO_FATAL_FAILURE(logged_on(t));
  ASSERT_TRUE(sim.command("scpi error", "scpi error on the next setting"));
  t.enter("5");
  ASSERT_TRUE(t.wait_row(10, kItemPrompt)) << t.dump();
  t.enter("1");
  ASSERT_TRUE(t.wait_row(17, kEnterPrompt)) << t.dump();
  // The level was refused: the program switched the output off, saw it so in the error queue,
  // and speaks to it no more; the technician hears it and reads it in the window's title.
  ASSERT_TRUE(wait_answer(sim, "scpi last", "scpi last :SYST:ERR?")) << t.dump();
  EXPECT_TRUE(wait_output(sim, false));
  EXPECT_TRUE(t.wait_until([](const TermSession& s) {
    return s.title() ==
           "qm4620: generator 1 lost: error -221 \"Settings conflict\" after :POW -90 DBM - its "
           "signals are the technician's";
  })) << t.title();
  EXPECT_GE(t.bells(), 1);
  // The technician sets the generator by hand; the screen follows the receiver as ever.
  ASSERT_TRUE(sim.command("signal 7100000,-90", "antenna input set"));
  const int peak = meter_reading(-90.0);
  ASSERT_TRUE(t.wait_until([&](const TermSession& s) { return bar_reading(s, 12, 33) == peak; }))
      << t.dump();
  t.enter("");
  ASSERT_TRUE(t.wait_row(10, kItemPrompt)) << t.dump();
  t.enter("0");
  ASSERT_TRUE(wait_main_menu(t)) << t.dump();
  t.enter("10");
  const auto status = t.wait_exit();
  ASSERT_TRUE(status) << t.dump();
  EXPECT_EQ(status->code, 0);
  // Where the run ended, the reason stands below the last screen.
  EXPECT_GT(t.find_row("qm4620: --generator: error -221 \"Settings conflict\" after :POW -90 DBM"),
            0)
      << t.dump();
  // Its last word to the instrument, failed or not: the output off.
  EXPECT_TRUE(wait_output(sim, false));
}

TEST(GeneratorFault, AConnectionThatClosesInTheCalibrationLeavesTheRestToTheTechnician) {
  SimHost sim({"--aligned", "--scpi=0"});
  TermSession t(program(sim));
  ASSERT_NO_FATAL_FAILURE(logged_on(t));
  t.enter("5");
  ASSERT_TRUE(t.wait_row(10, kItemPrompt)) << t.dump();
  t.enter("2");
  // Two points on the generator, then its connection is gone.
  for (int point = 0; point < 8; ++point) {
    SCOPED_TRACE(point);
    const std::vector<std::string> rows = s_meter_point_rows(point);
    ASSERT_TRUE(t.wait_row(5, rows[4])) << t.dump();
    if (point == 2) {
      ASSERT_TRUE(sim.command("scpi close", "scpi connections closed"));
    }
    // From the third point the technician sets the level by hand.
    if (point >= 2) {
      ASSERT_TRUE(sim.command("signal 7100000," + std::to_string(kSMeterPointLevels[point]),
                              "antenna input set"));
    }
    ASSERT_TRUE(wait_s_meter_point_reading(t, point)) << t.dump();
    t.enter("");
  }
  // The procedure goes on: the marker's screen, matched by hand.
  ASSERT_TRUE(t.wait_row(11, "Press ENTER when error is zero")) << t.dump();
  EXPECT_TRUE(wait_answer(
      sim, "scpi", "scpi " + sim.scpi()[0] + " output on, 7100000 Hz, -23.00 dBm, 0 connections"));
}

// A level above the limit is never cut to the limit, which would make the measurement at another
// level than the screen says: it is not sent, the output stays off, the step is the
// technician's, and the trace and the record say so.
TEST(GeneratorFault, AScreenAskingForMoreThanTheLimitIsLeftToTheTechnician) {
  testing::TempDir dir;
  const std::string trace = dir.file("qm4620.trace"), records = dir.file("records.db");
  SimHost sim({"--aligned", "--scpi=0"});
  TermSession t(program(sim, {"--generator-max=-30", "--generator-offset=6", "--trace=" + trace,
                              "--records=" + records}));
  ASSERT_NO_FATAL_FAILURE(logged_on(t));
  t.enter("7");
  ASSERT_TRUE(t.wait_for("Apply two signals    :  11.000MHz AND 11.060MHz each at 0 dBm"))
      << t.dump();
  auto traced = [&](const std::string& what) {
    std::ifstream in(trace);
    return std::string(std::istreambuf_iterator<char>(in), {}).find(what) != std::string::npos;
  };
  const std::string refused =
      "0.0 dBm is above --generator-max=-30.0 dBm: not sent, the output off";
  ASSERT_TRUE(t.wait_until([&](const TermSession&) { return traced(refused); })) << t.dump();
  // No level went to the instrument (the start's lines stand in the trace so), and its output is
  // off.
  EXPECT_TRUE(traced("generator -> \":OUTP OFF\""));
  EXPECT_FALSE(traced("generator -> \":POW"));
  EXPECT_TRUE(wait_output(sim, false));
  ASSERT_TRUE(t.wait_for("Press ENTER when adjustment is complete")) << t.dump();
  t.enter("");
  ASSERT_TRUE(wait_main_menu(t)) << t.dump();
  end_program(t);
  // The record keeps it with the entry, and the limit with the job.
  auto column = [&](const char* sql) {
    sqlite3* db = nullptr;
    std::string text;
    if (sqlite3_open_v2(records.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW) {
          if (const unsigned char* v = sqlite3_column_text(st, 0))
            text += reinterpret_cast<const char*>(v);
        }
      }
      sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return text;
  };
  EXPECT_NE(column("SELECT notes FROM procedures WHERE title = 'ADJUST MIXER BIAS'")
                .find("generator 1: " + refused + "; that step was left to the technician"),
            std::string::npos);
  const std::string settings = column("SELECT settings FROM jobs");
  EXPECT_NE(settings.find("\"level_limit_dbm\""), std::string::npos) << settings;
  EXPECT_NE(settings.find("\"cable_offset_db\""), std::string::npos) << settings;
}

// A connection that dies while the output is on: the output cannot be switched off. The
// technician is told at once, the record and standard error say it, and so does the exit status.
TEST(GeneratorFault, AConnectionThatDiesWithTheOutputOnEndsWithStatusThree) {
  SimHost sim({"--aligned", "--scpi=0"});
  TermSession t(program(sim));
  ASSERT_NO_FATAL_FAILURE(into_if_alignment(t, sim));
  ASSERT_TRUE(sim.command("scpi close", "scpi connections closed"));
  t.enter("");
  ASSERT_TRUE(t.wait_row(10, kItemPrompt)) << t.dump();
  EXPECT_TRUE(t.wait_until([](const TermSession& s) {
    return s.title().rfind("qm4620: generator 1 lost: ", 0) == 0;
  })) << t.title();
  t.enter("0");
  ASSERT_TRUE(wait_main_menu(t)) << t.dump();
  t.enter("10");
  const auto status = t.wait_exit();
  ASSERT_TRUE(status) << t.dump();
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 3);
  std::string shown;  // the rows as one text: the notices wrap at the 80th column
  for (int r = 1; r <= 25; ++r) shown += t.row(r);
  EXPECT_NE(shown.find("qm4620: --generator: its RF output could not be switched off ("),
            std::string::npos)
      << t.dump();
  EXPECT_NE(shown.find("; it may still be on: switch it off at the instrument"), std::string::npos)
      << t.dump();
}

// The panel of qm4620-sim --scpi names the generator's address and shows what the program sends.
TEST(ScpiServer, ThePanelShowsTheCommandsThatCameIn) {
  TermSession panel({QM_SIM_BINARY, "--panel", "--scpi=0"});
  constexpr std::string_view kConnectTo = "Connect to    : ", kScpi = "SCPI          : ";
  // The commands stand beside the opcodes, from column 51.
  constexpr std::size_t kScpiCol = 50;
  ASSERT_TRUE(panel.wait_until([&](const TermSession& s) {
    return s.row(3).rfind(kConnectTo, 0) == 0 && s.row(4).rfind(kScpi, 0) == 0 &&
           s.row(19).size() > kScpiCol &&
           s.row(19).substr(kScpiCol) == "Last SCPI commands received:";
  })) << panel.dump();
  const std::string device = panel.row(3).substr(kConnectTo.size());
  const std::string address = panel.row(4).substr(kScpi.size());
  TermSession t({QM_BINARY, "--com1=" + device, "--generator=" + address, "1"});
  ASSERT_TRUE(wait_main_menu(t)) << t.dump();
  // The start's end: its error queue read after the probe, the output off and the queue read.
  auto command_row = [&](int row, std::string_view command) {
    const std::string r = panel.row(row);
    return r.size() > kScpiCol + 16 && r.substr(kScpiCol + 16) == command &&
           r[kScpiCol + 4] == ':' && r[kScpiCol + 7] == ':';
  };
  EXPECT_TRUE(panel.wait_until([&](const TermSession&) {
    return command_row(20, ":SYST:ERR?") && command_row(21, ":OUTP OFF") &&
           command_row(22, ":SYST:ERR?");
  })) << panel.dump();
  t.enter("10");
  ASSERT_TRUE(t.wait_exit());
  EXPECT_TRUE(panel.wait_until([&](const TermSession&) {
    return command_row(21, ":OUTP OFF") && command_row(22, ":SYST:ERR?") &&
           command_row(20, ":SYST:ERR?");
  })) << panel.dump();
  panel.type("q");
  EXPECT_TRUE(panel.wait_exit());
}

// The server checked with a client nobody here wrote: lxi-tools' lxi scpi, where installed.
TEST(ScpiServer, AnswersLxiTools) {
  if (std::system("command -v lxi >/dev/null 2>&1") != 0) GTEST_SKIP() << "lxi-tools not installed";
  SimHost sim({"--aligned", "--scpi=0"});
  const std::string port = sim.scpi()[0].substr(sim.scpi()[0].rfind(':') + 1);
  auto lxi = [&](const std::string& command) {
    const std::string line =
        "timeout 10 lxi scpi -a 127.0.0.1 -p " + port + " -r '" + command + "'";
    std::string out;
    if (FILE* p = ::popen(line.c_str(), "r")) {
      char buf[256];
      while (std::fgets(buf, sizeof buf, p)) out += buf;
      ::pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  };
  EXPECT_EQ(lxi("*IDN?"), "QM4620-SIM,VIRTUAL SIGNAL GENERATOR,0,generator,3.1");
  lxi(":SOURce:FREQuency:CW 29.9 MHz");
  lxi(":sour:pow:lev:imm:ampl -40.5 dBm");
  lxi(":OUTPut:STATe ON");
  EXPECT_EQ(lxi(":FREQ?;:POW?;:OUTP?"), "29900000;-40.50;1");
  EXPECT_EQ(lxi(":SYST:ERR?"), "0,\"No error\"");
  lxi(":FREQ 7.1 parsecs");
  EXPECT_EQ(lxi(":SYSTem:ERRor:NEXT?"), "-131,\"Invalid suffix\"");
  lxi("*RST");
  EXPECT_EQ(lxi("*OPC?;:OUTP?"), "1;0");
}

}  // namespace
}  // namespace qm::e2e
