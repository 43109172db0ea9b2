// The service record through the real programs: qm4620 --sim keeps the jobs in its records
// file, qm4620-records exports and reports them; and the record's faults: a file made read-only
// in the middle of a run, a kill during a procedure, two benches writing one file, a symbolic
// link, an identity full of markup.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "records/database.h"
#include "records/recorder.h"
#include "sim/signal_model.h"
#include "tests/e2e/journeys.h"
#include "tests/e2e/programs.h"
#include "tests/temp_dir.h"

namespace qm::e2e {
namespace {

// The tests drive the programs in two ways: a TermSession works the interactive one screen row by
// screen row, and run() takes a command to its end and collects its output. Each test makes its
// own Folder and passes one records path from there to all the programs it starts. In the tests
// with a session, that session has ended before the file is read back, by the export tool or by
// query(). What the screen showed during the run then serves as the expected content of the
// record.
constexpr const char* kRecordsBinary = QM_RECORDS_BINARY;

// A single value of a query against the records file, as text.
std::string query(const std::string& path, const std::string& sql) {
  // An open error comes back in parentheses, so it appears in the failed comparison instead of
  // passing for a value. A query without rows gives an empty string.
  std::string error;
  auto db = records::Database::open(path, records::Database::Mode::kReadOnly, error);
  if (!db) return "(" + error + ")";
  records::Statement s(*db, sql);
  return s.step() ? s.text(0) : std::string();
}

TEST(RecordsJourney, TheBenchsJobExportedAndReported) {
  testing::TempDir dir;
  const std::string records = dir.file("records.sqlite");
  TermSession t(
      {QM_BINARY, "--sim", "--records=" + records, "--unit=A-1234", "--operator=kim", "1"});
  ASSERT_TRUE(log_on(t, kIdentityB, true));
  t.enter("0");
  ASSERT_TRUE(wait_main_menu(t)) << t.dump();

  // The IF alignment: ENTER once the bench has found the peak.
  t.enter("5");
  ASSERT_TRUE(t.wait_row(10, kItemPrompt)) << t.dump();
  ASSERT_NO_FATAL_FAILURE(align_if_at_peak(t));
  // ENTER went at the bar's peak: what the record keeps.
  const int peak = meter_reading(-90.0);

  // The S-meter calibration: ENTER at each point once the meter shows its level.
  t.enter("2");
  std::vector<int> shown_points;
  for (int point = 0; point < 8; ++point) {
    SCOPED_TRACE(point);
    ASSERT_TRUE(t.wait_row(5, s_meter_point_rows(point)[4])) << t.dump();
    const std::optional<int> shown = wait_s_meter_point_reading(t, point);
    ASSERT_TRUE(shown) << t.dump();
    // The bench has settled: the reading stands as the key goes.
    ASSERT_TRUE(t.wait_until([&](const TermSession& s) { return bar_reading(s, 8, 30) == shown; }));
    shown_points.push_back(*shown);
    t.enter("");
  }
  ASSERT_TRUE(t.wait_row(8, s_meter_marker_rows()[7] + "    0+   ----------*----------", 20.0))
      << t.dump();
  t.enter("");
  ASSERT_TRUE(t.wait_row(8, kEnterPrompt)) << t.dump();
  t.enter("");
  ASSERT_TRUE(t.wait_row(11, kEnterPrompt)) << t.dump();
  t.enter("");
  ASSERT_TRUE(t.wait_row(19, kItemPrompt)) << t.dump();
  std::string table_shown = "[";
  for (int k = 0; k < 10; ++k) {
    table_shown += (k ? "," : "") + std::to_string(std::atoi(t.row(5 + k).substr(36).c_str()));
  }
  table_shown += "]";
  t.enter("");
  ASSERT_TRUE(t.wait_row(6, "   *  2)  Calibrate S-Meter.") && t.wait_row(10, kItemPrompt))
      << t.dump();
  t.enter("0");
  ASSERT_TRUE(wait_main_menu(t)) << t.dump();

  // The attenuator check.
  t.enter("6");
  ASSERT_TRUE(t.wait_row(9, kItemPrompt)) << t.dump();
  t.enter("1");
  ASSERT_TRUE(t.wait_row(8, "Press ENTER when signal is present")) << t.dump();
  t.enter("");
  ASSERT_TRUE(t.wait_row(16, kEnterPrompt, 30.0)) << t.dump();
  const std::string gain = t.row(10);
  t.enter("");
  ASSERT_TRUE(t.wait_row(9, kItemPrompt)) << t.dump();
  t.enter("0");
  ASSERT_TRUE(wait_main_menu(t)) << t.dump();
  end_program(t);

  const Ran json = run({kRecordsBinary, "--records=" + records, "export", "--format=json"});
  ASSERT_EQ(json.status, 0) << json.err;
  const std::string& j = json.out;
  EXPECT_EQ(j.rfind("{\"format\": \"qm4620-records\", \"version\": 2, \"jobs\": [", 0), 0u) << j;
  for (const std::string& want :
       {std::string("\"identity\":\"QM-4620RV2.4 B\""), std::string("\"unit\":\"A-1234\""),
        std::string("\"operator\":\"kim\""), std::string("\"virtual\":true"),
        std::string("\"device\":\"virtual receiver\""),
        std::string("\"title\":\"ALIGN IF SYSTEM\""),
        std::string("\"results\":{\"peak_reading\":" + std::to_string(peak)),
        std::string("\"title\":\"CALIBRATE S-METER\""),
        std::string("\"table_after\":" + table_shown + ",\"saved\":true"),
        std::string("\"steps\":[{\"label\":\"Preamplifier Gain\",\"db\":" +
                    std::to_string(std::stoi(gain.substr(gain.find(':') + 1))) + "}")}) {
    EXPECT_NE(j.find(want), std::string::npos) << want << "\n" << j;
  }
  std::string points = "\"point_readings\":[";
  for (std::size_t k = 0; k < shown_points.size(); ++k)
    points += (k ? "," : "") + std::to_string(shown_points[k]);
  EXPECT_NE(j.find(points + "]"), std::string::npos) << points << "\n" << j;
  EXPECT_EQ(query(records, "SELECT count(*) FROM procedures WHERE outcome = 'completed'"), "3");

  const std::string report = dir.file("report.html");
  const Ran r = run({kRecordsBinary, "--records=" + records, "report", "1", "-o", report});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string html = read_file(report);
  EXPECT_NE(html.find("<td>A-1234</td>"), std::string::npos);
  EXPECT_NE(html.find("<td>kim</td>"), std::string::npos);
  expect_valid_report(report, dir);
  // To look at it: QM_KEEP_REPORT=FILE keeps a copy.
  if (const char* keep = std::getenv("QM_KEEP_REPORT")) std::ofstream(keep) << html;

  const Ran list = run({kRecordsBinary, "--records=" + records, "list"});
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_NE(list.out.find("3 completed, 0 failed (virtual receiver)"), std::string::npos)
      << list.out;
  EXPECT_EQ(run({kRecordsBinary, "--records=" + records, "show", "2"}).status, 1) << "no job 2";
  EXPECT_EQ(run({kRecordsBinary, "--records=" + records, "frobnicate"}).status, 2);
}

TEST(RecordsJourney, AFileMadeReadOnlyInTheRunIsReportedAtTheEndAndTheRunGoesOn) {
  testing::TempDir dir;
  const std::string records = dir.file("records.sqlite");
  const std::string trace = dir.file("serial.trace");
  TermSession t({QM_BINARY, "--sim", "--records=" + records, "--trace=" + trace, "1"});
  ASSERT_TRUE(log_on(t, kIdentityB, true));
  t.enter("0");
  ASSERT_TRUE(wait_main_menu(t)) << t.dump();
  ASSERT_EQ(::chmod(records.c_str(), 0444), 0);
  reference_oscillator(t);
  end_program(t);
  // Below the last screen, once the terminal is back: the line wraps at the 80th column, where
  // the folder's name puts it, so the rows are read as one text.
  const auto all_rows = [](const TermSession& s) {
    std::string text;
    for (int r = 1; r <= kRows; ++r) text += (s.row(r) + std::string(kCols, ' ')).substr(0, kCols);
    return text;
  };
  const std::string notice = "qm4620: records file " + records + ": 1 entry waits in " + records +
                             ".pending (the records file was made read-only); written at the "
                             "next start";
  ASSERT_TRUE(t.wait_until([&](const TermSession& s) {
    return all_rows(s).find(notice) != std::string::npos;
  })) << t.dump();
  EXPECT_NE(read_file(trace).find("record \"ADJUST REFERENCE FREQUENCY\" not written yet: the "
                                  "records file was made read-only"),
            std::string::npos);
  ::chmod(records.c_str(), 0644);
  EXPECT_EQ(query(records, "SELECT count(*) FROM jobs"), "1") << "the job went in at the logon";
  EXPECT_EQ(query(records, "SELECT count(*) FROM procedures"), "0");
  EXPECT_NE(read_file(records + ".pending").find("ADJUST REFERENCE FREQUENCY"), std::string::npos);
}

TEST(RecordsJourney, AKillDuringAProcedureLosesOnlyThatProcedure) {
  testing::TempDir dir;
  const std::string records = dir.file("records.sqlite");
  TermSession t({QM_BINARY, "--sim", "--records=" + records, "1"});
  ASSERT_TRUE(log_on(t, kIdentityB, true));
  t.enter("0");
  ASSERT_TRUE(wait_main_menu(t)) << t.dump();
  reference_oscillator(t);
  // Into the IF alignment's live loop, and killed there.
  t.enter("5");
  ASSERT_TRUE(t.wait_row(10, kItemPrompt)) << t.dump();
  t.enter("1");
  ASSERT_TRUE(t.wait_until([](const TermSession& s) { return bar_reading(s, 12, 33).has_value(); }))
      << t.dump();
  ::kill(t.pid(), SIGKILL);
  const auto ended = t.wait_exit();
  ASSERT_TRUE(ended);
  EXPECT_FALSE(ended->exited);
  EXPECT_EQ(query(records, "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(query(records, "SELECT group_concat(title || ' ' || outcome) FROM procedures"),
            "ADJUST REFERENCE FREQUENCY completed");
}

TEST(RecordsJourney, TwoBenchesWriteOneFileAtOnce) {
  testing::TempDir dir;
  const std::string records = dir.file("records.sqlite");
  TermSession a({QM_BINARY, "--sim", "--records=" + records, "--unit=A-1", "1"});
  TermSession b({QM_BINARY, "--sim", "--records=" + records, "--unit=B-2", "1"});
  for (TermSession* t : {&a, &b}) {
    ASSERT_TRUE(log_on(*t, kIdentityB, true));
    t->enter("0");
    ASSERT_TRUE(wait_main_menu(*t)) << t->dump();
  }
  // Both at the reference oscillator's prompt, then both ENTER at once.
  for (TermSession* t : {&a, &b}) {
    t->enter("2");
    ASSERT_TRUE(t->wait_row(10, kItemPrompt)) << t->dump();
    t->enter("1");
    ASSERT_TRUE(t->wait_row(7, kEnterPrompt)) << t->dump();
  }
  a.enter("");
  b.enter("");
  for (TermSession* t : {&a, &b}) {
    ASSERT_TRUE(t->wait_row(5, "   *  1)  Adjust Reference Oscillator.") &&
                t->wait_row(10, kItemPrompt))
        << t->dump();
    t->enter("0");
    ASSERT_TRUE(wait_main_menu(*t)) << t->dump();
    end_program(*t);
    EXPECT_EQ(t->find_row("not written"), 0) << t->dump();
  }
  EXPECT_EQ(query(records,
                  "SELECT group_concat(unit || ':' || (SELECT count(*) FROM procedures p "
                  "WHERE p.job_id = j.id), ' ') FROM (SELECT * FROM jobs ORDER BY unit) j"),
            "A-1:1 B-2:1");
  EXPECT_EQ(query(records, "PRAGMA integrity_check"), "ok");
}

TEST(RecordsJourney, ASymbolicLinkIsRefusedBeforeTheTerminalIsTouched) {
  testing::TempDir dir;
  const std::string real = dir.file("records.sqlite");
  const std::string link = dir.file("link.sqlite");
  ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
  const Ran r = run({QM_BINARY, "--sim", "--records=" + link});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "qm4620: records file " + link + ": is a symbolic link; name the file itself\n");
  EXPECT_TRUE(r.out.empty()) << "nothing on the terminal";
  EXPECT_NE(::access(real.c_str(), F_OK), 0) << "nothing made through the link";
  const Ran records = run({kRecordsBinary, "--records=" + link, "list"});
  EXPECT_EQ(records.status, 2);
  EXPECT_NE(records.err.find("is a symbolic link"), std::string::npos) << records.err;
}

// A records file without write permission would take the run and lose all of it: refused at the
// start, as a symbolic link is.
TEST(RecordsJourney, AFileThatCannotBeWrittenIsRefusedBeforeTheTerminalIsTouched) {
  testing::TempDir dir;
  const std::string records = dir.file("records.sqlite");
  {
    std::string error;
    ASSERT_TRUE(records::Database::open(records, records::Database::Mode::kReadWrite, error))
        << error;
  }
  ASSERT_EQ(::chmod(records.c_str(), 0444), 0);
  const Ran r = run({QM_BINARY, "--sim", "--records=" + records, "1"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "qm4620: records file " + records + ": cannot be written (no write permission)\n");
  EXPECT_TRUE(r.out.empty()) << "nothing on the terminal";
}

TEST(RecordsJourney, AnIdentityFullOfMarkupStaysText) {
  testing::TempDir dir;
  const std::string records = dir.file("records.sqlite");
  ScriptedReceiver rx("<\"=<\"=<\"");
  TermSession t(
      {QM_BINARY, "--com1=" + rx.device(), "--records=" + records, "--operator==1+1", "1"});
  ASSERT_TRUE(log_on(t, "QM-<\"=<\"V=.< \"", false));
  t.enter("0");
  ASSERT_TRUE(wait_main_menu(t)) << t.dump();
  end_program(t);

  const Ran json = run({kRecordsBinary, "--records=" + records, "export", "--format=json"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_NE(json.out.find("\"identity\":\"QM-<\\\"=<\\\"V=.< \\\"\",\"identity_bytes\":"
                          "\"3C223D3C223D3C22\""),
            std::string::npos)
      << json.out;
  const Ran csv = run({kRecordsBinary, "--records=" + records, "export", "--format=csv"});
  ASSERT_EQ(csv.status, 0) << csv.err;
  EXPECT_EQ(csv.out,
            "job,uuid,started,identity,unit,operator,virtual,device,instruments,bench,job_verdict,"
            "procedure,outcome,reason,notes,procedure_verdict,kind,name,value,unit,as_found,"
            "found_by,as_left,left_by,low,high,limit_origin,verdict\r\n")
      << "a job without procedures has no result rows";
  const std::string report = dir.file("report.html");
  ASSERT_EQ(run({kRecordsBinary, "--records=" + records, "report", "1", "-o", report}).status, 0);
  const std::string html = read_file(report);
  EXPECT_NE(html.find("QM-&lt;&quot;=&lt;&quot;V=.&lt; &quot;"), std::string::npos);
  EXPECT_NE(html.find("<td>=1+1</td>"), std::string::npos);
  expect_valid_report(report, dir);
}

// A signal generator under SCPI on 127.0.0.1 that answers *IDN? with the bytes it is given and
// every other query with "no error", for one connection, until it is closed or dropped.
class InstrumentNamed {
 public:
  explicit InstrumentNamed(std::string identity) : identity_(std::move(identity)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0 ||
        ::pipe2(stop_, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "no socket for the instrument";
      return;
    }
    address_ = "tcp://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    thread_ = std::thread([this] { serve(); });
  }
  ~InstrumentNamed() {
    if (thread_.joinable()) {
      const char byte = 0;
      if (::write(stop_[1], &byte, 1) != 1) ADD_FAILURE() << "the instrument cannot be stopped";
      thread_.join();
    }
    for (const int fd : {listener_, stop_[0], stop_[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }
  InstrumentNamed(const InstrumentNamed&) = delete;
  InstrumentNamed& operator=(const InstrumentNamed&) = delete;

  const std::string& address() const { return address_; }

 private:
  // Waits for fd or the stop; false when the stop came or a minute went by.
  bool readable(int fd) const {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    return ::poll(fds, 2, 60000) > 0 && fds[1].revents == 0;
  }

  void serve() {
    if (!readable(listener_)) return;
    const int peer = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) return;
    std::string line;
    char buf[256];
    for (ssize_t n; readable(peer) && (n = ::read(peer, buf, sizeof buf)) > 0;) {
      line.append(buf, static_cast<std::size_t>(n));
      for (std::size_t end; (end = line.find('\n')) != std::string::npos; line.erase(0, end + 1)) {
        const std::string query = line.substr(0, end);
        // A generator's frequency, asked once to tell it from another kind of instrument.
        const std::string answer = query == "*IDN?"       ? identity_ + "\n"
                                   : query == ":FREQ?"    ? "7.1E+06\n"
                                   : query.ends_with('?') ? "0,\"No error\"\n"
                                                          : "";
        if (!answer.empty() && ::write(peer, answer.data(), answer.size()) < 0) break;
      }
    }
    ::close(peer);
  }

  std::string identity_;
  std::string address_;
  int listener_ = -1;
  int stop_[2] = {-1, -1};
  std::thread thread_;
};

// Text from outside in every field a job shows: a unit and a technician as odd as the command
// line takes, an instrument whose name has escape sequences, C1 and bidirectional controls and
// bytes that are no UTF-8, a receiver whose identity bytes are controls. The export is JSON that
// a strict reader takes, the report HTML that tidy finds no fault in, and the instrument is
// shown with every character it had, none of them acting.
TEST(RecordsJourney, OutsideTextInEveryFieldStaysValidText) {
  testing::TempDir dir;
  const std::string records = dir.file("records.sqlite");
  InstrumentNamed generator("ACME\x1b[2J,\xe2\x80\xaeLIVE\xc2\x9b,\xff\xfe\xc3,</td><b>\x07&amp;");
  ScriptedReceiver rx(
      "1\x1b\x9b\x0d"
      "5\xff"
      "67");
  TermSession t({QM_BINARY, "--com1=" + rx.device(), "--generator=" + generator.address(),
                 "--records=" + records, "--unit=  sn a-1234  x ",
                 "--operator=J\u00fcrgen \"<b>\" \u05d0\u05d1 & =1+1", "1"});
  ASSERT_TRUE(log_on(t, "QM-1\u2190\u00a2\u266a5V\u00a0.6 7", false));
  t.enter("0");
  ASSERT_TRUE(wait_main_menu(t)) << t.dump();
  end_program(t);

  const Ran json = run({kRecordsBinary, "--records=" + records, "export", "--format=json"});
  ASSERT_EQ(json.status, 0) << json.err;
  const std::string file = dir.file("export.json");
  std::ofstream(file) << json.out;
  EXPECT_NE(json.out.find("\"unit\":\"SN A-1234 X\""), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"instrument\":\"ACME\u241b[2J,\ufffdLIVE\ufffd,\ufffd\ufffd\ufffd,"
                          "</td><b>\u2407&amp;\""),
            std::string::npos)
      << json.out;
  if (::access("/usr/bin/python3", X_OK) != 0) {
    GTEST_SKIP() << "python3 is not installed: the export is not read by a strict reader";
  }
  // Python's reader refuses what is no JSON; its output, what it read, in ASCII.
  const Ran read = run({"/usr/bin/python3", "-c",
                        "import json,sys; d=json.load(open(sys.argv[1], encoding='utf-8')); "
                        "print(json.dumps(d['jobs'][0]['instrument']))",
                        file});
  EXPECT_EQ(read.status, 0) << read.err;
  EXPECT_EQ(read.out,
            "\"ACME\\u241b[2J,\\ufffdLIVE\\ufffd,\\ufffd\\ufffd\\ufffd,</td><b>\\u2407&amp;\"\n");

  const std::string report = dir.file("report.html");
  ASSERT_EQ(run({kRecordsBinary, "--records=" + records, "report", "1", "-o", report}).status, 0);
  const std::string html = read_file(report);
  EXPECT_EQ(html.find("\u202e"), std::string::npos) << "no override reaches the report";
  expect_valid_report(report, dir);
}

// An archive: a records file in a folder the reader may not write (as the journeys run under
// tools/test, as an unprivileged user), with the file itself read-only. Everything that only reads
// works there; what the command line asks wrongly is refused with status 2.
TEST(RecordsJourney, AnArchiveThatMayOnlyBeRead) {
  testing::TempDir dir;
  const std::string archive = dir.file("archive");
  ASSERT_EQ(::mkdir(archive.c_str(), 0700), 0);
  const std::string records = archive + "/records.sqlite";
  {
    std::string error;
    auto db = records::Database::open(records, records::Database::Mode::kReadWrite, error);
    ASSERT_TRUE(db) << error;
    records::RunInfo run;
    run.program_version = "3.1.0";
    run.unit = "A-1234";
    run.operator_name = "kim";
    run.devices = {"/dev/ttyUSB0", "/dev/ttyS1"};
    records::Recorder r(*db, run);
    r.job_begins({"QM-4620RV2.4 B", "34363230523234", true, 1});
    shell::ProcedureResults e;
    e.title = "ADJUST MIXER BIAS";
    e.outcome = shell::Outcome::kCompleted;
    e.values = {{"ip3_dbm", shell::ResultValue::number(25)}};
    e.figures = {{"ip3_dbm", "dBm", shell::Reading{22, "receiver"}, shell::Reading{25, "receiver"},
                  shell::Limit{20, std::nullopt, "screen"}}};
    r.procedure_begins(e.title);
    r.procedure_ends(e);
    ASSERT_EQ(r.failed_writes(), 0) << r.first_failure();
  }
  ASSERT_EQ(::chmod(records.c_str(), 0444), 0);
  ASSERT_EQ(::chmod(archive.c_str(), 0555), 0);
  const std::string at = "--records=" + records;
  const std::string report = dir.file("report.html");
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out, err;  // what each must hold
  } cases[] = {
      {{"list"}, 0, "pass       1 completed, 0 failed", ""},
      {{"list", "--verdict=pass", "--since=2024-02-29"}, 0, "A-1234", ""},
      {{"show", "1"},
       0,
       "ip3_dbm (dBm)         as found 22 (receiver), as left 25 (receiver); limit at least 20 "
       "(screen): pass",
       ""},
      {{"export", "--format=json"}, 0, "\"verdict\":\"pass\"", ""},
      {{"export", "--format=csv", "--unit=A-1234"}, 0, ",figure,ip3_dbm,,dBm,22,receiver,25,", ""},
      {{"report", "1", "-o", report}, 0, "", ""},
      {{"list", "--since=2026-13-45"},
       2,
       "",
       "qm4620-records: --since takes a date that exists, YYYY-MM-DD or YYYY-MM-DDThh:mm, not "
       "2026-13-45\n"},
      {{"list", "--since=2027-02-29"}, 2, "", "not 2027-02-29\n"},
      {{"export", "--format=csv", "--since=2026-12-20T24:00"}, 2, "", "not 2026-12-20T24:00\n"},
      {{"list", "--verdict=maybe"}, 2, "", "--verdict is pass, fail or not-judged, not maybe\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{kRecordsBinary, at};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(argv[2] + " " + (argv.size() > 3 ? argv[3] : ""));
    const Ran r = run(argv);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    if (c.status == 0) {
      EXPECT_EQ(r.err, "");
    }
  }
  EXPECT_NE(read_file(report).find("<span class=\"verdict pass\">pass</span>"), std::string::npos);
  // The folder may be emptied and removed again when the test ends.
  ::chmod(archive.c_str(), 0700);
  // Nothing was made in the archive (root may make files anywhere, and SQLite then makes its -wal
  // and -shm).
  if (::geteuid() == 0) return;
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(archive))
    names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"records.sqlite"});
}

}  // namespace
}  // namespace qm::e2e
