// Records room: the rows of a job and an entry going into the records file, each write in one
// transaction.
#include <utility>

#include "records/recorder.h"

namespace qm::records {

namespace {

// Rolls back whatever the transaction did unless it was committed.
class Transaction {
 public:
  explicit Transaction(Database& db) : db_(db) {}
  ~Transaction() {
    if (open_) {
      std::string ignored;
      db_.exec("ROLLBACK", ignored);
    }
  }
  bool begin(std::string& error) {
    if (!db_.still_writable(error)) return false;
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

std::optional<long long> Recorder::job_row(const JobWrite& j, std::string& error) {
  {
    Statement find(db_, "SELECT id FROM jobs WHERE uuid = ?1");
    find.bind(1, j.uuid);
    if (find.step()) return find.number(0);
    if (!find.done()) {
      error = db_.last_error();
      return std::nullopt;
    }
  }
  Statement s(db_,
              "INSERT INTO jobs (started, identity, identity_bytes, extended_memory, unit, "
              "operator, device, virtual, program_version, instrument, uuid, bench, device_kind, "
              "instruments, settings, limits) "
              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)");
  s.bind(1, j.started)
      .bind(2, j.identity)
      .bind(3, j.identity_bytes)
      .bind(4, j.extended_memory ? 1LL : 0LL)
      .bind_optional(5, j.unit)
      .bind(6, j.operator_name)
      .bind(7, j.device)
      .bind(8, j.is_virtual ? 1LL : 0LL)
      .bind(9, j.program_version)
      .bind_optional(10, j.instrument)
      .bind(11, j.uuid)
      .bind_optional(12, j.bench)
      .bind_optional(13, j.device_kind)
      .bind(14, j.instruments)
      .bind(15, j.settings)
      .bind(16, j.limits);
  s.step();
  if (!s.done()) {
    error = db_.last_error();
    return std::nullopt;
  }
  return db_.last_insert_id();
}

bool Recorder::write(const PendingWrite& w, std::string& error) {
  Transaction t(db_);
  if (!t.begin(error)) return false;
  const std::optional<long long> job_id = job_row(w.job, error);
  if (!job_id) return false;
  if (w.entry) {
    // A retry after a commit whose answer was lost, or an entry taken in from the journal twice,
    // is in the file already.
    Statement find(db_, "SELECT 1 FROM procedures WHERE uuid = ?1");
    find.bind(1, w.entry->uuid);
    const bool there = find.step();
    if (!there && !find.done()) {
      error = db_.last_error();
      return false;
    }
    if (!there && !insert_entry(*job_id, *w.entry, error)) return false;
  }
  if (!t.commit(error)) return false;
  const std::lock_guard lock(mutex_);
  if (w.job.uuid == last_job_uuid_) job_id_ = job_id;
  return true;
}

bool Recorder::insert_entry(long long job_id, const EntryWrite& e, std::string& error) {
  Statement proc(db_,
                 "INSERT INTO procedures (job_id, title, started, ended, outcome, uuid, reason, "
                 "notes, verdict) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
  proc.bind(1, job_id)
      .bind(2, e.title)
      .bind(3, e.started)
      .bind(4, e.ended)
      .bind(5, e.outcome)
      .bind(6, e.uuid)
      .bind_optional(7, e.reason)
      .bind(8, e.notes)
      .bind(9, e.verdict);
  proc.step();
  if (!proc.done()) {
    error = db_.last_error();
    return false;
  }
  const long long id = db_.last_insert_id();
  Statement value(db_,
                  "INSERT INTO results (procedure_id, position, name, value) "
                  "VALUES (?1, ?2, ?3, ?4)");
  long long position = 0;
  for (const auto& [name, v] : e.values) {
    value.reset();
    value.bind(1, id).bind(2, position++).bind(3, name).bind(4, v);
    value.step();
    if (!value.done()) {
      error = db_.last_error();
      return false;
    }
  }
  Statement figure(db_,
                   "INSERT INTO figures (procedure_id, position, name, unit, found_value, "
                   "found_by, left_value, left_by, low, high, limit_origin, verdict) "
                   "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)");
  for (std::size_t i = 0; i < e.figures.size(); ++i) {
    const FigureWrite& f = e.figures[i];
    figure.reset();
    figure.bind(1, id)
        .bind(2, static_cast<long long>(i))
        .bind(3, f.name)
        .bind(4, f.unit)
        .bind_optional(5, f.found_value)
        .bind_optional(6, f.found_by)
        .bind_optional(7, f.left_value)
        .bind_optional(8, f.left_by)
        .bind_optional(9, f.low)
        .bind_optional(10, f.high)
        .bind_optional(11, f.limit_origin)
        .bind(12, f.verdict);
    figure.step();
    if (!figure.done()) {
      error = db_.last_error();
      return false;
    }
  }
  return true;
}

}  // namespace qm::records
