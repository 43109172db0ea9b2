// Figures of the service record: the IF alignment's live level loop with the record kept against
// the loop without it, side by side in one run on the real clock and the in-process line of
// qm4620 --sim; and qm4620-records (Google Benchmark) on records files of 10,000 and 100,000 jobs
// (and 1,000,000 with QM_RECORDS_BENCH_MILLION=1), made once and kept beside this program in
// records-bench-cache/: list of one unit, export of everything (its time per job and the peak of
// its memory), export of one unit's 2,000 jobs spread through the file, and a report.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "align/if_system.h"
#include "benchmarks/bench_support.h"
#include "benchmarks/if_live_loop.h"
#include "link/serial_line.h"
#include "records/database.h"
#include "records/recorder.h"
#include "records/uuid.h"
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
// One unit, the workshop's busiest, has this many jobs at every size, spread evenly through the
// file; every other unit has some 40.
constexpr long kBusyUnitJobs = 2'000;
constexpr long kJobsPerUnit = 40;

// One run of the IF alignment's live level loop, ENTER after the set number of readings; with
// the record, its entry is written to the file when the procedure ends. The readings per second.
double live_loop_rate(qm::records::Recorder* recorder) {
  return qm::bench::if_live_loop_rate(recorder, kReadingsPerRun);
}

// A records file of the given number of jobs over ten years, each with the procedures of a
// service, their results and judged figures, written as the program writes them (in one
// transaction here; the program writes one per entry). Every 7th job has failed procedures.
void generate(qm::records::Database& db, long jobs) {
  using qm::records::Statement;
  std::string error;
  if (!db.exec("BEGIN", error)) qm::bench::die(error);
  Statement job(db,
                "INSERT INTO jobs (started, identity, identity_bytes, extended_memory, unit, "
                "operator, device, virtual, program_version, uuid, bench, device_kind, "
                "instruments, settings) VALUES (?1, 'QM-4620RV2.4 B', '34363230523234', 1, ?2, "
                "'kim', '/dev/ttyUSB0', 0, '3.1.0', ?3, 'bench 1', 'serial port', "
                "'[{\"role\":\"generator 1\",\"identity\":\"ACME,SG-1,123,1.0\"}]', "
                "'{\"cable_offset_db\":0.5,\"level_limit_dbm\":-10}')");
  Statement procedure(db,
                      "INSERT INTO procedures (job_id, uuid, title, started, ended, outcome, "
                      "reason, verdict) VALUES (?1, ?2, ?3, ?4, ?4, ?5, ?6, ?7)");
  Statement result(db,
                   "INSERT INTO results (procedure_id, position, name, value) VALUES (?1, ?2, ?3, "
                   "?4)");
  Statement figure(db,
                   "INSERT INTO figures (procedure_id, position, name, unit, found_value, "
                   "found_by, left_value, left_by, low, high, limit_origin, verdict) VALUES (?1, "
                   "?2, ?3, ?4, ?5, 'receiver', ?6, 'receiver', ?7, ?8, 'check', 'pass')");
  struct Figure {
    const char* name;
    const char* unit;
    double found, left, low, high;
  };
  const struct {
    const char* title;
    std::vector<std::pair<const char*, const char*>> results;
    std::vector<Figure> figures;
  } service[] = {
      {"ALIGN IF SYSTEM", {{"peak_reading", "121"}, {"last_reading", "119"}}, {}},
      {"CALIBRATE S-METER",
       {{"table_before", "[60,10,10,10,10,15,30,20,24,4]"},
        {"point_readings", "[65,75,85,95,105,120,150,170]"},
        {"table_after", "[64,10,10,10,10,15,30,20,20,6]"},
        {"saved", "true"}},
       {}},
      {"CHECK ATTENUATOR AND PRE-AMPLIFIER",
       {{"reference_dbm", "-40"},
        {"steps",
         R"([{"label":"Preamplifier Gain","db":12},{"label":"1st step attenuator","db":-20},)"
         R"({"label":"2nd step attenuator","db":-40},{"label":"3rd step attenuator","db":-60},)"
         R"({"label":"4th step attenuator","db":-79}])"}},
       {{"preamp_gain_db", "dB", 11, 12, 8, 14}, {"step1_db", "dB", -20, -20, -21, -19}}},
      {"CHECK RF FILTERS",
       {{"reference_dbm", "-40"},
        {"filters",
         R"([{"label":"High frequency level change","db":-44},{"label":"Low frequency level )"
         R"(change","db":-50},{"label":"High-pass filter level change","db":-30},)"
         R"({"label":"Low-pass filter level change","db":-35}])"},
        {"filter_byte_written", "80"}},
       {}},
      {"ADJUST MIXER BIAS",
       {{"imd3_dbm", "-50"}, {"imd2_dbm", "-60"}, {"ip3_dbm", "25"}, {"ip2_dbm", "60"}},
       {{"ip3_dbm", "dBm", 22, 25, 20, 40}}},
  };
  const long busy_every = jobs / kBusyUnitJobs;
  const long units = std::max(1L, jobs / kJobsPerUnit);
  constexpr long kTenYears_s = 10L * 365 * 24 * 3600;
  for (long i = 0; i < jobs; ++i) {
    // 2017-01-01 plus the job's share of ten years.
    const std::time_t t = 1483228800 + static_cast<std::time_t>(i * (kTenYears_s / jobs));
    std::tm tm{};
    gmtime_r(&t, &tm);
    char started[32];
    std::strftime(started, sizeof started, "%Y-%m-%dT%H:%M:%SZ", &tm);
    const bool failed = i % 7 == 0;
    job.reset();
    job.bind(1, started)
        .bind(2, i % busy_every == 0 ? "U-BUSY" : "U-" + std::to_string(i % units))
        .bind(3, qm::records::new_uuid());
    job.step();
    if (!job.done()) qm::bench::die(db.last_error());
    const long long job_id = db.last_insert_id();
    for (const auto& s : service) {
      procedure.reset();
      procedure.bind(1, job_id)
          .bind(2, qm::records::new_uuid())
          .bind(3, s.title)
          .bind(4, started)
          .bind(5, failed ? "failed" : "completed")
          .bind_optional(6, failed ? std::optional<std::string>("No signal.") : std::nullopt)
          .bind(7, failed              ? "fail"
                   : s.figures.empty() ? "not judged"
                                       : "pass");
      procedure.step();
      if (!procedure.done()) qm::bench::die(db.last_error());
      const long long procedure_id = db.last_insert_id();
      long long position = 0;
      for (const auto& [name, value] : s.results) {
        result.reset();
        result.bind(1, procedure_id).bind(2, position++).bind(3, name).bind(4, value);
        result.step();
        if (!result.done()) qm::bench::die(db.last_error());
      }
      position = 0;
      for (const Figure& f : s.figures) {
        figure.reset();
        figure.bind(1, procedure_id)
            .bind(2, position++)
            .bind(3, f.name)
            .bind(4, f.unit)
            .bind(5, f.found)
            .bind(6, f.left)
            .bind(7, f.low)
            .bind(8, f.high);
        figure.step();
        if (!figure.done()) qm::bench::die(db.last_error());
      }
    }
  }
  if (!db.exec("COMMIT", error)) qm::bench::die(error);
}

// The records file of that many jobs, made once and kept beside this program: made anew only
// when missing or of another schema.
std::string records_file(long jobs) {
  const std::filesystem::path folder =
      std::filesystem::read_symlink("/proc/self/exe").parent_path() / "records-bench-cache";
  std::filesystem::create_directories(folder);
  // The name changes with the schema and with what generate() writes (its last number).
  const std::string file = (folder / ("jobs-" + std::to_string(jobs) + "-schema-" +
                                      std::to_string(qm::records::kSchemaVersion) + "-2.sqlite"))
                               .string();
  if (std::filesystem::exists(file)) return file;
  const std::string part = file + ".part";
  std::error_code ignored;
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(part + suffix, ignored);
  std::string error;
  {
    auto db = qm::records::Database::open(part, qm::records::Database::Mode::kReadWrite, error);
    if (!db) qm::bench::die(error);
    const double t0 = qm::bench::now_s();
    generate(*db, jobs);
    std::printf("records file of %ld jobs (%ld procedures) written in %.1f s\n", jobs, jobs * 5,
                qm::bench::now_s() - t0);
  }
  std::filesystem::rename(part, file);
  std::printf("  %s, %.0f MiB\n", file.c_str(),
              static_cast<double>(std::filesystem::file_size(file)) / (1 << 20));
  return file;
}

// One run of qm4620-records, its output thrown away; it must succeed. Its wall time, and the
// peak of its resident memory.
struct Ran {
  double wall_s = 0;
  double peak_mib = 0;
};

Ran run(const std::vector<std::string>& argv) {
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
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  Ran r{qm::bench::now_s() - t0, static_cast<double>(usage.ru_maxrss) / 1024};
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) qm::bench::die(argv[2] + " failed");
  return r;
}

// What each benchmark measured, by its name and the file's size: every run's time, and the
// largest peak of memory.
struct Measured {
  std::vector<double> wall_s;
  double peak_mib = 0;
};
std::map<std::pair<std::string, long>, Measured> measured;

void reader_benchmark(const std::string& name, long jobs, std::vector<std::string> argv,
                      int iterations) {
  benchmark::RegisterBenchmark((name + "/" + std::to_string(jobs)).c_str(),
                               [name, jobs, argv](benchmark::State& state) {
                                 Measured& m = measured[{name, jobs}];
                                 for (auto _ : state) {
                                   const Ran r = run(argv);
                                   state.SetIterationTime(r.wall_s);
                                   m.wall_s.push_back(r.wall_s);
                                   m.peak_mib = std::max(m.peak_mib, r.peak_mib);
                                 }
                                 state.counters["peak_MiB"] = m.peak_mib;
                                 state.counters["jobs"] = static_cast<double>(jobs);
                               })
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(iterations);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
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
    qm::records::RunInfo run_info;
    run_info.program_version = "bench";
    run_info.operator_name = "bench";
    run_info.devices = {"virtual receiver", "virtual receiver"};
    qm::records::Recorder recorder(*db, run_info);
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

  // 2. qm4620-records on files of every size.
  std::vector<long> sizes{10'000, 100'000};
  if (const char* million = std::getenv("QM_RECORDS_BENCH_MILLION"); million && *million == '1')
    sizes.push_back(1'000'000);
  for (const long jobs : sizes) {
    const std::string records = "--records=" + records_file(jobs);
    const std::string r = QM_RECORDS_BINARY;
    // A unit of some 40 jobs, and the busy one's 2,000 spread through the file; the busy unit's
    // last job for the report (its earlier job is the one before it).
    reader_benchmark("list --unit", jobs, {r, records, "list", "--unit=U-7"}, 10);
    reader_benchmark("list --unit (2,000 jobs)", jobs, {r, records, "list", "--unit=U-BUSY"}, 10);
    reader_benchmark("list --verdict=fail --since", jobs,
                     {r, records, "list", "--verdict=fail", "--since=2026-12-01"}, 10);
    reader_benchmark("export --unit (2,000 jobs)", jobs,
                     {r, records, "export", "--format=json", "--unit=U-BUSY"}, 5);
    reader_benchmark("export", jobs, {r, records, "export", "--format=json"},
                     jobs >= 1'000'000 ? 1 : 3);
    reader_benchmark("report", jobs,
                     {r, records, "report", std::to_string(jobs - jobs / kBusyUnitJobs + 1), "-o",
                      dir + "/report.html"},
                     10);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::printf("\nqm4620-records, the median of the runs:\n");
  double export_per_job_first = 0;
  for (const long jobs : sizes) {
    const auto at = [jobs](const char* name) -> Measured& { return measured[{name, jobs}]; };
    const auto label = [jobs](const char* what) {
      return std::string(what) + ", " + std::to_string(jobs) + " jobs";
    };
    const double unit_list = median(at("list --unit").wall_s);
    all_met &=
        plain_figure(label("list --unit").c_str(), unit_list, "s", "< 0.05 s", unit_list < 0.05);
    plain_figure(label("list --unit (2,000 jobs)").c_str(),
                 median(at("list --unit (2,000 jobs)").wall_s), "s");
    const double filtered = median(at("list --verdict=fail --since").wall_s);
    plain_figure(label("list --verdict=fail --since").c_str(), filtered, "s");
    const double unit_export = median(at("export --unit (2,000 jobs)").wall_s);
    all_met &= plain_figure(label("export --unit (2,000 jobs)").c_str(), unit_export, "s",
                            "< 0.2 s", unit_export < 0.2);
    const Measured& all = at("export");
    const double per_job_us = 1e6 * median(all.wall_s) / static_cast<double>(jobs);
    if (export_per_job_first == 0) export_per_job_first = per_job_us;
    plain_figure(label("export").c_str(), median(all.wall_s), "s");
    // Linear: the time per job stays within half as much again of the smallest file's.
    all_met &= plain_figure(label("export, time per job").c_str(), per_job_us, "us",
                            "<= 1.5 x 10,000's", per_job_us <= 1.5 * export_per_job_first);
    all_met &= plain_figure(label("export, peak memory").c_str(), all.peak_mib, "MiB", "< 32 MiB",
                            all.peak_mib < 32);
    const double report = median(at("report").wall_s);
    all_met &= plain_figure(label("report").c_str(), report, "s", "< 0.2 s", report < 0.2);
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return all_met ? 0 : 1;
}
