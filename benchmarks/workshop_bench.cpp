// Figures of the workshop's server, on a PostgreSQL server of the benchmark's own (the tests'
// temporary cluster on a Unix socket): the IF alignment's live level loop while the sender's
// thread is busy sending a backlog of 10,000 jobs, against the loop with the records file alone;
// qm4620-records push of 10,000 jobs; and qm4620-records list of 100,000 jobs on the server.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "align/if_system.h"
#include "benchmarks/bench_support.h"
#include "benchmarks/if_live_loop.h"
#include "records/database.h"
#include "records/pg_connection.h"
#include "records/pg_schema.h"
#include "records/pg_sender.h"
#include "records/recorder.h"
#include "records/uuid.h"
#include "shell/clock.h"
#include "shell/program.h"
#include "sim/firmware.h"
#include "tests/pg_server.h"
#include "tests/sim_program.h"
#include "tests/temp_dir.h"

namespace {

using qm::bench::figure;
using qm::bench::median;
using qm::bench::plain_figure;

constexpr int kRounds = 5;            // each: one run with the file alone, one while sending
constexpr int kReadingsPerRun = 150;  // some 2.5 s of line
constexpr int kPushedJobs = 10'000;
constexpr int kListedJobs = 100'000;
constexpr int kTimedRuns = 5;

// Hands each entry to the records file's sink, then wakes the sender, as qm4620's part does.
class SendingSink final : public qm::shell::ResultsSink {
 public:
  SendingSink(qm::shell::ResultsSink& inner, qm::records::WorkshopSender& sender)
      : inner_(inner), sender_(sender) {}
  void job_begins(const qm::shell::JobStart& job) noexcept override {
    inner_.job_begins(job);
    sender_.wake();
  }
  void procedure_begins(std::string_view title) noexcept override {
    inner_.procedure_begins(title);
  }
  void procedure_ends(const qm::shell::ProcedureResults& entry) noexcept override {
    inner_.procedure_ends(entry);
    sender_.wake();
  }

 private:
  qm::shell::ResultsSink& inner_;
  qm::records::WorkshopSender& sender_;
};

double live_loop_rate(qm::shell::ResultsSink& sink) {
  return qm::bench::if_live_loop_rate(&sink, kReadingsPerRun);
}

// A bench's file of `jobs` jobs, each with five entries, their results and a figure each, in one
// transaction.
void generate(qm::records::Database& db, int jobs) {
  using qm::records::Statement;
  std::string error;
  if (!db.exec("BEGIN", error)) qm::bench::die(error);
  Statement job(db,
                "INSERT INTO jobs (uuid, bench, started, identity, identity_bytes, "
                "extended_memory, unit, operator, device, virtual, program_version) VALUES (?1, "
                "'bench 1', ?2, 'QM-4620RV2.4 B', '34363230523234', 1, ?3, 'kim', '/dev/ttyUSB0', "
                "0, '3.1.0')");
  Statement procedure(db,
                      "INSERT INTO procedures (job_id, uuid, title, started, ended, outcome, "
                      "verdict) VALUES (?1, ?2, ?3, ?4, ?4, 'completed', 'pass')");
  Statement result(db,
                   "INSERT INTO results (procedure_id, position, name, value) VALUES (?1, 0, "
                   "'peak_reading', '121')");
  Statement fig(db,
                "INSERT INTO figures (procedure_id, position, name, unit, found_value, found_by, "
                "left_value, left_by, low, limit_origin, verdict) VALUES (?1, 0, 'ip3_dbm', "
                "'dBm', 21.5, 'virtual bench', 25.25, 'virtual bench', 10, 'screen', 'pass')");
  const char* titles[] = {"ALIGN IF SYSTEM", "CALIBRATE S-METER",
                          "CHECK ATTENUATOR AND PRE-AMPLIFIER", "CHECK RF FILTERS",
                          "ADJUST MIXER BIAS"};
  for (int i = 0; i < jobs; ++i) {
    char started[32];
    std::snprintf(started, sizeof started, "2026-%02d-%02dT%02d:%02d:00Z", 1 + i / 1000 % 12,
                  1 + i / 40 % 28, 8 + i % 10, i % 60);
    job.reset();
    job.bind(1, qm::records::new_uuid()).bind(2, started).bind(3, "U-" + std::to_string(i % 50));
    job.step();
    if (!job.done()) qm::bench::die(db.last_error());
    const long long job_id = db.last_insert_id();
    for (const char* title : titles) {
      procedure.reset();
      procedure.bind(1, job_id).bind(2, qm::records::new_uuid()).bind(3, title).bind(4, started);
      procedure.step();
      if (!procedure.done()) qm::bench::die(db.last_error());
      const long long id = db.last_insert_id();
      for (Statement* s : {&result, &fig}) {
        s->reset();
        s->bind(1, id);
        s->step();
        if (!s->done()) qm::bench::die(db.last_error());
      }
    }
  }
  if (!db.exec("COMMIT", error)) qm::bench::die(error);
}

std::unique_ptr<qm::records::PgConnection> login(const std::string& uri) {
  qm::records::PgConnection::Failure failure;
  std::string error;
  auto c = qm::records::PgConnection::connect(uri, failure, error);
  if (!c) qm::bench::die(error);
  return c;
}

// The wall time of one run of a program, its output thrown away; it must succeed.
double run_s(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::fflush(stdout);
  const double t0 = qm::bench::now_s();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd < 0 || dup2(null_fd, STDOUT_FILENO) < 0) _exit(126);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const double t = qm::bench::now_s() - t0;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) qm::bench::die(argv[1] + " failed");
  return t;
}

}  // namespace

int main() {
  using qm::testing::PgServer;
  std::string skip;
  PgServer* server = PgServer::shared(skip);
  if (!server) {
    std::printf("workshop benchmarks skipped: %s\n", skip.c_str());
    return 0;
  }
  bool all_met = true;
  qm::testing::TempDir dir;
  const std::string db_name = server->new_database();
  std::string error;
  if (!qm::records::init_server(*login(server->uri(db_name, PgServer::kAdmin)), error)) {
    qm::bench::die(error);
  }
  const std::string bench_uri = server->uri(db_name, PgServer::kBenchA);
  const std::string file = dir.file("bench.sqlite");
  {
    auto db = qm::records::Database::open(file, qm::records::Database::Mode::kReadWrite, error);
    if (!db) qm::bench::die(error);
    generate(*db, kPushedJobs);
  }

  // 1. The live level loop with the file alone, and while the sender sends the file's 10,000
  // jobs (their notes cleared before each run, so the server gets them all again and keeps each
  // once).
  {
    auto db = qm::records::Database::open(file, qm::records::Database::Mode::kReadWrite, error);
    if (!db) qm::bench::die(error);
    qm::records::RunInfo run;
    run.program_version = "bench";
    run.operator_name = "bench";
    run.bench = "bench 1";
    run.devices = {"virtual receiver", "virtual receiver"};
    qm::records::Recorder recorder(*db, run);
    std::vector<double> alone, sending;
    long long sent = 0;
    for (int i = 0; i < kRounds; ++i) {
      alone.push_back(live_loop_rate(recorder));
      if (!db->exec("DROP TABLE IF EXISTS workshop_sent", error)) qm::bench::die(error);
      qm::records::WorkshopSender sender;
      if (!sender.start({file, bench_uri, 0.1, 1.0, {}}, nullptr, {}, error)) {
        qm::bench::die(error);
      }
      SendingSink sink(recorder, sender);
      sending.push_back(live_loop_rate(sink));
      const auto summary = sender.stop();
      if (!summary.failure.empty()) qm::bench::die(summary.failure);
      sent += summary.sent.jobs;
    }
    const double rate_alone = median(alone), rate_sending = median(sending);
    std::printf(
        "IF alignment's live level loop: %d rounds of %d readings, median of each; "
        "%lld jobs sent meanwhile\n",
        kRounds, kReadingsPerRun, sent);
    figure("level readings, records file alone", rate_alone, 1.0 / (2 * qm::sim::kByteTime_s),
           "1/s", 100.0 * rate_alone * 2 * qm::sim::kByteTime_s);
    all_met &=
        figure("level readings, sending to the server", rate_sending, rate_alone, "1/s",
               100.0 * rate_sending / rate_alone, ">= 99.5 %", rate_sending >= 0.995 * rate_alone);
  }

  // 2. qm4620-records push of 10,000 jobs (50,000 entries) to an empty server.
  {
    long long jobs_in_file = 0;
    {
      auto db = qm::records::Database::open(file, qm::records::Database::Mode::kReadOnly, error);
      qm::records::Statement count(*db, "SELECT count(*) FROM jobs");
      if (!db || !count.step()) qm::bench::die("cannot count the file's jobs");
      jobs_in_file = count.number(0);
    }
    std::vector<double> push;
    for (int i = 0; i < 3; ++i) {
      const std::string fresh = server->new_database();
      if (!qm::records::init_server(*login(server->uri(fresh, PgServer::kAdmin)), error)) {
        qm::bench::die(error);
      }
      push.push_back(run_s({QM_RECORDS_BINARY, "push", "--records=" + file,
                            "--to=" + server->uri(fresh, PgServer::kBenchA)}));
      const qm::records::PgResult n = login(server->uri(fresh, PgServer::kAdmin))
                                          ->query(
                                              "SELECT (SELECT count(*) FROM qm4620.jobs), "
                                              "(SELECT count(*) FROM qm4620.figures)");
      // The file's jobs: the 10,000 and those the live loop's runs began.
      if (!n.ok() || n.text(0, 0) != std::to_string(jobs_in_file) ||
          n.text(0, 1) != std::to_string(5 * kPushedJobs)) {
        qm::bench::die("push left the server without every job and figure: " + n.text(0, 0) + " " +
                       n.text(0, 1) + " " + n.error());
      }
    }
    all_met &= plain_figure("qm4620-records push, 10,000 jobs", median(push), "s", "< 10 s",
                            median(push) < 10.0);
  }

  // 3. qm4620-records list of 100,000 jobs of every bench on the server, each with five entries.
  {
    const std::string big = server->new_database();
    auto admin = login(server->uri(big, PgServer::kAdmin));
    if (!qm::records::init_server(*admin, error)) qm::bench::die(error);
    const std::string fill =
        "INSERT INTO qm4620.jobs (uuid, bench, started, identity, identity_bytes, "
        "extended_memory, unit, operator, device, virtual, program_version) SELECT "
        "gen_random_uuid(), 'bench ' || (i % 8), to_char(timestamp '2026-01-01' + i * interval "
        "'5 minutes', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"'), 'QM-4620RV2.4 B', '34363230523234', "
        "true, 'U-' || (i % 500), 'kim', '/dev/ttyUSB0', false, '3.1.0' FROM generate_series(1, " +
        std::to_string(kListedJobs) +
        ") i; INSERT INTO qm4620.procedures (uuid, job_uuid, title, started, ended, outcome, "
        "verdict) SELECT gen_random_uuid(), j.uuid, t, j.started, j.started, 'completed', "
        "'pass' FROM qm4620.jobs j, unnest(ARRAY['ALIGN IF SYSTEM', 'CALIBRATE S-METER', 'CHECK "
        "RF FILTERS', 'ADJUST MIXER BIAS', 'ADJUST NOTCH FILTER']) t; ANALYZE";
    if (!admin->exec(fill, error)) qm::bench::die(error);
    std::vector<double> list;
    for (int i = 0; i < kTimedRuns; ++i) {
      list.push_back(
          run_s({QM_RECORDS_BINARY, "--records=" + server->uri(big, PgServer::kReader), "list"}));
    }
    all_met &= plain_figure("qm4620-records list, 100,000 jobs on the server", median(list), "s",
                            "< 0.5 s", median(list) < 0.5);
  }
  return all_met ? 0 : 1;
}
