// A bench's file sent to the workshop's server: every job and entry reaches it once, whether two
// benches send at once, the server goes away and comes back, or the file's note of what was sent
// is lost between the server's commit and its own.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pg_server.h"
#include "records/database.h"
#include "records/pg_connection.h"
#include "records/pg_schema.h"
#include "records/pg_sender.h"
#include "records/recorder.h"
#include "temp_dir.h"

namespace qm::records {
namespace {

// An identity that would break any SQL built by pasting text together.
constexpr const char* kAwkward = "QM-4620 'x'; \"DROP TABLE jobs;\" -- \\ end";

// A bench's own records file and the Recorder that writes it, as qm4620 has them.
struct BenchFile {
  explicit BenchFile(const std::string& name) {
    std::string error;
    db = Database::open(dir.file("records.sqlite"), Database::Mode::kReadWrite, error);
    EXPECT_TRUE(db) << error;
    RunInfo run;
    run.program_version = "3.1.0";
    run.operator_name = "kim";
    run.unit = "U-1001";
    run.devices = {"/dev/ttyS0", "/dev/ttyS1"};
    run.bench = name;
    recorder = std::make_unique<Recorder>(*db, run);
  }
  // A job with an entry that holds a result and a figure measured as found and as left.
  void job_with_entry(const std::string& identity, double ip3_dbm) {
    recorder->job_begins({identity, "51", true, 1});
    recorder->procedure_begins("ADJUST MIXER BIAS");
    shell::ProcedureResults e;
    e.title = "ADJUST MIXER BIAS";
    e.values = {{"ip3_dbm", shell::ResultValue::number(static_cast<long long>(ip3_dbm))}};
    e.figures = {{"ip3_dbm", "dBm", shell::Reading{ip3_dbm - 3.25, "virtual bench"},
                  shell::Reading{ip3_dbm, "virtual bench"}, shell::Limit{10.0, {}, "screen"}}};
    recorder->procedure_ends(e);
    // Committed to the bench's file, as the sender finds it.
    ASSERT_TRUE(recorder->settle(10));
  }
  std::string path() const { return dir.file("records.sqlite"); }

  testing::TempDir dir;
  std::unique_ptr<Database> db;
  std::unique_ptr<Recorder> recorder;
};

class PgSending : public testing::PgTest {
 protected:
  void SetUp() override {
    testing::PgTest::SetUp();
    if (IsSkipped()) return;
    admin_ = login(testing::PgServer::kAdmin);
    std::string error;
    ASSERT_TRUE(admin_ && init_server(*admin_, error)) << error;
  }
  std::unique_ptr<PgConnection> login(const char* role) {
    PgConnection::Failure failure;
    std::string error;
    auto c = PgConnection::connect(uri(role), failure, error);
    EXPECT_TRUE(c) << error;
    return c;
  }
  // One number the server answers, read as its owner.
  long long on_server(const std::string& sql) {
    const PgResult r = admin_->query(sql);
    EXPECT_TRUE(r.ok() && r.rows() == 1) << sql << ": " << r.error();
    return r.ok() && r.rows() == 1 ? std::stoll(r.text(0, 0)) : -1;
  }
  // Each row on the server once: as many rows as uuids, for jobs and entries.
  void expect_each_once(long long jobs, long long entries) {
    EXPECT_EQ(on_server("SELECT count(*) FROM qm4620.jobs"), jobs);
    EXPECT_EQ(on_server("SELECT count(DISTINCT uuid) FROM qm4620.jobs"), jobs);
    EXPECT_EQ(on_server("SELECT count(*) FROM qm4620.procedures"), entries);
    EXPECT_EQ(on_server("SELECT count(DISTINCT uuid) FROM qm4620.procedures"), entries);
    EXPECT_EQ(on_server("SELECT count(*) FROM qm4620.results"), entries);
    EXPECT_EQ(on_server("SELECT count(*) FROM qm4620.figures"), entries);
  }
  WorkshopSender::Settings settings(const BenchFile& bench, const char* role) {
    return {bench.path(), uri(role), 0.05, 0.2, {}};
  }

  std::unique_ptr<PgConnection> admin_;
};

TEST_F(PgSending, TwoBenchesSendingAtOnceEachEntryOnce) {
  BenchFile a("bench A"), b("bench B");
  // Some jobs were in the files before the workshop had a server.
  for (int i = 0; i < 3; ++i) {
    a.job_with_entry(kAwkward, 20 + i);
    b.job_with_entry("QM-4620 B", 30 + i);
  }
  WorkshopSender send_a, send_b;
  std::string error;
  ASSERT_TRUE(send_a.start(settings(a, testing::PgServer::kBenchA), nullptr, {}, error)) << error;
  ASSERT_TRUE(send_b.start(settings(b, testing::PgServer::kBenchB), nullptr, {}, error)) << error;
  for (int i = 0; i < 20; ++i) {
    a.job_with_entry(kAwkward, 40 + i);
    send_a.wake();
    b.job_with_entry("QM-4620 B", 60 + i);
    send_b.wake();
  }
  const auto sa = send_a.stop(), sb = send_b.stop();
  EXPECT_EQ(sa.sent.jobs, 23);
  EXPECT_EQ(sa.sent.entries, 23);
  EXPECT_EQ(sb.sent.entries, 23);
  EXPECT_EQ(sa.waiting.jobs + sa.waiting.entries + sb.waiting.jobs + sb.waiting.entries, 0);
  EXPECT_TRUE(sa.failure.empty()) << sa.failure;
  expect_each_once(46, 46);

  // Text and figures arrive as they were written: the identity whole, the figure to its last bit.
  const PgResult r = admin_->query(
      "SELECT DISTINCT j.identity, j.bench FROM qm4620.jobs j WHERE j.bench = 'bench A'");
  ASSERT_TRUE(r.ok() && r.rows() == 1) << r.error();
  EXPECT_EQ(r.text(0, 0), kAwkward);
  EXPECT_EQ(on_server("SELECT count(*) FROM qm4620.figures WHERE found_value = left_value - 3.25 "
                      "AND low = 10 AND high IS NULL AND verdict = 'pass'"),
            46);
}

TEST_F(PgSending, AServerAwayLosesNothingAndSendsNothingTwice) {
  BenchFile a("bench A");
  WorkshopSender sender;
  std::string error;
  ASSERT_TRUE(sender.start(settings(a, testing::PgServer::kBenchA), nullptr, {}, error)) << error;
  a.job_with_entry("QM-4620", 20);
  sender.wake();
  ASSERT_TRUE(server_->stop());
  for (int i = 0; i < 5; ++i) {
    a.job_with_entry("QM-4620", 21 + i);
    sender.wake();
  }
  ASSERT_TRUE(server_->start());
  admin_ = login(testing::PgServer::kAdmin);
  ASSERT_TRUE(admin_);
  const auto s = sender.stop();
  EXPECT_EQ(s.waiting.jobs + s.waiting.entries, 0) << s.failure;
  expect_each_once(6, 6);

  // With the server away at the end, what waits is counted, and goes out with the next pass.
  WorkshopSender later;
  ASSERT_TRUE(later.start(settings(a, testing::PgServer::kBenchA), nullptr, {}, error)) << error;
  ASSERT_TRUE(server_->stop());
  a.job_with_entry("QM-4620", 30);
  a.job_with_entry("QM-4620", 31);
  const auto away = later.stop();
  EXPECT_EQ(away.waiting.jobs, 2);
  EXPECT_EQ(away.waiting.entries, 2);
  EXPECT_FALSE(away.failure.empty());
  ASSERT_TRUE(server_->start());
  admin_ = login(testing::PgServer::kAdmin);
  auto bench = login(testing::PgServer::kBenchA);
  ASSERT_TRUE(admin_ && bench);
  const auto state = check_server(*bench, error);
  ASSERT_TRUE(state) << error;
  SendTally sent;
  ASSERT_TRUE(send_pending(*a.db, *bench, state->workshop_id, sent, error)) << error;
  EXPECT_EQ(sent.jobs, 2);
  EXPECT_EQ(sent.entries, 2);
  expect_each_once(8, 8);
}

TEST_F(PgSending, ANoteLostBetweenTheTwoCommitsSendsNothingTwice) {
  BenchFile a("bench A");
  for (int i = 0; i < 4; ++i) a.job_with_entry("QM-4620", 20 + i);
  auto bench = login(testing::PgServer::kBenchA);
  ASSERT_TRUE(bench);
  std::string error;
  const auto state = check_server(*bench, error);
  ASSERT_TRUE(state) << error;
  SendTally sent;
  ASSERT_TRUE(send_pending(*a.db, *bench, state->workshop_id, sent, error)) << error;
  EXPECT_EQ(sent.jobs, 4);
  // A kill after the server's commit and before the file's: the file has no note of it.
  ASSERT_TRUE(a.db->exec("DELETE FROM workshop_sent", error)) << error;
  SendTally waiting;
  ASSERT_TRUE(count_pending(*a.db, state->workshop_id, waiting, error)) << error;
  EXPECT_EQ(waiting.entries, 4);
  SendTally again;
  ASSERT_TRUE(send_pending(*a.db, *bench, state->workshop_id, again, error)) << error;
  expect_each_once(4, 4);
  ASSERT_TRUE(count_pending(*a.db, state->workshop_id, waiting, error)) << error;
  EXPECT_EQ(waiting.jobs + waiting.entries, 0);
}

}  // namespace
}  // namespace qm::records
