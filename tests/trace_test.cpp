// The serial trace: the file it writes to, and the lines of an exchange with the virtual receiver
// on the virtual clock.
#include "link/trace.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <latch>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "link/command_string.h"
#include "link/logon.h"
#include "link/serial_line.h"
#include "setup/monitor.h"
#include "shell/clock.h"
#include "shell/console.h"
#include "shell/fault.h"
#include "shell/program.h"
#include "shell/terminal_scripted.h"
#include "sim/firmware.h"
#include "sim/sim_port.h"
#include "tests/sim_program.h"

namespace qm::link {
namespace {

// A directory of its own for each test, removed with what is in it.
class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/qm-trace-test-XXXXXX";
    if (mkdtemp(name) != nullptr) path_ = name;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A trace line split into its time in milliseconds and its event.
struct Line {
  double ms;
  std::string event;
};

std::vector<Line> trace_lines(const std::string& path) {
  std::vector<Line> lines;
  std::istringstream in(read_all(path));
  std::string text;
  while (std::getline(in, text)) {
    Line l{};
    char* end = nullptr;
    l.ms = std::strtod(text.c_str(), &end);
    const std::size_t at = static_cast<std::size_t>(end - text.c_str());
    l.event = at < text.size() ? text.substr(at + 1) : "";
    lines.push_back(l);
  }
  return lines;
}

std::string hex(std::uint8_t b) {
  char t[4];
  std::snprintf(t, sizeof t, "%02X", b);
  return t;
}

TEST(TraceQuoting, PlainTextStaysOtherBytesBecomeEscapes) {
  const struct {
    std::string text;
    std::string quoted;
  } cases[] = {
      {"pf.a0", "\"pf.a0\""},
      {"", "\"\""},
      {"say \"hi\"", "\"say \\x22hi\\x22\""},
      {"a\\b", "\"a\\x5Cb\""},
      {"\x1b[2J\r\n", "\"\\x1B[2J\\x0D\\x0A\""},
      {std::string("\0\x7f\xff", 3), "\"\\x00\\x7F\\xFF\""},
  };
  for (const auto& c : cases) EXPECT_EQ(trace_quoted(c.text), c.quoted) << c.quoted;
}

TEST(TraceFile, RefusesWhatItCannotOrMustNotWriteTo) {
  TempDir dir;
  const std::string target = dir.file("target");
  { std::ofstream(target) << "keep\n"; }
  ASSERT_EQ(symlink(target.c_str(), dir.file("link").c_str()), 0);
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(dir.file("dir").c_str(), 0700), 0);

  shell::VirtualClock clock;
  for (const std::string& path : {dir.file("none/trace"), dir.file("link"), dir.file("dir"),
                                  dir.file("fifo"), std::string("/dev/null")}) {
    std::string error;
    EXPECT_EQ(Trace::open(path, clock, "test", error), nullptr) << path;
    EXPECT_FALSE(error.empty()) << path;
  }
  // The kernel's own files, which a root run could otherwise write into.
  for (const char* path : {"/proc/self/comm", "/proc/sys/kernel/hostname",
                           "/sys/kernel/mm/transparent_hugepage/enabled"}) {
    if (access(path, F_OK) != 0) continue;
    std::string error;
    EXPECT_EQ(Trace::open(path, clock, "test", error), nullptr) << path;
    EXPECT_NE(error.find("/proc, /sys or /dev"), std::string::npos) << path << ": " << error;
  }
  EXPECT_EQ(read_all(target), "keep\n") << "nothing written through the link";
  std::string error;
  Trace::open(dir.file("dir"), clock, "test", error);
  EXPECT_EQ(error, "Is a directory");
  Trace::open("/dev/null", clock, "test", error);
  EXPECT_NE(error.find("under /proc, /sys or /dev"), std::string::npos) << error;
}

TEST(TraceFile, TheKernelsPlacesByName) {
  const struct {
    const char* path;
    bool kernel;
  } cases[] = {
      {"/proc", true},
      {"/proc/self/comm", true},
      {"/sys", true},
      {"/sys/fs/cgroup/x", true},
      {"/dev", true},
      {"/dev/shm/trace", true},
      {"/procedures", false},
      {"/system/trace", false},
      {"/device/trace", false},
      {"/tmp/dev/trace", false},
      {"/", false},
      {"/home/kim/sys", false},
  };
  for (const auto& c : cases) EXPECT_EQ(kernel_place(c.path), c.kernel) << c.path;
}

// Whatever is mounted there (a tmpfs at /dev/shm or /sys/fs/cgroup takes files as /tmp does),
// and however the path gets there, nothing is made or written under /proc, /sys or /dev.
TEST(TraceFile, NothingIsMadeUnderDevOrSysHoweverThePathGetsThere) {
  TempDir dir;
  ASSERT_EQ(symlink("/dev/shm", dir.file("shm").c_str()), 0);
  ASSERT_EQ(symlink("/sys/fs/cgroup", dir.file("cgroup").c_str()), 0);
  const std::string name = "qm-trace-test-" + std::to_string(getpid());
  const std::string cwd = std::filesystem::current_path().string();
  const struct {
    std::string path;
    std::string lands;  // where a trace would have been made
  } cases[] = {
      {"/dev/shm/" + name, "/dev/shm/" + name},
      {"/sys/fs/cgroup/" + name, "/sys/fs/cgroup/" + name},
      {dir.file("shm/" + name), "/dev/shm/" + name},
      {dir.file("cgroup/" + name), "/sys/fs/cgroup/" + name},
      {dir.file("../../dev/shm/" + name), "/dev/shm/" + name},
      {std::filesystem::relative("/dev/shm", cwd).string() + "/" + name, "/dev/shm/" + name},
      {"/tmp/../dev/./shm/" + name, "/dev/shm/" + name},
  };
  shell::VirtualClock clock;
  for (const auto& c : cases) {
    if (access(std::filesystem::path(c.lands).parent_path().c_str(), F_OK) != 0) continue;
    std::string error;
    EXPECT_EQ(Trace::open(c.path, clock, "test", error), nullptr) << c.path;
    EXPECT_NE(error.find("under /proc, /sys or /dev"), std::string::npos)
        << c.path << ": " << error;
    EXPECT_NE(access(c.lands.c_str(), F_OK), 0) << c.path << " made " << c.lands;
    unlink(c.lands.c_str());
  }
}

TEST(TraceFile, CreatesAPrivateFileAndAppendsToAnExistingOne) {
  TempDir dir;
  shell::VirtualClock clock;
  const mode_t old_mask = umask(022);
  const std::string fresh = dir.file("fresh");
  std::string error;
  auto trace = Trace::open(fresh, clock, "test 1.0", error);
  umask(old_mask);
  ASSERT_NE(trace, nullptr) << error;
  struct stat st {};
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const std::string earlier = dir.file("earlier");
  { std::ofstream(earlier) << "an earlier run\n"; }
  {
    auto again = Trace::open(earlier, clock, "test 1.0", error);
    ASSERT_NE(again, nullptr) << error;
    clock.advance(0.0125);
    again->byte(kToReceiver, 0x2F);
  }
  EXPECT_EQ(read_all(earlier), "an earlier run\n     0.000 start test 1.0\n    12.500 -> 2F\n");

  // One that others could read is made private before a line goes in.
  const std::string readable = dir.file("readable");
  { std::ofstream(readable) << "an earlier run\n"; }
  ASSERT_EQ(chmod(readable.c_str(), 0644), 0);
  ASSERT_NE(Trace::open(readable, clock, "test 1.0", error), nullptr) << error;
  ASSERT_EQ(stat(readable.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The line, each generator's worker and the instrument library's reader write at once: every line
// arrives whole, once, and each writer's lines in the order it wrote them. Under ThreadSanitizer
// (the threads label) an unguarded line count is a race even when the file comes out right.
TEST(TraceFile, SeveralThreadsWriteWholeLinesEachInItsOrder) {
  TempDir dir;
  shell::VirtualClock clock;
  std::string error;
  const std::string path = dir.file("threads");
  auto trace = Trace::open(path, clock, "test 1.0", error);
  ASSERT_NE(trace, nullptr) << error;

  constexpr int kWriters = 4;
  constexpr int kLinesEach = 500;
  std::latch start(kWriters);
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      start.arrive_and_wait();
      for (int i = 0; i < kLinesEach; ++i) {
        if (w % 2 == 0) {
          trace->event("writer " + std::to_string(w) + " line " + std::to_string(i));
        } else {
          trace->text("writer " + std::to_string(w), "line " + std::to_string(i));
        }
      }
    });
  }
  for (std::thread& t : writers) t.join();
  EXPECT_EQ(trace->failure(), "");

  const std::vector<Line> lines = trace_lines(path);
  ASSERT_EQ(lines.size(), 1u + kWriters * kLinesEach);
  EXPECT_EQ(lines[0].event, "start test 1.0");
  std::vector<int> next(kWriters, 0);
  for (std::size_t n = 1; n < lines.size(); ++n) {
    int w = -1;
    int i = -1;
    char rest = 0;
    const std::string& e = lines[n].event;
    const bool plain = std::sscanf(e.c_str(), "writer %d line %d%c", &w, &i, &rest) == 2;
    const bool quoted = std::sscanf(e.c_str(), "writer %d \"line %d\"%c", &w, &i, &rest) == 2;
    ASSERT_TRUE(plain || quoted) << "line " << n << ": " << e;
    ASSERT_TRUE(w >= 0 && w < kWriters) << e;
    EXPECT_EQ(plain, w % 2 == 0) << e;
    EXPECT_EQ(i, next[static_cast<std::size_t>(w)]) << e;
    next[static_cast<std::size_t>(w)] = i + 1;
  }
  EXPECT_EQ(next, std::vector<int>(kWriters, kLinesEach));
}

// A trace that can take no more (the file size limit here; a full file system alike) stops, says
// why and after how many lines, and the exchange goes on without it.
TEST(TraceFileDeathTest, AFullFileStopsTheTraceAndSaysWhy) {
  TempDir dir;
  const std::string path = dir.file("trace");
  EXPECT_EXIT(
      {
        signal(SIGXFSZ, SIG_IGN);
        shell::VirtualClock clock;
        std::string error;
        auto trace = Trace::open(path, clock, "test", error);
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = 100;
        setrlimit(RLIMIT_FSIZE, &limit);
        for (int i = 0; i < 20; ++i) trace->byte(kToReceiver, 0x2F);
        std::fprintf(stderr, "%s|%zu\n", trace->failure().c_str(), read_all(path).size());
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "stopped after 5 lines: File too large\\|100");
}

// A program context whose port leads to the virtual receiver, with a trace.
struct TracedLine : ::testing::Test, testing::ScriptedSimProgram {
  TracedLine() {
    std::string error;
    trace = Trace::open(path, clock, "test", error);
    line.set_trace(trace.get());
    p.state.port_number = 1;
  }
  // The trace lives in this test, the line and the clock in the program below it: the line lets
  // go of the trace, and the trace ends while the clock it reads is still there.
  ~TracedLine() override {
    line.set_trace(nullptr);
    trace.reset();
  }
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    for (const Line& l : trace_lines(path)) out.push_back(l.event);
    return out;
  }

  TempDir dir;
  std::string path = dir.file("trace");
  std::unique_ptr<Trace> trace;
};

// Every byte of the logon in the order it went, each command string before its bytes, the
// answers of the button queries as the drain threw them away.
TEST_F(TracedLine, TheLogonLineByLine) {
  logon_sequence(p);
  ASSERT_TRUE(p.state.completion);
  std::vector<std::string> want = {"start test",    "open port 1 (virtual receiver)",
                                   "-> 2F",         "-> 2F",
                                   "<- 00 drained", "<- 00 drained"};
  auto command = [&](std::string_view text, const std::vector<std::uint8_t>& replies) {
    want.push_back("command " + trace_quoted(text));
    std::string_view rest = text;
    std::size_t reply = 0;
    while (!rest.empty()) {
      const std::size_t dot = rest.find('.');
      const WordBytes wb = encode_word(rest.substr(0, dot));
      for (int i = 0; i < wb.count; ++i) want.push_back("-> " + hex(wb.bytes[i]));
      if (wb.awaits_reply) want.push_back("<- " + hex(replies[reply++]));
      rest = dot == std::string_view::npos ? "" : rest.substr(dot + 1);
    }
  };
  command("pf.a0", {});
  for (std::uint8_t id : sim::default_identity(true)) command("r1", {id});
  EXPECT_EQ(events(), want);

  // The program's clock: the lines stand in the order of their times, a reply one byte time
  // after its opcode has left the line (two after it was handed over).
  const std::vector<Line> lines = trace_lines(path);
  for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_LE(lines[i - 1].ms, lines[i].ms) << i;
  const Line& last_read = lines[lines.size() - 2];
  ASSERT_EQ(last_read.event, "-> 71");
  // The trace writes microseconds, each time rounded.
  EXPECT_NEAR(lines.back().ms - last_read.ms, 2 * sim::kByteTime_s * 1e3, 0.0011);
}

TEST_F(TracedLine, TimeOutFaultOpeningAndClosing) {
  line.open(1);
  receiver.set_powered(false);
  send_command(p, "r1");
  line_options.device_gone = true;
  EXPECT_THROW(send_command(p, "x0"), Fault);
  line.close();
  EXPECT_THROW(line.open(3), Fault);

  const std::vector<Line> lines = trace_lines(path);
  std::vector<std::string> got;
  for (const Line& l : lines) got.push_back(l.event);
  const std::vector<std::string> want = {"start test",
                                         "open port 1 (virtual receiver)",
                                         "command \"r1\"",
                                         "-> 71",
                                         "time-out 2.0 s without a reply",
                                         "command \"x0\"",
                                         "fault Device I/O error (virtual receiver)",
                                         "close port 1",
                                         "open port 3: fault Device unavailable (COM3)"};
  ASSERT_EQ(got, want);
  EXPECT_NEAR(lines[4].ms - lines[3].ms, 2000.0, 0.0011);
}

// A typed monitor line stands before the bytes it sends; lines that send nothing are there too.
TEST_F(TracedLine, MonitorLinesBeforeTheirBytes) {
  line.open(1);
  terminal.type("pf\rd2\r?\rq\r");
  setup::interactive_monitor(p);
  std::vector<std::string> got;
  for (const std::string& e : events()) {
    if (e.rfind("monitor", 0) == 0 || e.rfind("->", 0) == 0 || e.rfind("<-", 0) == 0) {
      got.push_back(e);
    }
  }
  const sim::Identity id = sim::default_identity(true);
  const std::vector<std::string> want = {
      "monitor \"pf\"",   "-> 5F",         "monitor \"d2\"", "-> 71", "<- " + hex(id[0]), "-> 71",
      "<- " + hex(id[1]), "monitor \"?\"", "monitor \"q\""};
  EXPECT_EQ(got, want);
}

// The same exchange with and without the trace: the same bytes at the same times.
TEST_F(TracedLine, TracingChangesNothingOnTheLine) {
  auto exchange = [](Program& prog, shell::VirtualClock& c) {
    prog.state.port_number = 1;
    logon_sequence(prog);
    send_command(prog, "loop3");
    send_command(prog, "p1.a20.w5a.r1");
    return c.now_s();
  };
  const double traced_s = exchange(p, clock);

  testing::ScriptedSimProgram untraced;
  EXPECT_EQ(exchange(untraced.p, untraced.clock), traced_s);
  EXPECT_EQ(untraced.receiver.received(), receiver.received());
  EXPECT_EQ(untraced.p.state.last_reply, p.state.last_reply);
}

}  // namespace
}  // namespace qm::link
