// The workshop's server through the real programs: two benches writing to it at once, the server
// stopped in the middle of a run, a kill between the bench's commit and the server's, a refused
// login or unknown schema refused before the terminal is touched, and text full of quotes.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "records/pg_connection.h"
#include "tests/e2e/journeys.h"
#include "tests/e2e/programs.h"
#include "tests/pg_server.h"
#include "tests/temp_dir.h"

namespace qm::e2e {
namespace {

constexpr const char* kRecordsBinary = QM_RECORDS_BINARY;

class WorkshopJourney : public testing::PgTest {
 protected:
  void SetUp() override {
    testing::PgTest::SetUp();
    if (IsSkipped()) return;
    const Ran init = run({kRecordsBinary, "init", "--records=" + uri(testing::PgServer::kAdmin)});
    ASSERT_EQ(init.status, 0) << init.err;
    EXPECT_NE(init.out.find("from version 0 to 1"), std::string::npos) << init.out;
  }
  // qm4620 on the virtual receiver, keeping its file and sending to the server as bench `role`.
  std::vector<std::string> bench(const std::string& file, const char* role, const std::string& name,
                                 const std::string& unit = "U-1") {
    return {QM_BINARY,
            "--sim",
            "--records=" + file,
            "--workshop=" + uri(role),
            "--bench=" + name,
            "--unit=" + unit,
            "1"};
  }
  // One number the server answers, asked as its owner (through qm4620-records' own reading
  // would hide a row kept twice).
  long long on_server(const std::string& sql) {
    records::PgConnection::Failure failure;
    std::string error;
    auto admin = records::PgConnection::connect(uri(testing::PgServer::kAdmin), failure, error);
    if (!admin) return -1;
    const records::PgResult r = admin->query(sql);
    return r.ok() && r.rows() == 1 ? std::stoll(r.text(0, 0)) : -1;
  }
  void expect_each_once(long long jobs, long long entries) {
    EXPECT_EQ(on_server("SELECT count(DISTINCT uuid) FROM qm4620.jobs"), jobs);
    EXPECT_EQ(on_server("SELECT count(*) FROM qm4620.jobs"), jobs);
    EXPECT_EQ(on_server("SELECT count(DISTINCT uuid) FROM qm4620.procedures"), entries);
    EXPECT_EQ(on_server("SELECT count(*) FROM qm4620.procedures"), entries);
  }

  qm::testing::TempDir dir_;
};

TEST_F(WorkshopJourney, TwoBenchesAtOnceAndTheReportOfAUnitSeenOnBoth) {
  TermSession a(bench(dir_.file("a.sqlite"), testing::PgServer::kBenchA, "bench A"));
  TermSession b(bench(dir_.file("b.sqlite"), testing::PgServer::kBenchB, "bench B"));
  for (TermSession* t : {&a, &b}) {
    ASSERT_TRUE(log_on(*t, kIdentityB, true));
    t->enter("0");
    ASSERT_TRUE(wait_main_menu(*t)) << t->dump();
  }
  ASSERT_NO_FATAL_FAILURE(reference_oscillator(a));
  ASSERT_NO_FATAL_FAILURE(reference_oscillator(b));
  end_program(a);
  end_program(b);
  expect_each_once(2, 2);
  EXPECT_EQ(on_server("SELECT count(DISTINCT bench) FROM qm4620.jobs"), 2);

  const std::string reader = "--records=" + uri(testing::PgServer::kReader);
  const Ran all = run({kRecordsBinary, reader, "export", "--format=json"});
  ASSERT_EQ(all.status, 0) << all.err;
  const Ran one = run({kRecordsBinary, reader, "--bench=bench B", "export", "--format=json"});
  ASSERT_EQ(one.status, 0) << one.err;
  const auto jobs_in = [](const std::string& json) {
    int n = 0;
    for (std::size_t at = json.find("\"identity_bytes\":"); at != std::string::npos;
         at = json.find("\"identity_bytes\":", at + 1)) {
      ++n;
    }
    return n;
  };
  EXPECT_EQ(jobs_in(all.out), 2) << all.out;
  EXPECT_EQ(jobs_in(one.out), 1) << one.out;
  // list, counted on the server: a line per job under the heading, with the same filters.
  const struct {
    std::vector<std::string> filter;
    long lines;
  } lists[] = {
      {{}, 3},
      {{"--bench=bench A"}, 2},
      {{"--unit=U-1", "--since=2020-01-01"}, 3},
      {{"--unit=U-2"}, 1},
      {{"--identity=RV2.4"}, 3},
  };
  for (const auto& l : lists) {
    std::vector<std::string> argv{kRecordsBinary, reader, "list"};
    argv.insert(argv.end(), l.filter.begin(), l.filter.end());
    const Ran list = run(argv);
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '\n'), l.lines) << list.out;
    EXPECT_EQ(list.out.rfind("JOB", 0), 0u) << list.out;
  }

  // The unit comes to bench A again: its report sets bench B's job beside today's.
  TermSession again(bench(dir_.file("a.sqlite"), testing::PgServer::kBenchA, "bench A"));
  ASSERT_TRUE(log_on(again, kIdentityB, true));
  again.enter("0");
  ASSERT_TRUE(wait_main_menu(again)) << again.dump();
  end_program(again);
  const long long today = on_server("SELECT max(id) FROM qm4620.jobs");
  const long long on_b = on_server("SELECT id FROM qm4620.jobs WHERE bench = 'bench B'");
  const Ran report = run({kRecordsBinary, reader, "report", std::to_string(today)});
  ASSERT_EQ(report.status, 0) << report.err;
  EXPECT_NE(report.out.find("job " + std::to_string(on_b) + " of "), std::string::npos)
      << report.out;
  const Ran missing = run({kRecordsBinary, reader, "show", "999999"});
  EXPECT_EQ(missing.status, 1) << missing.err;
}

TEST_F(WorkshopJourney, TheServerStoppedInTheMiddleOfARunLosesNothing) {
  TermSession t(bench(dir_.file("a.sqlite"), testing::PgServer::kBenchA, "bench A"));
  ASSERT_TRUE(log_on(t, kIdentityB, true));
  t.enter("0");
  ASSERT_TRUE(wait_main_menu(t)) << t.dump();
  ASSERT_NO_FATAL_FAILURE(reference_oscillator(t));
  ASSERT_TRUE(server_->stop());
  ASSERT_NO_FATAL_FAILURE(reference_oscillator(t));
  ASSERT_TRUE(server_->start());
  ASSERT_NO_FATAL_FAILURE(reference_oscillator(t));
  end_program(t);
  expect_each_once(1, 3);
  const Ran push = run({kRecordsBinary, "push", "--records=" + dir_.file("a.sqlite"),
                        "--to=" + uri(testing::PgServer::kBenchA)});
  EXPECT_EQ(push.status, 0) << push.err;
  EXPECT_NE(push.out.find("0 jobs and 0 entries sent"), std::string::npos) << push.out;
}

TEST_F(WorkshopJourney, AKillBeforeTheServersCommitThenANewRunSendsItOnce) {
  const std::string file = dir_.file("a.sqlite");
  ASSERT_TRUE(server_->stop());
  {
    // The server away at the start: the run goes on, keeping everything in the file.
    TermSession t(bench(file, testing::PgServer::kBenchA, "bench A"));
    ASSERT_TRUE(log_on(t, kIdentityB, true));
    t.enter("0");
    ASSERT_TRUE(wait_main_menu(t)) << t.dump();
    ASSERT_NO_FATAL_FAILURE(reference_oscillator(t));
    ASSERT_EQ(::kill(t.pid(), SIGKILL), 0);
    ASSERT_TRUE(t.wait_exit());
  }
  ASSERT_TRUE(server_->start());
  expect_each_once(0, 0);
  TermSession t(bench(file, testing::PgServer::kBenchA, "bench A"));
  ASSERT_TRUE(log_on(t, kIdentityB, true));
  t.enter("0");
  end_program(t);
  expect_each_once(2, 1);
}

TEST_F(WorkshopJourney, AServerAwayToTheEndIsToldWithWhatWaits) {
  ASSERT_TRUE(server_->stop());
  TermSession t(bench(dir_.file("a.sqlite"), testing::PgServer::kBenchA, "bench A"));
  ASSERT_TRUE(log_on(t, kIdentityB, true));
  t.enter("0");
  end_program(t);
  // Once the terminal is given back, standard error (the terminal) says it, in lines of 80 (the
  // blank that ends a row is not told from none: blanks are left out of the comparison).
  const auto squeezed = [](std::string text) {
    std::erase(text, ' ');
    return text;
  };
  const std::string said =
      squeezed("0 entries and 1 job wait in " + dir_.file("a.sqlite") +
               "; they go out with the next run, or with qm4620-records push (");
  EXPECT_TRUE(t.wait_until([&](const TermSession& s) {
    std::string all;
    for (int r = 1; r <= kRows; ++r) all += s.row(r);
    return squeezed(all).find(said) != std::string::npos;
  })) << t.dump();
  ASSERT_TRUE(server_->start());
  const Ran push = run({kRecordsBinary, "push", "--records=" + dir_.file("a.sqlite"),
                        "--to=" + uri(testing::PgServer::kBenchA)});
  EXPECT_EQ(push.status, 0) << push.err;
  EXPECT_NE(push.out.find("1 job and 0 entries sent"), std::string::npos) << push.out;
  expect_each_once(1, 0);
}

TEST_F(WorkshopJourney, ALoginRefusedOrASchemaUnknownEndsTheRunBeforeTheTerminal) {
  const std::string file = dir_.file("a.sqlite");
  const std::string later = database_ + "_later";
  server_->psql_superuser("CREATE DATABASE " + later + " OWNER " + testing::PgServer::kAdmin);
  ASSERT_EQ(
      run({kRecordsBinary, "init", "--records=" + server_->uri(later, "workshop_admin")}).status,
      0);
  on_server("SELECT 1");
  {
    records::PgConnection::Failure failure;
    std::string error;
    auto admin = records::PgConnection::connect(server_->uri(later, testing::PgServer::kAdmin),
                                                failure, error);
    ASSERT_TRUE(admin) << error;
    ASSERT_TRUE(admin->exec("UPDATE qm4620.workshop SET schema_version = 2", error)) << error;
  }
  const struct {
    std::string workshop;
    const char* says;
  } cases[] = {
      {uri(testing::PgServer::kStranger), "password"},
      {uri(testing::PgServer::kBenchA) + "&password=secret", "~/.pgpass"},
      {server_->uri(later, testing::PgServer::kBenchA), "later version (2"},
      {server_->uri(database_ + "_none", testing::PgServer::kBenchA), "does not exist"},
  };
  for (const auto& c : cases) {
    const Ran r = run({QM_BINARY, "--sim", "--records=" + file, "--workshop=" + c.workshop, "1"});
    EXPECT_EQ(r.status, 2) << c.workshop;
    EXPECT_TRUE(r.out.empty()) << "nothing on the terminal: " << r.out;
    EXPECT_EQ(r.err.rfind("qm4620: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("secret"), std::string::npos) << r.err;
    // qm4620-records says the same of the same server.
    for (const std::vector<std::string>& argv :
         {std::vector<std::string>{kRecordsBinary, "--records=" + c.workshop, "list"},
          {kRecordsBinary, "push", "--records=" + file, "--to=" + c.workshop}}) {
      const Ran records = run(argv);
      EXPECT_EQ(records.status, 2) << argv[1];
      EXPECT_NE(records.err.find(c.says), std::string::npos) << records.err;
      EXPECT_EQ(records.err.find("secret"), std::string::npos) << records.err;
    }
  }
}

TEST_F(WorkshopJourney, TextFullOfQuotesArrivesWhole) {
  const std::string awkward = "O'Brien \"x\"; \\ '); DROP TABLE jobs; --";
  const std::string file = dir_.file("a.sqlite");
  std::vector<std::string> argv = bench(file, testing::PgServer::kBenchA, "b'\"; \\", awkward);
  argv.insert(argv.end() - 1, "--operator=" + awkward);
  TermSession t(argv);
  ASSERT_TRUE(log_on(t, kIdentityB, true));
  t.enter("0");
  ASSERT_TRUE(wait_main_menu(t)) << t.dump();
  end_program(t);
  const Ran local = run({kRecordsBinary, "--records=" + file, "export", "--format=json"});
  const Ran server = run({kRecordsBinary, "--records=" + uri(testing::PgServer::kReader),
                          "--bench=b'\"; \\", "export", "--format=json"});
  ASSERT_EQ(local.status, 0) << local.err;
  ASSERT_EQ(server.status, 0) << server.err;
  // The same job, its number aside (the server numbers the workshop's jobs its own way).
  const auto without_id = [](const std::string& json) {
    return std::regex_replace(json, std::regex("\"id\":[0-9]+"), "\"id\":N");
  };
  EXPECT_EQ(without_id(server.out), without_id(local.out));
  EXPECT_NE(local.out.find("DROP TABLE"), std::string::npos) << local.out;
  expect_each_once(1, 0);
}

}  // namespace
}  // namespace qm::e2e
