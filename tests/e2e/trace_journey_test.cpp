// The serial trace of both programs, and a device the user may not open, as the technician meets
// them.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/journeys.h"

namespace qm::e2e {
namespace {

// A directory of the journey's own, removed with what is in it.
class Scratch {
 public:
  Scratch() {
    char name[] = "/tmp/qm4620-trace-XXXXXX";
    if (mkdtemp(name) != nullptr) path_ = name;
  }
  ~Scratch() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The events of a trace file, each line without its time.
std::vector<std::string> events(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t start = line.find_first_not_of(' ');
    const std::size_t blank = line.find(' ', start);
    out.push_back(blank == std::string::npos ? "" : line.substr(blank + 1));
  }
  return out;
}

// The bytes that went one way ("->" or "<-"), as their hex.
std::vector<std::string> bytes(const std::vector<std::string>& events, std::string_view way) {
  std::vector<std::string> out;
  for (const std::string& e : events) {
    if (e.size() >= 5 && e.compare(0, 2, way) == 0) out.push_back(e.substr(3, 2));
  }
  return out;
}

// A trace file that cannot be opened ends each program at once with the reason and status 2,
// before it has done anything to the terminal.
TEST(TraceJourney, FileThatCannotBeOpenedIsRefusedFirst) {
  const std::string nowhere = missing_device_path();
  for (const std::string& program : {std::string(QM_BINARY), std::string(QM_SIM_BINARY)}) {
    TermSession t({program, "--trace=" + nowhere});
    const auto status = t.wait_exit();
    ASSERT_TRUE(status) << t.dump();
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 2) << t.dump();
    EXPECT_NE(t.find_row("--trace=" + nowhere + ": No such file or directory"), 0) << t.dump();
    EXPECT_FALSE(t.altscreen());
    EXPECT_EQ(mode_difference(t.initial_mode(), t.mode()), "");
  }
}

// Both ends trace one logon: every byte the program sent is one the receiver took, every byte the
// receiver sent one the program took, in the same order; the program's file is its user's only.
TEST(TraceJourney, BothEndsTraceTheSameBytes) {
  Scratch dir;
  const std::string program_trace = dir.file("qm4620.trace");
  const std::string sim_trace = dir.file("sim.trace");
  {
    SimHost sim({"--trace=" + sim_trace});
    TermSession t({QM_BINARY, "--trace=" + program_trace, "--com1=" + sim.device(), "1"});
    ASSERT_TRUE(log_on(t, kIdentityB, true));
    t.enter("0");
    end_program(t);
  }
  const std::vector<std::string> ours = events(program_trace);
  const std::vector<std::string> theirs = events(sim_trace);
  ASSERT_FALSE(ours.empty());
  EXPECT_EQ(ours.front().rfind("start qm4620 ", 0), 0u) << ours.front();
  EXPECT_EQ(ours[1].rfind("open port 1 /dev/", 0), 0u) << ours[1];
  EXPECT_EQ(ours.back(), "close port 1");
  EXPECT_EQ(bytes(ours, "->").size(), 2u + 3u + 8u);  // 2 queries, "pf.a0", 8 reads
  EXPECT_EQ(bytes(ours, "->"), bytes(theirs, "->"));
  EXPECT_EQ(bytes(ours, "<-"), bytes(theirs, "<-"));
  struct stat st {};
  ASSERT_EQ(stat(program_trace.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);
}

// The line from the main thread, the generator's settings from its worker and the instrument
// library's messages from its reader all go into one trace, at once during the IF alignment:
// every line whole (its time, a blank, its event), the times in order, and the generator's lines
// standing among the line's: after the procedure's first command string and its first reading,
// before the port is closed (how they fall among the readings themselves is the threads' timing,
// and ENTER may end the readings a moment after the output has come on).
TEST(TraceJourney, TheLineAndTheGeneratorInOneTrace) {
  Scratch dir;
  const std::string path = dir.file("qm4620.trace");
  {
    SimHost sim({"--scpi=0"});
    TermSession t({QM_BINARY, "--trace=" + path, "--com1=" + sim.device(),
                   "--generator=" + sim.scpi()[0], "1"});
    ASSERT_TRUE(log_on(t, kIdentityB, true));
    t.enter("0");
    ASSERT_TRUE(wait_main_menu(t)) << t.dump();
    t.enter("5");
    ASSERT_TRUE(t.wait_row(10, kItemPrompt)) << t.dump();
    t.enter("1");
    ASSERT_TRUE(t.wait_row(17, kEnterPrompt)) << t.dump();
    // The generator works off the screen's signal in its own thread while the readings go on.
    bool on = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(kDeadline_s);
    while (!on && std::chrono::steady_clock::now() < end) {
      on = sim.command("scpi output", "scpi output on", 0.5);
    }
    ASSERT_TRUE(on) << t.dump();
    t.enter("");
    ASSERT_TRUE(t.wait_row(10, kItemPrompt)) << t.dump();
    t.enter("0");
    end_program(t);
  }

  std::ifstream in(path);
  std::string line;
  double last_ms = 0.0;
  std::size_t n = 0;
  std::size_t first_reading = 0;
  std::size_t last_reading = 0;
  std::size_t if_began = 0;
  std::size_t port_closed = 0;
  std::vector<std::size_t> generator_lines;
  std::string whole;
  while (std::getline(in, line)) {
    whole += line + "\n";
    ++n;
    char* after = nullptr;
    const double ms = std::strtod(line.c_str(), &after);
    const std::size_t at = static_cast<std::size_t>(after - line.c_str());
    ASSERT_TRUE(at > 0 && at + 1 < line.size() && line[at] == ' ' && line[at + 1] != ' ')
        << "line " << n << " is not whole: " << line;
    EXPECT_GE(ms, last_ms) << "line " << n << ": " << line;
    last_ms = ms;
    const std::string event = line.substr(at + 1);
    if (event == "command \"l2.p0.a17.w0.w0.w0.w28.wcd.wbe.w1\"" && if_began == 0) if_began = n;
    if (event == "command \"xe\"") {
      if (first_reading == 0) first_reading = n;
      last_reading = n;
    }
    if (event.rfind("generator ", 0) == 0) generator_lines.push_back(n);
    if (event.rfind("close port", 0) == 0 && port_closed == 0) port_closed = n;
  }
  ASSERT_GT(if_began, 0u) << "the IF alignment's first command is not in the trace";
  ASSERT_GT(first_reading, if_began) << "no reading in the trace";
  ASSERT_GT(port_closed, last_reading) << "the port's closing is not in the trace";
  ASSERT_FALSE(generator_lines.empty()) << "no generator line in the trace";
  EXPECT_TRUE(std::any_of(generator_lines.begin(), generator_lines.end(),
                          [&](std::size_t g) { return g > first_reading && g < port_closed; }))
      << "the generator's lines did not come while the IF alignment ran:\n"
      << whole;
}

// A device the user has no access to: the fault's text as for any other, then a line that names
// the device and what would let the user in.
TEST(Fault, DeviceTheUserMayNotOpenNamesTheGroup) {
  if (geteuid() == 0) GTEST_SKIP() << "root is let in; tools/test runs this as a user";
  Scratch dir;
  const std::string device = dir.file("ttyUSB0");
  { std::ofstream(device) << ""; }
  ASSERT_EQ(chmod(device.c_str(), 0), 0);
  TermSession t({QM_BINARY, "--com1=" + device, "1"});
  for (int attempt = 0; attempt < 2; ++attempt) {
    ASSERT_TRUE(wait_main_menu(t)) << t.dump();
    t.enter("1");
    ASSERT_TRUE(wait_logon_menu(t, false)) << t.dump();
    t.enter("1");
  }
  const auto status = t.wait_exit();
  ASSERT_TRUE(status) << t.dump();
  EXPECT_EQ(status->code, 1);
  const int r = t.find_row("Permission denied (" + device + ")");
  ASSERT_NE(r, 0) << t.dump();
  // The advice is longer than a row: it goes on in the next one.
  const std::string advice = t.row(r + 1) + t.row(r + 2);
  // Mode 0000 lets no group in: the advice says who owns it and how, not a group to join.
  EXPECT_NE(advice.find(device + " is "), std::string::npos) << t.dump();
  EXPECT_NE(advice.find("with mode 0000, which lets no group in"), std::string::npos) << t.dump();
  expect_terminal_restored(t);
}

// The file size limit reached by the trace: the run goes on without the trace (no SIGXFSZ ends
// it), and its end says where the trace stopped and why. No service record: its file would meet
// the same limit.
TEST(TraceJourney, AFileSizeLimitStopsTheTraceNotTheRun) {
  Scratch dir;
  const std::string trace = dir.file("qm.trace");
  SimHost sim;
  TermSession t({"/bin/sh", "-c",
                 "ulimit -f 1 && exec \"$0\" --no-records --trace=\"$1\" --com1=\"$2\" 1",
                 QM_BINARY, trace, sim.device()});
  ASSERT_TRUE(log_on(t, kIdentityB, true));
  t.enter("0");
  ASSERT_TRUE(wait_main_menu(t)) << t.dump();
  t.enter("10");
  const auto status = t.wait_exit();
  ASSERT_TRUE(status) << t.dump();
  EXPECT_TRUE(status->exited) << "killed by signal " << status->code;
  EXPECT_EQ(status->code, 0);
  const int r = t.find_row("qm4620: --trace=" + trace + ": stopped after ");
  ASSERT_NE(r, 0) << t.dump();
  EXPECT_NE((t.row(r) + " " + t.row(r + 1)).find("lines: File too large"), std::string::npos)
      << t.dump();
}

}  // namespace
}  // namespace qm::e2e
