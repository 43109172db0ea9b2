// Figures of the service record: the IF alignment's live level loop with the record kept against
// the loop without it, side by side in one run on the real clock and the in-process line of
// qm4620 --sim; and qm4620-records list and report on a records file of 10,000 jobs.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "align/if_system.h"
#include "benchmarks/bench_support.h"
#include "link/serial_line.h"
#include "records/database.h"
#include "records/recorder.h"
#include "shell/clock.h"
#include "shell/console.h"
#include "shell/program.h"
#include "sim/firmware.h"
#include "sim/sim_port.h"
#include "tests/sim_program.h"

namespace {

using qm::bench::figure;
using qm::bench::median;
using qm::bench::plain_figure;

constexpr int kRounds = 5;            // each: one run without the record, one with it
constexpr int kReadingsPerRun = 150;  // some 2.5 s of line
constexpr int kJobs = 10'000;
constexpr int kTimedRuns = 5;

// One run of the IF alignment's live level loop, ENTER after the set number of readings; with
// the record, its entry is written to the file when the procedure ends. The readings per second.
double live_loop_rate(qm::records::Recorder* recorder) {
  qm::shell::SteadyClock clock;
  qm::sim::Receiver receiver;
  qm::bench::CountingTerminal counting(clock, kReadingsPerRun);
  qm::testing::SimProgram sim(clock, counting, receiver);
  sim.p.results.attach(recorder);
  sim.p.results.job_begins({"QM-4620RV2.4 B", "34363230523234", true, 1});
  sim.line.open(1);
  qm::align::if_system_alignment(sim.p);
  sim.line.close();
  if (sim.p.state.completion != qm::kTrue) qm::bench::die("the IF alignment did not end by ENTER");
  return kReadingsPerRun / (counting.end_s - counting.first_s);
}

// 10,000 jobs of 50 units, each with the procedures of a service and their results, in one
// transaction (the program itself writes one per entry).
void generate(qm::records::Database& db) {
  using qm::records::Statement;
  std::string error;
  if (!db.exec("BEGIN", error)) qm::bench::die(error);
  Statement job(db,
                "INSERT INTO jobs (started, identity, identity_bytes, extended_memory, unit, "
                "operator, device, virtual, program_version) VALUES (?1, 'QM-4620RV2.4 B', "
                "'34363230523234', 1, ?2, 'kim', '/dev/ttyUSB0', 0, '3.1.0')");
  Statement procedure(db,
                      "INSERT INTO procedures (job_id, title, started, ended, outcome) VALUES "
                      "(?1, ?2, ?3, ?3, ?4)");
  Statement result(db,
                   "INSERT INTO results (procedure_id, position, name, value) VALUES (?1, ?2, ?3, "
                   "?4)");
  const struct {
    const char* title;
    std::vector<std::pair<const char*, const char*>> results;
  } service[] = {
      {"ALIGN IF SYSTEM", {{"peak_reading", "121"}, {"last_reading", "119"}}},
      {"CALIBRATE S-METER",
       {{"table_before", "[60,10,10,10,10,15,30,20,24,4]"},
        {"point_readings", "[65,75,85,95,105,120,150,170]"},
        {"table_after", "[64,10,10,10,10,15,30,20,20,6]"},
        {"saved", "true"}}},
      {"CHECK ATTENUATOR AND PRE-AMPLIFIER",
       {{"reference_dbm", "-40"},
        {"steps",
         R"([{"label":"Preamplifier Gain","db":12},{"label":"1st step attenuator","db":-20},)"
         R"({"label":"2nd step attenuator","db":-40},{"label":"3rd step attenuator","db":-60},)"
         R"({"label":"4th step attenuator","db":-79}])"}}},
      {"CHECK RF FILTERS",
       {{"reference_dbm", "-40"},
        {"filters",
         R"([{"label":"High frequency level change","db":-44},{"label":"Low frequency level )"
         R"(change","db":-50},{"label":"High-pass filter level change","db":-30},)"
         R"({"label":"Low-pass filter level change","db":-35}])"},
        {"filter_byte_written", "80"}}},
      {"ADJUST MIXER BIAS",
       {{"imd3_dbm", "-50"}, {"imd2_dbm", "-60"}, {"ip3_dbm", "25"}, {"ip2_dbm", "60"}}},
  };
  for (int i = 0; i < kJobs; ++i) {
    char started[32];
    std::snprintf(started, sizeof started, "2026-%02d-%02dT%02d:%02d:00Z", 1 + i / 1000 % 12,
                  1 + i / 40 % 28, 8 + i % 10, i % 60);
    job.reset();
    job.bind(1, started).bind(2, "U-" + std::to_string(i % 50));
    job.step();
    const long long job_id = db.last_insert_id();
    for (const auto& s : service) {
      procedure.reset();
      procedure.bind(1, job_id)
          .bind(2, s.title)
          .bind(3, started)
          .bind(4, i % 7 ? "completed" : "failed");
      procedure.step();
      const long long procedure_id = db.last_insert_id();
      long long position = 0;
      for (const auto& [name, value] : s.results) {
        result.reset();
        result.bind(1, procedure_id).bind(2, position++).bind(3, name).bind(4, value);
        result.step();
        if (!result.done()) qm::bench::die(db.last_error());
      }
    }
  }
  if (!db.exec("COMMIT", error)) qm::bench::die(error);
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
  bool all_met = true;
  char folder[] = "/tmp/qm-records-bench-XXXXXX";
  if (!mkdtemp(folder)) qm::bench::die("mkdtemp");
  const std::string dir = folder;

  // 1. The live level loop with and without the record, run after run.
  {
    std::string error;
    auto db = qm::records::Database::open(dir + "/loop.sqlite",
                                          qm::records::Database::Mode::kReadWrite, error);
    if (!db) qm::bench::die(error);
    qm::records::RunInfo run;
    run.program_version = "bench";
    run.operator_name = "bench";
    run.devices = {"virtual receiver", "virtual receiver"};
    qm::records::Recorder recorder(*db, run);
    std::vector<double> off, on;
    for (int i = 0; i < kRounds; ++i) {
      off.push_back(live_loop_rate(nullptr));
      on.push_back(live_loop_rate(&recorder));
    }
    if (recorder.failed_writes() > 0) qm::bench::die(recorder.first_failure());
    const double rate_off = median(off), rate_on = median(on);
    const double line_limit = 1.0 / (2 * qm::sim::kByteTime_s);
    std::printf("IF alignment's live level loop: %d rounds of %d readings, median of each\n",
                kRounds, kReadingsPerRun);
    figure("level readings, record off", rate_off, line_limit, "1/s",
           100.0 * rate_off / line_limit);
    all_met &= figure("level readings, record on", rate_on, rate_off, "1/s",
                      100.0 * rate_on / rate_off, ">= 99.5 % off", rate_on >= 0.995 * rate_off);
  }

  // 2. qm4620-records on 10,000 jobs.
  {
    const std::string file = dir + "/jobs.sqlite";
    std::string error;
    {
      auto db = qm::records::Database::open(file, qm::records::Database::Mode::kReadWrite, error);
      if (!db) qm::bench::die(error);
      const double t0 = qm::bench::now_s();
      generate(*db);
      std::printf("records file of %d jobs (%d procedures) written in %.2f s, %.1f MiB\n", kJobs,
                  kJobs * 5, qm::bench::now_s() - t0,
                  static_cast<double>(std::filesystem::file_size(file)) / (1 << 20));
    }
    std::vector<double> list, report;
    for (int i = 0; i < kTimedRuns; ++i) {
      list.push_back(run_s({QM_RECORDS_BINARY, "--records=" + file, "list"}));
      // The last job: its unit has 199 earlier ones, the last of them beside it.
      report.push_back(run_s({QM_RECORDS_BINARY, "--records=" + file, "report",
                              std::to_string(kJobs), "-o", dir + "/report.html"}));
    }
    all_met &= plain_figure("qm4620-records list, 10,000 jobs", median(list), "s", "< 0.2 s",
                            median(list) < 0.2);
    all_met &= plain_figure("qm4620-records report, 10,000 jobs", median(report), "s", "< 1 s",
                            median(report) < 1.0);
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return all_met ? 0 : 1;
}
