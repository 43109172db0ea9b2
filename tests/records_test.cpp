// The records file: its schema and versions, what opening refuses, the writer's entries and what
// it does when a write fails, and two programs writing one file at once.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "records/database.h"
#include "records/recorder.h"
#include "temp_dir.h"

namespace qm::records {
namespace {

using Mode = Database::Mode;

// A single value of a query, as text ("" for none).
std::string query(const Database& db, const std::string& sql) {
  // Reads only the first column of the first row. A query without a row gives "", so an
  // expectation of "" could not tell a missing row from an empty text.
  Statement s(db, sql);
  return s.step() ? s.text(0) : std::string();
}

std::unique_ptr<Database> open_rw(const std::string& path) {
  std::string error;
  auto db = Database::open(path, Mode::kReadWrite, error);
  // A function that returns a value cannot use ASSERT_TRUE, so a failed open is reported here and
  // still returns null. Callers must test the pointer before they dereference it.
  EXPECT_TRUE(db) << error;
  return db;
}

RunInfo bench_run() {
  RunInfo run;
  run.program_version = "3.1.0";
  run.unit = "A-1234";
  run.operator_name = "kim";
  // Two devices are listed so that the written job shows which one was picked: the test of the job
  // row expects the first, with receiver() giving 1 as its last field.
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
  // The counter is shared, so copies of the returned function go on with the same sequence instead
  // of each starting again at zero.
  auto n = std::make_shared<int>(0);
  return [n] {
    char text[32];
    // The first call gives 10:00:00 and the fifth 10:00:04. The remainder keeps the seconds at two
    // digits, and after sixty calls the times start again from :00.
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

TEST(Recorder, AWriteThatFailsIsCountedAndNotedAndTheRunGoesOn) {
  // On POSIX systems a descriptor that is already open can still write after a chmod or an unlink.
  // The last two cases therefore need the change to the path to be noticed, not just a write error
  // passed on.
  const struct {
    const char* name;
    std::function<void(const std::string& path, Database& db)> spoil;
    const char* reason;
  } cases[] = {
      {"disk full",
       [](const std::string&, Database& db) {
         std::string error;
         // SQLite does not lower the page limit below the file's current size, so asking for 1
         // freezes the file at the size it has. The job already in it stays, but a new page cannot
         // be added.
         db.exec("PRAGMA wal_checkpoint(TRUNCATE); PRAGMA max_page_count = 1", error);
       },
       "full"},
      {"made read-only", [](const std::string& path, Database&) { ::chmod(path.c_str(), 0444); },
       "the records file was made read-only"},
      {"removed", [](const std::string& path, Database&) { ::unlink(path.c_str()); },
       "the records file was removed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const std::string path = dir.file("r.sqlite");
    auto db = open_rw(path);
    ASSERT_TRUE(db);
    std::vector<std::string> notes;
    Recorder r(*db, bench_run(), [&](std::string_view line) { notes.emplace_back(line); });
    // The job is written before the file is spoiled, so the failures counted below come from the
    // entries alone.
    r.job_begins(receiver());
    c.spoil(path, *db);
    // Big enough to need a page of its own.
    const shell::ResultValue long_text = shell::ResultValue::text(std::string(5000, 'x'));
    for (int i = 0; i < 2; ++i) {
      r.procedure_begins("ALIGN IF SYSTEM");
      r.procedure_ends(entry("ALIGN IF SYSTEM", shell::Outcome::kCompleted, {{"note", long_text}}));
    }
    // Failures are counted by entry: two entries that could not be written make two failures and
    // two notes.
    EXPECT_EQ(r.failed_writes(), 2);
    EXPECT_NE(r.first_failure().find(c.reason), std::string::npos) << r.first_failure();
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_TRUE(notes[0].starts_with("record \"ALIGN IF SYSTEM\" not written: ")) << notes[0];
  }
}

TEST(Recorder, AJobThatCouldNotBeWrittenAtTheLogonGoesInWithItsFirstEntry) {
  testing::TempDir dir;
  const std::string path = dir.file("r.sqlite");
  auto db = open_rw(path);
  ASSERT_TRUE(db);
  Recorder r(*db, bench_run());
  ::chmod(path.c_str(), 0444);
  r.job_begins(receiver());
  EXPECT_EQ(r.failed_writes(), 1);
  EXPECT_FALSE(r.job_id());
  ::chmod(path.c_str(), 0644);
  r.procedure_begins("ADJUST MIXER BIAS");
  r.procedure_ends(entry("ADJUST MIXER BIAS", shell::Outcome::kCompleted, {}));
  // The count is still 1: the job and the entry both went in this time, and the earlier failure is
  // not taken back.
  EXPECT_EQ(r.failed_writes(), 1);
  EXPECT_TRUE(r.job_id());
  // The join gives a row only if the entry carries the id of the job that was written late.
  EXPECT_EQ(query(*db, "SELECT count(*) FROM jobs JOIN procedures ON job_id = jobs.id"), "1");
}

TEST(Recorder, TwoProgramsWritingOneFileAtOnce) {
  testing::TempDir dir;
  const std::string path = dir.file("r.sqlite");
  // Creates the schema and closes the file before the fork. An SQLite connection must not be
  // carried into a child process, so each child opens its own.
  open_rw(path);
  constexpr int kEntries = 60;
  std::vector<pid_t> children;
  for (int bench = 0; bench < 2; ++bench) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::string error;
      auto db = Database::open(path, Mode::kReadWrite, error);
      // _exit skips the destructors, so a child does not remove the folder its sibling is using,
      // nor run the rest of the tests. Code 3 means the open failed and 4 that a write failed.
      if (!db) ::_exit(3);
      Recorder r(*db, bench_run());
      r.job_begins(receiver());
      for (int i = 0; i < kEntries; ++i) {
        r.procedure_begins("ALIGN IF SYSTEM");
        r.procedure_ends(entry("ALIGN IF SYSTEM", shell::Outcome::kCompleted,
                               {{"peak_reading", shell::ResultValue::number(i)}}));
      }
      ::_exit(r.failed_writes() == 0 ? 0 : 4);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The raw status is printed on failure; on Linux the exit code is in its second byte, so code
    // 3 shows as 768 and code 4 as 1024.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  auto db = open_rw(path);
  ASSERT_TRUE(db);
  EXPECT_EQ(query(*db, "SELECT count(*) FROM jobs"), "2");
  EXPECT_EQ(query(*db, "SELECT count(*) FROM procedures"), std::to_string(2 * kEntries));
  // Each entry has a single value, so results and procedures both come to 2 * 60 = 120 rows. Fewer
  // would mean that a write was lost although its child reported none.
  EXPECT_EQ(query(*db, "SELECT count(*) FROM results"), std::to_string(2 * kEntries));
  EXPECT_EQ(query(*db, "PRAGMA integrity_check"), "ok");
}

}  // namespace
}  // namespace qm::records
