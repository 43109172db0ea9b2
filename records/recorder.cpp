// Records room: writing jobs and procedure entries.
#include "records/recorder.h"

#include <ctime>
#include <utility>

namespace qm::records {

namespace {

// Rolls back whatever the transaction did unless it was committed.
class Transaction {
 public:
  explicit Transaction(Database& db) : db_(db) {}
  // Runs on each way out of the scope, early returns and exceptions included. A failed COMMIT
  // leaves open_ set, so that case is rolled back here too.
  ~Transaction() {
    if (open_) {
      std::string ignored;
      db_.exec("ROLLBACK", ignored);
    }
  }
  bool begin(std::string& error) {
    if (!db_.still_writable(error)) return false;
    // IMMEDIATE takes SQLite's write lock at once, so a file locked by another writer is noticed
    // here and not at the first INSERT.
    return open_ = db_.exec("BEGIN IMMEDIATE", error);
  }
  bool commit(std::string& error) {
    if (!db_.exec("COMMIT", error)) return false;
    open_ = false;
    return true;
  }

 private:
  Database& db_;
  bool open_ = false;
};

}  // namespace

std::string utc_now() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  // Fixed width with leading zeros: the report cuts the date and the minutes out of this text by
  // position.
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

Recorder::Recorder(Database& db, RunInfo run, Note note, Now now)
    : db_(db), run_(std::move(run)), note_(std::move(note)), now_(std::move(now)) {}

void Recorder::job_begins(const shell::JobStart& job) noexcept {
  try {
    // Kept before the write is tried: if it fails, procedure_ends can still insert the job with
    // its true start time.
    job_ = Job{now_(), job};
    // Forget the former job's row first, or the new job's entries would be filed under it.
    job_id_.reset();
    std::string error;
    Transaction t(db_);
    if (!t.begin(error) || !insert_job(error) || !t.commit(error)) {
      // Tried again with the job's first entry.
      job_id_.reset();
      failed("job", error);
    }
  } catch (...) {
    failed("job", "out of memory");
  }
}

void Recorder::procedure_begins(std::string_view /*title*/) noexcept {
  try {
    procedure_started_ = now_();
  } catch (...) {
    // An empty start makes insert_entry use the end time, and not the start of some procedure
    // before.
    procedure_started_.clear();
  }
}

void Recorder::procedure_ends(const shell::ProcedureResults& entry) noexcept {
  try {
    // A procedure runs only while logged on; without a job there is nothing to file it under.
    if (!job_) return;
    std::string error;
    Transaction t(db_);
    // Tells an id committed earlier from one that insert_job sets inside this transaction. The
    // rollback removes the latter's row, so that id must be forgotten below, while the former
    // stays valid.
    const bool job_was_written = job_id_.has_value();
    if (!t.begin(error) || (!job_id_ && !insert_job(error)) || !insert_entry(entry, error) ||
        !t.commit(error)) {
      if (!job_was_written) job_id_.reset();
      failed("\"" + entry.title + "\"", error);
    }
  } catch (...) {
    failed("entry", "out of memory");
  }
}

void Recorder::set_instrument(std::optional<std::string> identity) noexcept {
  try {
    // Kept even when no job is written yet: insert_job stores it with the next row, so the early
    // return below loses nothing.
    instrument_ = std::move(identity);
    if (!job_id_) return;
    std::string error;
    if (!db_.still_writable(error)) {
      failed("instrument", error);
      return;
    }
    Statement s(db_, "UPDATE jobs SET instrument = ?1 WHERE id = ?2");
    s.bind_optional(1, instrument_).bind(2, *job_id_);
    s.step();
    if (!s.done()) failed("instrument", db_.last_error());
  } catch (...) {
    failed("instrument", "out of memory");
  }
}

bool Recorder::insert_job(std::string& error) {
  Statement s(db_,
              "INSERT INTO jobs (started, identity, identity_bytes, extended_memory, unit, "
              "operator, device, virtual, program_version, instrument) "
              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
  const shell::JobStart& j = job_->start;
  const int port = j.port_number;
  // Port 1 takes devices[0] and port 2 devices[1]; for other port numbers the column gets an empty
  // text.
  const std::string device =
      port == 1 || port == 2 ? run_.devices[static_cast<std::size_t>(port - 1)] : std::string();
  s.bind(1, job_->started)
      .bind(2, shell::glyphs_utf8(j.identity))
      .bind(3, j.identity_bytes)
      .bind(4, j.extended_memory ? 1LL : 0LL)
      .bind_optional(5, run_.unit)
      .bind(6, run_.operator_name)
      .bind(7, device)
      .bind(8, run_.virtual_receiver ? 1LL : 0LL)
      .bind(9, run_.program_version)
      .bind_optional(10, instrument_);
  s.step();
  if (!s.done()) {
    error = db_.last_error();
    return false;
  }
  // Set before the caller commits, because insert_entry needs it in the same transaction. The
  // caller clears it again when a later step reports failure.
  job_id_ = db_.last_insert_id();
  return true;
}

bool Recorder::insert_entry(const shell::ProcedureResults& entry, std::string& error) {
  Statement proc(db_,
                 "INSERT INTO procedures (job_id, title, started, ended, outcome) "
                 "VALUES (?1, ?2, ?3, ?4, ?5)");
  // Read once, so that an entry without a known start gets exactly equal start and end times.
  const std::string ended = now_();
  proc.bind(1, *job_id_)
      .bind(2, shell::glyphs_utf8(entry.title))
      .bind(3, procedure_started_.empty() ? ended : procedure_started_)
      .bind(4, ended)
      .bind(5, shell::outcome_word(entry.outcome));
  proc.step();
  if (!proc.done()) {
    error = db_.last_error();
    return false;
  }
  // Fetched before the results go in, since each further INSERT changes the last insert id.
  const long long id = db_.last_insert_id();
  Statement value(db_,
                  "INSERT INTO results (procedure_id, position, name, value) "
                  "VALUES (?1, ?2, ?3, ?4)");
  long long position = 0;
  for (const auto& [name, v] : entry.values) {
    // The one prepared statement serves all values; SQLite takes new bindings only after a reset.
    value.reset();
    value.bind(1, id).bind(2, position++).bind(3, name).bind(4, v.json());
    value.step();
    if (!value.done()) {
      error = db_.last_error();
      return false;
    }
  }
  return true;
}

// Swallows its own exceptions, as the callers are noexcept and a throw from the note would end the
// program. The count goes up first, so it holds even if the note fails.
void Recorder::failed(std::string_view what, const std::string& error) noexcept {
  try {
    ++failed_writes_;
    if (first_failure_.empty()) first_failure_ = error;
    if (note_) note_("record " + std::string(what) + " not written: " + error);
  } catch (...) {
  }
}

}  // namespace qm::records
