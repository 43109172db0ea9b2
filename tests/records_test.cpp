// The records file: its schema and versions, what opening refuses, the writer's entries and what
// it does when a write fails, and two programs writing one file at once.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "records/database.h"
#include "records/query.h"
#include "records/reading.h"
#include "records/recorder.h"
#include "temp_dir.h"

namespace qm::records {
namespace {

using Mode = Database::Mode;

// A single value of a query, as text ("" for none).
std::string query(const Database& db, const std::string& sql) {
  Statement s(db, sql);
  return s.step() ? s.text(0) : std::string();
}

std::unique_ptr<Database> open_rw(const std::string& path) {
  std::string error;
  auto db = Database::open(path, Mode::kReadWrite, error);
  EXPECT_TRUE(db) << error;
  return db;
}

RunInfo bench_run() {
  RunInfo run;
  run.program_version = "3.1.0";
  run.unit = "A-1234";
  run.operator_name = "kim";
  run.devices = {"/dev/ttyUSB0", "/dev/ttyS1"};
  return run;
}

shell::JobStart receiver(std::string identity = "QM-4620 V3.1 B") {
  return {std::move(identity), "34363230203342", true, 1};
}

shell::ProcedureResults entry(std::string title, shell::Outcome outcome,
                              std::vector<std::pair<std::string, shell::ResultValue>> values) {
  shell::ProcedureResults e;
  e.title = std::move(title);
  e.outcome = outcome;
  e.values = std::move(values);
  return e;
}

// A clock for the record that gives each call the next second.
Recorder::Now ticking() {
  auto n = std::make_shared<int>(0);
  return [n] {
    char text[32];
    std::snprintf(text, sizeof text, "2026-12-25T10:00:%02dZ", (*n)++ % 60);
    return std::string(text);
  };
}

TEST(RecordsFile, ANewFileGetsTheSchemaTheVersionAndWal) {
  testing::TempDir dir;
  auto db = open_rw(dir.file("r.sqlite"));
  ASSERT_TRUE(db);
  EXPECT_EQ(query(*db, "PRAGMA user_version"), std::to_string(kSchemaVersion));
  EXPECT_EQ(query(*db, "PRAGMA application_id"), std::to_string(kApplicationId));
  EXPECT_EQ(query(*db, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(query(*db,
                  "SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_schema "
                  "WHERE type = 'table' ORDER BY name)"),
            "figures jobs procedures results");
  // Opened again, it is taken as it is.
  db.reset();
  EXPECT_TRUE(open_rw(dir.file("r.sqlite")));
}

// The record names technicians and units: a new file and its companions are the user's alone,
// whatever the umask says.
TEST(RecordsFile, ANewFileAndItsWalAndShmAreMode0600) {
  testing::TempDir dir;
  const mode_t old_umask = ::umask(022);
  const std::string path = dir.file("named.sqlite");
  auto db = open_rw(path);
  ::umask(old_umask);
  ASSERT_TRUE(db);
  std::string error;
  ASSERT_TRUE(
      db->exec("INSERT INTO jobs (started, identity, identity_bytes, extended_memory, "
               "operator, device, virtual, program_version) "
               "VALUES ('t', 'i', 'b', 0, 'kim', 'd', 0, 'v')",
               error))
      << error;
  for (const std::string& file : {path, path + "-wal", path + "-shm"}) {
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
  }
}

// SQLite's own writes, failing as on a file system without room: its shared-memory index of
// the WAL cannot grow.
ssize_t no_room(int, const void*, size_t, off_t) {
  errno = ENOSPC;
  return -1;
}
ssize_t no_room_to_write(int, const void*, size_t) {
  errno = ENOSPC;
  return -1;
}

TEST(RecordsFile, AFullDiskIsNamedAsSuchNotTakenForAnotherFile) {
  testing::TempDir dir;
  const std::string path = dir.file("good.sqlite");
  ASSERT_TRUE(open_rw(path));  // closed again: its -wal and -shm are gone
  sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
  // Whichever of the two this SQLite was built with.
  for (const char* call : {"pwrite", "pwrite64"}) {
    vfs->xSetSystemCall(vfs, call, reinterpret_cast<sqlite3_syscall_ptr>(no_room));
  }
  ASSERT_EQ(
      vfs->xSetSystemCall(vfs, "write", reinterpret_cast<sqlite3_syscall_ptr>(no_room_to_write)),
      SQLITE_OK);
  std::string error;
  const bool opened = Database::open(path, Mode::kReadWrite, error) != nullptr;
  for (const char* call : {"pwrite", "pwrite64", "write"}) vfs->xSetSystemCall(vfs, call, nullptr);
  EXPECT_FALSE(opened);
  EXPECT_EQ(error.rfind("no space left on the device", 0), 0u) << error;
  EXPECT_EQ(error.find("not a records file"), std::string::npos) << error;
  // With room again it is the good file it was.
  EXPECT_TRUE(open_rw(path));
}

TEST(RecordsFile, WhatIsRefused) {
  testing::TempDir dir;
  const struct {
    const char* name;
    std::function<void(const std::string& path)> make;
    std::string reason;
  } cases[] = {
      {"a text file",
       [](const std::string& path) { std::ofstream(path) << "job 1: QM-4620, all fine\n"; },
       "not a records file"},
      {"another program's database",
       [](const std::string& path) {
         sqlite3* db = nullptr;
         sqlite3_open(path.c_str(), &db);
         sqlite3_exec(db, "CREATE TABLE contacts (name TEXT)", nullptr, nullptr, nullptr);
         sqlite3_close(db);
       },
       "another program's database"},
      {"a file of a later version",
       [](const std::string& path) {
         sqlite3* db = nullptr;
         sqlite3_open(path.c_str(), &db);
         const std::string sql = "PRAGMA application_id=" + std::to_string(kApplicationId) +
                                 "; PRAGMA user_version=" + std::to_string(kSchemaVersion + 1) +
                                 "; CREATE TABLE jobs (id INTEGER)";
         sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
         sqlite3_close(db);
       },
       "written by a later version of qm4620 (schema " + std::to_string(kSchemaVersion + 1) +
           "; this one knows up to " + std::to_string(kSchemaVersion) + ")"},
      {"a symbolic link to a records file",
       [&dir](const std::string& path) {
         open_rw(dir.file("real.sqlite"));
         ASSERT_EQ(::symlink(dir.file("real.sqlite").c_str(), path.c_str()), 0);
       },
       "is a symbolic link"},
      {"a folder", [](const std::string& path) { ::mkdir(path.c_str(), 0700); },
       "not a regular file"},
      {"a file in a folder that does not exist", [](const std::string&) {},
       "unable to open database file"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.file("case" + std::to_string(n++));
    if (std::string(c.name).find("does not exist") != std::string::npos) path += "/none/r.sqlite";
    c.make(path);
    struct stat before {};
    const bool existed = ::lstat(path.c_str(), &before) == 0;
    std::string error;
    EXPECT_FALSE(Database::open(path, Mode::kReadWrite, error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    // A refused file is left as it was.
    struct stat after {};
    if (existed) {
      ASSERT_EQ(::lstat(path.c_str(), &after), 0);
      EXPECT_EQ(after.st_size, before.st_size);
      EXPECT_EQ(after.st_mtime, before.st_mtime);
    }
  }
}

TEST(RecordsFile, AFileOfTheFirstVersionIsMigratedWithItsJobs) {
  testing::TempDir dir;
  const std::string path = dir.file("r.sqlite");
  {
    std::string error;
    auto v1 = Database::open_at_version(path, 1, error);
    ASSERT_TRUE(v1) << error;
    EXPECT_EQ(query(*v1, "PRAGMA user_version"), "1");
    ASSERT_TRUE(v1->exec(
        "INSERT INTO jobs (started, identity, identity_bytes, extended_memory, unit, operator, "
        "device, virtual, program_version) VALUES ('2026-12-01T08:00:00Z', 'QM-4620 V3.1 B', "
        "'34363230203342', 1, 'A-1', 'kim', '/dev/ttyS0', 0, '3.1.0');"
        "INSERT INTO procedures (job_id, title, started, ended, outcome) VALUES "
        "(1, 'ALIGN IF SYSTEM', '2026-12-01T08:01:00Z', '2026-12-01T08:02:00Z', 'completed'), "
        "(1, 'CHECK RF FILTERS', '2026-12-01T08:03:00Z', '2026-12-01T08:04:00Z', 'failed');"
        "INSERT INTO results (procedure_id, position, name, value) VALUES "
        "(1, 0, 'peak_reading', '121'), (2, 0, 'reference_dbm', '-39')",
        error))
        << error;
  }
  // Read-only, an earlier version cannot be brought up to date and is refused.
  std::string error;
  EXPECT_FALSE(Database::open(path, Mode::kReadOnly, error));
  EXPECT_NE(error.find("earlier schema"), std::string::npos) << error;

  auto db = open_rw(path);
  ASSERT_TRUE(db);
  EXPECT_EQ(query(*db, "PRAGMA user_version"), std::to_string(kSchemaVersion));
  EXPECT_EQ(query(*db, "SELECT unit || ' ' || coalesce(instrument, 'none') FROM jobs"), "A-1 none");
  // The entries, rebuilt for the wider outcomes, keep their results; each has an identity, and a
  // failure of the first record's shape is judged a failure.
  EXPECT_EQ(query(*db,
                  "SELECT group_concat(p.title || '|' || p.verdict || '|' || r.name || '=' || "
                  "r.value, ';') FROM procedures p JOIN results r ON r.procedure_id = p.id"),
            "ALIGN IF SYSTEM|not judged|peak_reading=121;CHECK RF FILTERS|fail|reference_dbm=-39");
  EXPECT_EQ(
      query(*db,
            "SELECT count(DISTINCT uuid) FROM (SELECT uuid FROM jobs UNION ALL "
            "SELECT uuid FROM procedures) WHERE uuid GLOB "
            "'[0-9a-f]*-[0-9a-f]*-4[0-9a-f]*-[89ab][0-9a-f]*-[0-9a-f]*' AND length(uuid) = 36"),
      "3");
  EXPECT_EQ(query(*db, "PRAGMA foreign_keys"), "1");
  EXPECT_EQ(query(*db, "PRAGMA foreign_key_check"), "");
}

TEST(Recorder, AJobAndItsEntriesAsWritten) {
  testing::TempDir dir;
  auto db = open_rw(dir.file("r.sqlite"));
  ASSERT_TRUE(db);
  Recorder r(*db, bench_run(), {}, ticking());
  r.set_instruments({{"generator 1", "ACME,SG-1,42,1.0"}});
  // Bytes from the receiver that would act on SQL, HTML and a spreadsheet alike.
  r.job_begins(receiver("QM-=\"<b>'; DROP TABLE jobs; --"));
  r.procedure_begins("ALIGN IF SYSTEM");
  r.procedure_ends(entry("ALIGN IF SYSTEM", shell::Outcome::kCompleted,
                         {{"peak_reading", shell::ResultValue::number(121)},
                          {"last_reading", shell::ResultValue::number(118)}}));
  r.procedure_begins("CHECK RF FILTERS");
  r.procedure_ends(entry("CHECK RF FILTERS", shell::Outcome::kFailed, {}));
  EXPECT_TRUE(r.settle(10));
  EXPECT_EQ(r.failed_writes(), 0) << r.first_failure();
  ASSERT_TRUE(r.job_id());

  EXPECT_EQ(query(*db, "SELECT count(*) FROM jobs"), "1");
  EXPECT_EQ(query(*db, "SELECT identity FROM jobs"), "QM-=\"<b>'; DROP TABLE jobs; --");
  EXPECT_EQ(query(*db,
                  "SELECT started || '|' || identity_bytes || '|' || extended_memory || '|' || "
                  "unit || '|' || operator || '|' || device || '|' || virtual || '|' || "
                  "program_version || '|' || instrument FROM jobs"),
            "2026-12-25T10:00:00Z|34363230203342|1|A-1234|kim|/dev/ttyUSB0|0|3.1.0|"
            "ACME,SG-1,42,1.0");
  EXPECT_EQ(query(*db,
                  "SELECT group_concat(title || '|' || started || '|' || ended || '|' || "
                  "outcome, ';') FROM procedures"),
            "ALIGN IF SYSTEM|2026-12-25T10:00:01Z|2026-12-25T10:00:02Z|completed;"
            "CHECK RF FILTERS|2026-12-25T10:00:03Z|2026-12-25T10:00:04Z|failed");
  EXPECT_EQ(query(*db,
                  "SELECT group_concat(name || '=' || value, ' ') FROM (SELECT * FROM "
                  "results ORDER BY position)"),
            "peak_reading=121 last_reading=118");
}

// An entry's figures judged against the limit in force, its reason, notes and outcome, and the
// job's instruments, settings and limits, each kept as it was when written.
TEST(Recorder, FiguresJudgedAndTheJobsBench) {
  testing::TempDir dir;
  auto db = open_rw(dir.file("r.sqlite"));
  ASSERT_TRUE(db);
  RunInfo run = bench_run();
  run.bench = "bench-3";
  run.device_kinds = {"serial port", "serial port"};
  LimitTable limits;
  limits.set("tp5_v", {14.05, std::nullopt, "limits file"});
  limits.set("ip3_dbm", {25.0, std::nullopt, "limits file"});
  run.limits = limits;
  Recorder r(*db, run, {}, ticking());
  r.set_instruments({{"generator 1", "ACME,SG-1,42,1.0"}, {"voltmeter", "ACME,DMM-2,7,2.1"}});
  r.set_setting("cable_offset_db", 0.5);
  r.set_setting("level_limit_dbm", -10);
  r.job_begins(receiver());
  shell::ProcedureResults lo = entry("LOCAL OSCILLATOR", shell::Outcome::kCompleted, {});
  lo.figures = {
      {"tp5_v", "V", shell::Reading{13.2, "voltmeter"}, shell::Reading{14.1, "voltmeter"},
       shell::Limit{14.0, 14.3, "screen"}},
      {"tp5_low_v", "V", {}, {}, shell::Limit{3.0, std::nullopt, "screen"}},
  };
  lo.notes = {"the generator was lost"};
  r.procedure_begins(lo.title);
  r.procedure_ends(lo);
  shell::ProcedureResults mixer = entry("MIXER BIAS", shell::Outcome::kCompleted, {});
  mixer.figures = {{"ip3_dbm", "dBm", {}, shell::Reading{22, "screen"}, {}}};
  r.procedure_begins(mixer.title);
  r.procedure_ends(mixer);
  shell::ProcedureResults cal = entry("S-METER CALIBRATION", shell::Outcome::kFailed, {});
  cal.reason = "Input outside +/-5dB of expected level.";
  r.procedure_begins(cal.title);
  r.procedure_ends(cal);
  r.procedure_begins("EDIT");
  r.procedure_ends(entry("EDIT", shell::Outcome::kNothingSaved, {}));
  EXPECT_TRUE(r.settle(10));
  ASSERT_EQ(r.failed_writes(), 0) << r.first_failure();

  EXPECT_EQ(query(*db,
                  "SELECT bench || '|' || device_kind || '|' || instrument || '|' || instruments "
                  "|| '|' || settings || '|' || limits FROM jobs"),
            "bench-3|serial port|ACME,SG-1,42,1.0|"
            "[{\"role\":\"generator 1\",\"identity\":\"ACME,SG-1,42,1.0\"},"
            "{\"role\":\"voltmeter\",\"identity\":\"ACME,DMM-2,7,2.1\"}]|"
            "{\"cable_offset_db\":0.5,\"level_limit_dbm\":-10.0}|"
            "{\"ip3_dbm\":{\"low\":25.0},\"tp5_v\":{\"low\":14.05}}");
  EXPECT_EQ(query(*db,
                  "SELECT group_concat(title || '|' || outcome || '|' || verdict || '|' || "
                  "coalesce(reason, '-') || '|' || notes, ';') FROM procedures"),
            "LOCAL OSCILLATOR|completed|pass|-|[\"the generator was lost\"];"
            "MIXER BIAS|completed|fail|-|[];"
            "S-METER CALIBRATION|failed|fail|Input outside +/-5dB of expected level.|[];"
            "EDIT|nothing saved|not judged|-|[]");
  EXPECT_EQ(query(*db,
                  "SELECT group_concat(name || '|' || unit || '|' || coalesce(found_value, '-') || "
                  "'|' || coalesce(found_by, '-') || '|' || coalesce(left_value, '-') || '|' || "
                  "coalesce(low, '-') || '|' || coalesce(high, '-') || '|' || "
                  "coalesce(limit_origin, '-') || '|' || verdict, ';') FROM "
                  "(SELECT * FROM figures ORDER BY procedure_id, position)"),
            "tp5_v|V|13.2|voltmeter|14.1|14.05|14.3|screen and limits file|pass;"
            "tp5_low_v|V|-|-|-|3.0|-|screen|not judged;"
            "ip3_dbm|dBm|-|-|22.0|25.0|-|limits file|fail");
  EXPECT_EQ(query(*db, "SELECT count(DISTINCT uuid) FROM procedures"), "4");
}

// The lines of the journal beside a records file (none when there is none).
std::vector<std::string> journal_lines(const std::string& records_path) {
  std::vector<std::string> lines;
  std::ifstream in(journal_path(records_path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A write that fails stops nothing: it is noted once, kept, tried again, kept in the journal at
// the end of the run, and written from there at the next opening, once.
TEST(Recorder, AWriteThatFailsIsKeptInTheJournalAndWrittenAtTheNextOpening) {
  const struct {
    const char* name;
    std::function<void(const std::string& path, Database& db)> spoil;
    std::function<void(const std::string& path)> mend;
    const char* reason;
  } cases[] = {
      {"disk full",
       [](const std::string&, Database& db) {
         std::string error;
         db.exec("PRAGMA wal_checkpoint(TRUNCATE); PRAGMA max_page_count = 1", error);
       },
       [](const std::string&) {}, "full"},
      {"made read-only", [](const std::string& path, Database&) { ::chmod(path.c_str(), 0444); },
       [](const std::string& path) { ::chmod(path.c_str(), 0600); },
       "the records file was made read-only"},
      {"removed",
       [](const std::string& path, Database&) {
         for (const char* end : {"", "-wal", "-shm"}) ::unlink((path + end).c_str());
       },
       [](const std::string&) {}, "the records file was removed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const std::string path = dir.file("r.sqlite");
    {
      auto db = open_rw(path);
      ASSERT_TRUE(db);
      std::vector<std::string> notes;
      std::mutex notes_mutex;
      Recorder r(*db, bench_run(), [&](std::string_view line) {
        const std::lock_guard lock(notes_mutex);
        notes.emplace_back(line);
      });
      r.job_begins(receiver());
      ASSERT_TRUE(r.settle(10));
      c.spoil(path, *db);
      // Big enough to need a page of its own.
      const shell::ResultValue long_text = shell::ResultValue::text(std::string(5000, 'x'));
      for (int i = 0; i < 2; ++i) {
        r.procedure_begins("ALIGN IF SYSTEM");
        r.procedure_ends(
            entry("ALIGN IF SYSTEM", shell::Outcome::kCompleted, {{"note", long_text}}));
      }
      EXPECT_FALSE(r.settle(10));
      EXPECT_EQ(r.waiting(), 2);
      EXPECT_EQ(r.failed_writes(), 1);
      EXPECT_NE(r.first_failure().find(c.reason), std::string::npos) << r.first_failure();
      {
        const std::lock_guard lock(notes_mutex);
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_TRUE(notes[0].starts_with("record \"ALIGN IF SYSTEM\" not written yet: "))
            << notes[0];
      }
      EXPECT_EQ(journal_lines(path).size(), 2u) << "kept at once, against a crash";
      const Recorder::Finish end = r.finish(0);
      EXPECT_EQ(end.waiting, 2);
      EXPECT_EQ(end.lost, 0);
      EXPECT_EQ(end.journal, journal_path(path));
    }
    struct stat st {};
    ASSERT_EQ(::stat(journal_path(path).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    c.mend(path);
    // The next run: the journal taken in, written, and gone.
    auto db = open_rw(path);
    ASSERT_TRUE(db);
    {
      Recorder next(*db, bench_run());
      EXPECT_TRUE(next.settle(10));
      EXPECT_EQ(next.finish(10).waiting, 0);
    }
    EXPECT_EQ(query(*db, "SELECT count(*) FROM procedures WHERE title = 'ALIGN IF SYSTEM'"), "2");
    EXPECT_EQ(query(*db, "SELECT count(*) FROM jobs"), "1");
    EXPECT_TRUE(journal_lines(path).empty());
    EXPECT_NE(::stat(journal_path(path).c_str(), &st), 0);
  }
}

TEST(Recorder, AJobThatCouldNotBeWrittenAtTheLogonGoesInWithItsFirstEntry) {
  testing::TempDir dir;
  const std::string path = dir.file("r.sqlite");
  auto db = open_rw(path);
  ASSERT_TRUE(db);
  Recorder r(*db, bench_run(), {}, utc_now,
             {std::chrono::milliseconds(20), std::chrono::milliseconds(100)});
  ::chmod(path.c_str(), 0444);
  r.job_begins(receiver());
  EXPECT_FALSE(r.settle(10));
  EXPECT_EQ(r.failed_writes(), 1);
  EXPECT_FALSE(r.job_id());
  ::chmod(path.c_str(), 0644);
  r.procedure_begins("ADJUST MIXER BIAS");
  r.procedure_ends(entry("ADJUST MIXER BIAS", shell::Outcome::kCompleted, {}));
  EXPECT_EQ(r.finish(10).waiting, 0);
  EXPECT_EQ(r.failed_writes(), 1);
  EXPECT_TRUE(r.job_id());
  EXPECT_EQ(query(*db, "SELECT count(*) FROM jobs JOIN procedures ON job_id = jobs.id"), "1");
}

// Another program holds the file's write lock far longer than the busy time-out: the entries'
// calls return at once, the entries wait (in the journal too), and go in once the file is free,
// each once even when the journal is taken in again.
TEST(RecordWriter, AFileHeldByAnotherProgramHoldsUpNoScreenAndLosesNothing) {
  testing::TempDir dir;
  const std::string path = dir.file("r.sqlite");
  std::string error;
  auto db = Database::open(path, Mode::kReadWrite, error, 3000);
  ASSERT_TRUE(db) << error;
  auto other = open_rw(path);
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->exec("BEGIN IMMEDIATE", error)) << error;

  Recorder r(*db, bench_run(), {}, utc_now,
             {std::chrono::milliseconds(20), std::chrono::milliseconds(200)});
  const auto from = std::chrono::steady_clock::now();
  r.job_begins(receiver());
  for (int i = 0; i < 3; ++i) {
    r.procedure_begins("ALIGN IF SYSTEM");
    r.procedure_ends(entry("ALIGN IF SYSTEM", shell::Outcome::kCompleted,
                           {{"peak_reading", shell::ResultValue::number(i)}}));
  }
  // A write that waited for the lock would take the busy time-out of 3 s, each.
  EXPECT_LT(std::chrono::steady_clock::now() - from, std::chrono::milliseconds(1500));
  EXPECT_FALSE(r.settle(10));
  EXPECT_EQ(r.waiting(), 4);
  const std::vector<std::string> journal = journal_lines(path);
  EXPECT_EQ(journal.size(), 4u);

  ASSERT_TRUE(other->exec("COMMIT", error)) << error;
  EXPECT_EQ(r.finish(20).waiting, 0);
  EXPECT_EQ(query(*db, "SELECT group_concat(value) FROM results"), "0,1,2");
  EXPECT_TRUE(journal_lines(path).empty());

  // The same journal once more (as after a crash between the commit and the journal's update).
  {
    std::ofstream out(journal_path(path));
    for (const std::string& line : journal) out << line << "\n";
  }
  {
    Recorder again(*db, bench_run());
    EXPECT_EQ(again.finish(10).waiting, 0);
  }
  EXPECT_EQ(query(*db, "SELECT count(*) FROM jobs"), "1");
  EXPECT_EQ(query(*db, "SELECT count(*) FROM procedures"), "3");
  EXPECT_TRUE(journal_lines(path).empty());
}

// A journal line gives back the write it came from; a line that is none is refused.
TEST(RecordWriter, AJournalLineAndBack) {
  PendingWrite w;
  w.job.uuid = "6b1b1c2e-0000-4000-8000-000000000001";
  w.job.identity = "QM-4620 V3.1 B\u2302";
  w.job.unit = "A-1";
  w.job.device_kind = "pseudo-terminal";
  w.job.is_virtual = true;
  w.job.instruments = "[]";
  w.job.settings = "{}";
  w.job.limits = "{}";
  EntryWrite e;
  e.uuid = "6b1b1c2e-0000-4000-8000-000000000002";
  e.title = "CHECK RF FILTERS";
  e.outcome = "failed";
  e.reason = "Input outside +/-5dB of expected level.";
  e.notes = "[]";
  e.verdict = "fail";
  e.values = {{"reference_dbm", "-47"}};
  e.figures = {{"reference_level_dbm", "dBm", -47.0, "receiver", std::nullopt, std::nullopt, -45.0,
                -35.0, "check", "fail"}};
  w.entry = e;
  const std::optional<PendingWrite> back = from_journal_line(journal_line(w));
  ASSERT_TRUE(back);
  EXPECT_EQ(journal_line(*back), journal_line(w));
  EXPECT_EQ(back->uuid(), e.uuid);
  EXPECT_EQ(back->entry->figures[0].low, -45.0);
  EXPECT_FALSE(back->entry->figures[0].left_value);
  for (const char* bad : {"", "{", "{}", "{\"job\": 3}", "[1,2]"}) {
    EXPECT_FALSE(from_journal_line(bad)) << bad;
  }
}

// --unit names the receiver logged on first: another receiver (other identity bytes) logged on
// in the same run gets no unit, and the trace says why; the first one logged on again keeps it.
// A receiver on a pseudo-terminal is practice, as the virtual one is.
TEST(Recorder, TheUnitBelongsToTheFirstReceiverAndAPseudoTerminalIsPractice) {
  testing::TempDir dir;
  auto db = open_rw(dir.file("r.sqlite"));
  ASSERT_TRUE(db);
  std::vector<std::string> notes;
  std::mutex notes_mutex;
  {
    Recorder r(*db, bench_run(), [&](std::string_view line) {
      const std::lock_guard lock(notes_mutex);
      notes.emplace_back(line);
    });
    const struct {
      shell::JobStart job;
    } logons[] = {
        {{"QM-4620 V3.1 B", "34363230203342", true, 1, "serial port"}},
        {{"QM-4620 V2.4 A", "34363230524241", false, 1, "serial port"}},
        {{"QM-4620 V3.1 B", "34363230203342", true, 2, "pseudo-terminal"}},
        {{"QM-4620 V3.1 B", "34363230203342", true, 2, ""}},
    };
    for (const auto& l : logons) r.job_begins(l.job);
    EXPECT_EQ(r.finish(10).waiting, 0);
  }
  EXPECT_EQ(query(*db,
                  "SELECT group_concat(identity_bytes || '|' || coalesce(unit, '-') || '|' || "
                  "device || '|' || coalesce(device_kind, '-') || '|' || virtual, ';') FROM "
                  "(SELECT * FROM jobs ORDER BY id)"),
            "34363230203342|A-1234|/dev/ttyUSB0|serial port|0;"
            "34363230524241|-|/dev/ttyUSB0|serial port|0;"
            "34363230203342|A-1234|/dev/ttyS1|pseudo-terminal|1;"
            "34363230203342|A-1234|/dev/ttyS1|-|0");
  const std::lock_guard lock(notes_mutex);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0],
            "record: the job of QM-4620 V2.4 A (identity bytes 34363230524241) has no unit: "
            "--unit=A-1234 is the receiver's logged on first (34363230203342)");
}

TEST(Recorder, TwoProgramsWritingOneFileAtOnce) {
  testing::TempDir dir;
  const std::string path = dir.file("r.sqlite");
  open_rw(path);
  constexpr int kEntries = 60;
  std::vector<pid_t> children;
  for (int bench = 0; bench < 2; ++bench) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::string error;
      auto db = Database::open(path, Mode::kReadWrite, error);
      if (!db) ::_exit(3);
      Recorder r(*db, bench_run());
      r.job_begins(receiver());
      for (int i = 0; i < kEntries; ++i) {
        r.procedure_begins("ALIGN IF SYSTEM");
        r.procedure_ends(entry("ALIGN IF SYSTEM", shell::Outcome::kCompleted,
                               {{"peak_reading", shell::ResultValue::number(i)}}));
      }
      const Recorder::Finish end = r.finish(60);
      ::_exit(end.waiting == 0 && end.lost == 0 ? 0 : 4);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  auto db = open_rw(path);
  ASSERT_TRUE(db);
  EXPECT_EQ(query(*db, "SELECT count(*) FROM jobs"), "2");
  EXPECT_EQ(query(*db, "SELECT count(*) FROM procedures"), std::to_string(2 * kEntries));
  EXPECT_EQ(query(*db, "SELECT count(*) FROM results"), std::to_string(2 * kEntries));
  EXPECT_EQ(query(*db, "PRAGMA integrity_check"), "ok");
}

// What a reader who may not write the folder (nor the file) sees of a records file, found by a
// child process run as nobody where the test runs as root (root may write anything): the jobs
// read, and how the file was opened, or the reason it could not be.
std::string read_as_nobody(const std::string& path) {
  int out[2];
  if (::pipe(out) != 0) return "pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    std::string said;
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      said = "cannot become nobody";
    } else {
      std::string error;
      const ReadingFile f = open_for_reading(path, error);
      std::vector<JobRow> jobs;
      if (!f.db) {
        said = "refused: " + error;
      } else if (!find_jobs(*f.db, {}, true, jobs, error)) {
        said = "unread: " + error;
      } else {
        said = (f.how.empty() ? "as usual" : f.how) + ", " + std::to_string(jobs.size()) + " jobs";
        for (const JobRow& j : jobs) said += ", " + std::to_string(j.procedures.size());
      }
    }
    const ssize_t ignored = ::write(out[1], said.data(), said.size());
    (void)ignored;
    ::_exit(0);
  }
  ::close(out[1]);
  std::string said;
  char buf[512];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
    said.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  ::waitpid(pid, nullptr, 0);
  return said;
}

// Everyone may read the folder and what is in it, and no one write them.
void make_archive(const std::string& folder) {
  for (const auto& e : std::filesystem::directory_iterator(folder)) ::chmod(e.path().c_str(), 0444);
  ::chmod(folder.c_str(), 0555);
}

void write_jobs(Database& db, int jobs) {
  for (int i = 0; i < jobs; ++i) {
    Recorder r(db, bench_run(), {}, ticking());
    r.job_begins(receiver());
    r.procedure_begins("ALIGN IF SYSTEM");
    r.procedure_ends(entry("ALIGN IF SYSTEM", shell::Outcome::kCompleted,
                           {{"peak_reading", shell::ResultValue::number(i)}}));
  }
}

TEST(RecordsReading, AFolderThatCannotBeWrittenIsStillRead) {
  testing::TempDir dir;
  ::chmod(dir.path().c_str(), 0755);  // nobody may pass through
  namespace fs = std::filesystem;
  const struct {
    const char* name;
    // Leaves a records file in the folder as the case has it, with the writer's connection.
    std::function<std::unique_ptr<Database>(const std::string& folder)> make;
    const char* seen;
  } cases[] = {
      {"closed cleanly: no log",
       [](const std::string& folder) {
         auto db = open_rw(folder + "/r.sqlite");
         if (db) write_jobs(*db, 2);
         return std::unique_ptr<Database>();
       },
       "immutable, 2 jobs, 1, 1"},
      {"a log with entries not yet in the file (a crash, or a copy taken while a bench wrote)",
       [](const std::string& folder) {
         auto db = open_rw(folder + "-bench/r.sqlite");
         std::string error;
         if (!db || !db->exec("PRAGMA wal_autocheckpoint=0", error)) return db;
         write_jobs(*db, 1);
         db->exec("PRAGMA wal_checkpoint(TRUNCATE)", error);
         write_jobs(*db, 2);  // in the log only
         fs::copy_file(folder + "-bench/r.sqlite-wal", folder + "/r.sqlite-wal");
         fs::copy_file(folder + "-bench/r.sqlite", folder + "/r.sqlite");
         return db;
       },
       "copy, 3 jobs, 1, 1, 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = dir.file(std::to_string(&c - cases));
    ASSERT_TRUE(fs::create_directory(folder));
    ASSERT_TRUE(fs::create_directory(folder + "-bench"));
    const auto writer = c.make(folder);
    make_archive(folder);
    EXPECT_EQ(read_as_nobody(folder + "/r.sqlite"), c.seen);
    // Nothing was left behind: no -shm, no copy.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names.front(), "r.sqlite");
    EXPECT_EQ(names.size(), fs::exists(folder + "/r.sqlite-wal") ? 2u : 1u);
    ::chmod(folder.c_str(), 0755);
  }
}

TEST(RecordsReading, ANameThatLooksLikeAUriIsAPath) {
  EXPECT_EQ(uri_of("/srv/a b/r%1?x#y.sqlite"), "file:/srv/a%20b/r%251%3Fx%23y.sqlite");
  EXPECT_EQ(uri_of("/m\xc3\xa9/r.sqlite"), "file:/m%C3%A9/r.sqlite");
  // A file named like a URI is that file, not what the URI would say.
  testing::TempDir dir;
  const std::string odd = dir.file("file:r.sqlite?mode=memory");
  write_jobs(*open_rw(odd), 1);
  const std::string here = std::filesystem::current_path();
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  std::string error;
  const ReadingFile f = open_for_reading("file:r.sqlite?mode=memory", error);
  ASSERT_EQ(::chdir(here.c_str()), 0);
  ASSERT_TRUE(f.db) << error;
  EXPECT_EQ(query(*f.db, "SELECT count(*) FROM jobs"), "1");
}

}  // namespace
}  // namespace qm::records
