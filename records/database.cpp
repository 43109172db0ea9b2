// Records room: opening the records file, its schema and the migration from one version to the
// next.
#include "records/database.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <thread>
#include <utility>

namespace qm::records {

namespace {

// Each step takes a file from the version before it to its own; a new file goes through all of
// them. Never change a step that has been released: add one.
constexpr std::array<const char*, kSchemaVersion> kSteps{
    // 1: jobs, their procedures and the procedures' results.
    R"sql(
CREATE TABLE jobs (
  id INTEGER PRIMARY KEY,
  started TEXT NOT NULL,
  identity TEXT NOT NULL,
  identity_bytes TEXT NOT NULL,
  extended_memory INTEGER NOT NULL CHECK (extended_memory IN (0, 1)),
  unit TEXT,
  operator TEXT NOT NULL,
  device TEXT NOT NULL,
  virtual INTEGER NOT NULL CHECK (virtual IN (0, 1)),
  program_version TEXT NOT NULL
);
CREATE INDEX jobs_by_unit ON jobs (unit, started);
CREATE TABLE procedures (
  id INTEGER PRIMARY KEY,
  job_id INTEGER NOT NULL REFERENCES jobs (id) ON DELETE CASCADE,
  title TEXT NOT NULL,
  started TEXT NOT NULL,
  ended TEXT NOT NULL,
  outcome TEXT NOT NULL CHECK (outcome IN ('completed', 'failed', 'interrupted'))
);
CREATE INDEX procedures_by_job ON procedures (job_id);
CREATE TABLE results (
  procedure_id INTEGER NOT NULL REFERENCES procedures (id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  name TEXT NOT NULL,
  value TEXT NOT NULL CHECK (json_valid(value)),
  PRIMARY KEY (procedure_id, name)
);
)sql",
    // 2: the identity of the bench instrument (its *IDN? answer), where one was used.
    R"sql(
ALTER TABLE jobs ADD COLUMN instrument TEXT;
)sql",
    // 3: a record a quality system can sign: every job and entry with an identity of its own (so
    // a workshop's server keeps it once), the bench, the kind of device, the instruments and the
    // settings in force, the limits file's limits; an entry's reason, notes and verdict, and its
    // judged figures as found and as left. Jobs before this step were practice or service as
    // their virtual column says; their entries are judged by their outcome alone.
    R"sql(
ALTER TABLE jobs ADD COLUMN uuid TEXT;
UPDATE jobs SET uuid = lower(hex(randomblob(4)) || '-' || hex(randomblob(2)) || '-4' ||
  substr(hex(randomblob(2)), 2) || '-' || substr('89ab', 1 + abs(random()) % 4, 1) ||
  substr(hex(randomblob(2)), 2) || '-' || hex(randomblob(6)));
CREATE UNIQUE INDEX jobs_by_uuid ON jobs (uuid);
ALTER TABLE jobs ADD COLUMN bench TEXT;
ALTER TABLE jobs ADD COLUMN device_kind TEXT;
ALTER TABLE jobs ADD COLUMN instruments TEXT NOT NULL DEFAULT '[]' CHECK (json_valid(instruments));
ALTER TABLE jobs ADD COLUMN settings TEXT NOT NULL DEFAULT '{}' CHECK (json_valid(settings));
ALTER TABLE jobs ADD COLUMN limits TEXT NOT NULL DEFAULT '{}' CHECK (json_valid(limits));
UPDATE jobs SET instruments = json_array(json_object('role', 'generator 1', 'identity', instrument))
  WHERE instrument IS NOT NULL;
CREATE TABLE procedures_3 (
  id INTEGER PRIMARY KEY,
  job_id INTEGER NOT NULL REFERENCES jobs (id) ON DELETE CASCADE,
  uuid TEXT NOT NULL UNIQUE,
  title TEXT NOT NULL,
  started TEXT NOT NULL,
  ended TEXT NOT NULL,
  outcome TEXT NOT NULL
    CHECK (outcome IN ('completed', 'failed', 'interrupted', 'nothing saved')),
  reason TEXT,
  notes TEXT NOT NULL DEFAULT '[]' CHECK (json_valid(notes)),
  verdict TEXT NOT NULL CHECK (verdict IN ('pass', 'fail', 'not judged'))
);
INSERT INTO procedures_3 (id, job_id, uuid, title, started, ended, outcome, verdict)
  SELECT id, job_id, lower(hex(randomblob(4)) || '-' || hex(randomblob(2)) || '-4' ||
    substr(hex(randomblob(2)), 2) || '-' || substr('89ab', 1 + abs(random()) % 4, 1) ||
    substr(hex(randomblob(2)), 2) || '-' || hex(randomblob(6))),
    title, started, ended, outcome,
    CASE outcome WHEN 'failed' THEN 'fail' ELSE 'not judged' END
  FROM procedures;
DROP TABLE procedures;
ALTER TABLE procedures_3 RENAME TO procedures;
CREATE INDEX procedures_by_job ON procedures (job_id);
CREATE TABLE figures (
  procedure_id INTEGER NOT NULL REFERENCES procedures (id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  name TEXT NOT NULL,
  unit TEXT NOT NULL,
  found_value REAL,
  found_by TEXT,
  left_value REAL,
  left_by TEXT,
  low REAL,
  high REAL,
  limit_origin TEXT,
  verdict TEXT NOT NULL CHECK (verdict IN ('pass', 'fail', 'not judged')),
  PRIMARY KEY (procedure_id, name)
);
)sql",
};

std::string open_failure(sqlite3* db, const std::string& path) {
  if (!db) return "out of memory";
  const int code = sqlite3_extended_errcode(db);
  if (code == SQLITE_CANTOPEN_SYMLINK) return "is a symbolic link; name the file itself";
  std::string why = sqlite3_errmsg(db);
  const int sys = sqlite3_system_errno(db);
  if (sys != 0) why += std::string(" (") + std::strerror(sys) + ")";
  (void)path;
  return why;
}

// Why SQLite could not go on, in the words of what happened: a full disk is no fault of the file.
std::string failure_reason(sqlite3* db, const std::string& why) {
  const int code = sqlite3_extended_errcode(db) & 0xFF;
  const int sys = sqlite3_system_errno(db);
  if (sys == ENOSPC || code == SQLITE_FULL) return "no space left on the device (" + why + ")";
  if (sys == EDQUOT) return "the disk quota is used up (" + why + ")";
  if (code == SQLITE_IOERR || code == SQLITE_CANTOPEN || code == SQLITE_PERM ||
      code == SQLITE_READONLY) {
    return sys != 0 ? why + " (" + std::strerror(sys) + ")" : why;
  }
  return "not a records file (" + why + ")";
}

// The columns of a one-row query.
bool query_numbers(sqlite3* db, const char* sql, std::initializer_list<long long*> out,
                   std::string& error) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
    error = sqlite3_errmsg(db);
    sqlite3_finalize(stmt);
    return false;
  }
  const int rc = sqlite3_step(stmt);
  int column = 0;
  for (long long* o : out) *o = rc == SQLITE_ROW ? sqlite3_column_int64(stmt, column++) : 0;
  if (rc != SQLITE_ROW) error = sqlite3_errmsg(db);
  sqlite3_finalize(stmt);
  return rc == SQLITE_ROW;
}

bool query_number(sqlite3* db, const char* sql, long long& out, std::string& error) {
  return query_numbers(db, sql, {&out}, error);
}

}  // namespace

std::string default_records_path() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is invalid and ignored, as XDG asks.
  if (xdg && xdg[0] == '/') return std::string(xdg) + "/qm4620/records.sqlite";
  const char* home = std::getenv("HOME");
  if (!home || home[0] == '\0') return {};
  return std::string(home) + "/.local/share/qm4620/records.sqlite";
}

bool make_private_folders(const std::string& path, std::string& error) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    const std::string folder = path.substr(0, slash);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
      error = folder + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

std::unique_ptr<Database> Database::open(const std::string& path, Mode mode, std::string& error,
                                         int busy_timeout_ms) {
  // A device or a pipe is no records file (SQLite would try to read it all the same).
  struct stat st {};
  const bool exists = ::lstat(path.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
    error = "not a regular file";
    return nullptr;
  }
  // A new file is made here, mode 0600 whatever the umask, since SQLite would make it 0644: the
  // record names the technicians and the units. Its -wal and -shm take the file's mode.
  if (mode == Mode::kReadWrite && !exists) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // Where it cannot be made, SQLite's opening below says why.
    if (fd >= 0) ::close(fd);
  }
  const int flags = SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX |
                    (mode == Mode::kReadWrite ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE
                                              : SQLITE_OPEN_READONLY);
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    error = open_failure(db, path);
    sqlite3_close_v2(db);
    return nullptr;
  }
  std::unique_ptr<Database> d(new Database(db, path));
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, busy_timeout_ms);
  // Where another program opens the same file at the same moment, some steps (the switch to WAL
  // above all) are refused at once rather than waited for: they are tried again, a while apart,
  // up to the busy time-out.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(busy_timeout_ms);
  while (!d->prepare_schema(mode, kSchemaVersion, error)) {
    if ((sqlite3_errcode(db) & 0xFF) != SQLITE_BUSY ||
        std::chrono::steady_clock::now() >= deadline) {
      return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return d;
}

std::unique_ptr<Database> Database::open_at_version(const std::string& path, int version,
                                                    std::string& error) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db,
                      SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                      nullptr) != SQLITE_OK) {
    error = open_failure(db, path);
    sqlite3_close_v2(db);
    return nullptr;
  }
  std::unique_ptr<Database> d(new Database(db, path));
  if (!d->prepare_schema(Mode::kReadWrite, version, error)) return nullptr;
  return d;
}

Database::Database(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {
  struct stat st {};
  if (::stat(path_.c_str(), &st) == 0) {
    device_ = st.st_dev;
    inode_ = st.st_ino;
  }
}

bool Database::still_writable(std::string& error) const {
  struct stat st {};
  if (::lstat(path_.c_str(), &st) != 0) {
    error = errno == ENOENT ? "the records file was removed" : std::strerror(errno);
    return false;
  }
  if (st.st_dev != device_ || st.st_ino != inode_) {
    error = "the records file was replaced by another file";
    return false;
  }
  // The write bits, not only access(): root may write anything, and is still told no by them.
  if ((st.st_mode & 0222) == 0 || ::access(path_.c_str(), W_OK) != 0) {
    error = "the records file was made read-only";
    return false;
  }
  return true;
}

Database::~Database() {
  sqlite3_close_v2(db_);
}

bool Database::exec(std::string_view sql, std::string& error) {
  char* message = nullptr;
  const std::string text(sql);
  if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return true;
  error = message ? message : sqlite3_errmsg(db_);
  sqlite3_free(message);
  return false;
}

std::string Database::last_error() const {
  return sqlite3_errmsg(db_);
}

long long Database::last_insert_id() const {
  return sqlite3_last_insert_rowid(db_);
}

bool Database::prepare_schema(Mode mode, int target_version, std::string& error) {
  long long application_id = 0, version = 0, objects = 0;
  std::string why;
  // One statement, so one read of the file: another program's migration is seen whole or not at
  // all.
  if (!query_numbers(db_,
                     "SELECT (SELECT application_id FROM pragma_application_id), "
                     "(SELECT user_version FROM pragma_user_version), "
                     "(SELECT count(*) FROM sqlite_schema)",
                     {&application_id, &version, &objects}, why)) {
    error = failure_reason(db_, why);
    return false;
  }
  const bool empty = application_id == 0 && version == 0 && objects == 0;
  if (!empty && application_id != kApplicationId) {
    error = "not a records file of qm4620 (another program's database)";
    return false;
  }
  if (version > kSchemaVersion) {
    error = "written by a later version of qm4620 (schema " + std::to_string(version) +
            "; this one knows up to " + std::to_string(kSchemaVersion) + ")";
    return false;
  }
  if (mode == Mode::kReadOnly) {
    if (empty) {
      error = "holds no records";
      return false;
    }
    if (version < target_version) {
      error = "of an earlier schema (" + std::to_string(version) +
              "); open it once with qm4620 or with write access to update it";
      return false;
    }
    return true;
  }
  // WAL lets a second bench read and write the same file; NORMAL keeps every committed entry
  // through a crash of the program (a power cut may lose the last one, never the file).
  if (!exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON", why)) {
    error = failure_reason(db_, why);
    return false;
  }
  if (version >= target_version) return true;
  // A step may rebuild a table that others refer to: with the foreign keys enforced, dropping the
  // old one would delete what refers to it. They are off for the migration (the pragma does
  // nothing inside a transaction) and checked before the commit.
  struct ForeignKeysBack {
    Database& d;
    ~ForeignKeysBack() {
      std::string ignored;
      d.exec("PRAGMA foreign_keys=ON", ignored);
    }
  } foreign_keys_back{*this};
  if (!exec("PRAGMA foreign_keys=OFF", why)) {
    error = why;
    return false;
  }
  // Another program may be migrating the same file: the transaction waits for it, and then the
  // version is read again inside.
  if (!exec("BEGIN IMMEDIATE", why)) {
    error = why;
    return false;
  }
  if (!query_number(db_, "PRAGMA user_version", version, why)) {
    exec("ROLLBACK", why);
    error = why;
    return false;
  }
  for (long long step = version; step < target_version; ++step) {
    if (!exec(kSteps[static_cast<std::size_t>(step)], why)) {
      std::string ignored;
      exec("ROLLBACK", ignored);
      error = "cannot update the schema to version " + std::to_string(step + 1) + ": " + why;
      return false;
    }
  }
  long long dangling = 0;
  if (!query_number(db_, "SELECT count(*) FROM pragma_foreign_key_check", dangling, why) ||
      dangling != 0) {
    std::string ignored;
    exec("ROLLBACK", ignored);
    error = "cannot update the schema: " +
            (dangling != 0 ? std::to_string(dangling) + " rows refer to rows that are gone" : why);
    return false;
  }
  const std::string stamp = "PRAGMA application_id=" + std::to_string(kApplicationId) +
                            "; PRAGMA user_version=" + std::to_string(target_version);
  if (!exec(stamp, why) || !exec("COMMIT", why)) {
    std::string ignored;
    exec("ROLLBACK", ignored);
    error = why;
    return false;
  }
  return true;
}

Statement::Statement(const Database& db, std::string_view sql) {
  if (sqlite3_prepare_v2(db.handle(), sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) !=
      SQLITE_OK) {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
  }
}

Statement::~Statement() {
  sqlite3_finalize(stmt_);
}

Statement& Statement::bind(int index, std::string_view text) {
  if (stmt_) {
    sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  }
  return *this;
}

Statement& Statement::bind(int index, long long value) {
  if (stmt_) sqlite3_bind_int64(stmt_, index, value);
  return *this;
}

Statement& Statement::bind(int index, double value) {
  if (stmt_) sqlite3_bind_double(stmt_, index, value);
  return *this;
}

Statement& Statement::bind_optional(int index, const std::optional<double>& value) {
  return value ? bind(index, *value) : bind_null(index);
}

Statement& Statement::bind_null(int index) {
  if (stmt_) sqlite3_bind_null(stmt_, index);
  return *this;
}

Statement& Statement::bind_optional(int index, const std::optional<std::string>& text) {
  return text ? bind(index, std::string_view(*text)) : bind_null(index);
}

bool Statement::step() {
  if (!stmt_) {
    done_ = false;
    return false;
  }
  const int rc = sqlite3_step(stmt_);
  done_ = rc == SQLITE_DONE;
  return rc == SQLITE_ROW;
}

void Statement::reset() {
  if (stmt_) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  done_ = false;
}

std::string Statement::text(int column) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)))
           : std::string();
}

std::optional<std::string> Statement::optional_text(int column) const {
  if (is_null(column)) return std::nullopt;
  return text(column);
}

long long Statement::number(int column) const {
  return sqlite3_column_int64(stmt_, column);
}

double Statement::real(int column) const {
  return sqlite3_column_double(stmt_, column);
}

std::optional<double> Statement::optional_real(int column) const {
  if (is_null(column)) return std::nullopt;
  return real(column);
}

bool Statement::is_null(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

}  // namespace qm::records
