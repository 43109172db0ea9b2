// Records room: sending a bench's file to the workshop's server.
#include "records/pg_sender.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>
#include <vector>

#include "shell/threads.h"

namespace qm::records {

namespace {

// Rows per batch: a batch is one transaction on the server.
constexpr int kBatch = 500;

// A prepared statement on the raw handle, for the typed reading the copy needs.
class Local {
 public:
  Local(const Database& db, const std::string& sql) {
    if (sqlite3_prepare_v2(db.handle(), sql.c_str(), -1, &s_, nullptr) != SQLITE_OK) {
      sqlite3_finalize(s_);
      s_ = nullptr;
    }
  }
  ~Local() { sqlite3_finalize(s_); }
  Local(const Local&) = delete;
  Local& operator=(const Local&) = delete;

  bool ok() const { return s_ != nullptr; }
  sqlite3_stmt* get() const { return s_; }
  void bind(int i, const std::string& text) {
    sqlite3_bind_text(s_, i, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  void bind(int i, long long n) { sqlite3_bind_int64(s_, i, n); }
  // SQLITE_ROW, SQLITE_DONE, or an error.
  int step() { return s_ ? sqlite3_step(s_) : SQLITE_MISUSE; }
  void reset() {
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
  }
  long long number(int column) const { return sqlite3_column_int64(s_, column); }
  std::string text(int column) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s_, column));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s_, column))) : "";
  }

  // The column as the server takes it: text, "true"/"false", a REAL with every digit it has.
  PgValue value(int column, ColumnKind kind) const {
    if (sqlite3_column_type(s_, column) == SQLITE_NULL) return std::nullopt;
    switch (kind) {
      case ColumnKind::kBool:
        return sqlite3_column_int64(s_, column) != 0 ? "true" : "false";
      case ColumnKind::kReal: {
        char text[40];
        std::snprintf(text, sizeof text, "%.17g", sqlite3_column_double(s_, column));
        return std::string(text);
      }
      case ColumnKind::kInteger:
        return std::to_string(sqlite3_column_int64(s_, column));
      case ColumnKind::kText:
        break;
    }
    return text(column);
  }

 private:
  sqlite3_stmt* s_ = nullptr;
};

// The row's values behind the reference, columns from `first` on.
std::vector<PgValue> values_of(const Local& s, std::string reference, int first,
                               std::span<const Column> cols) {
  std::vector<PgValue> v;
  v.reserve(cols.size() + 1);
  v.emplace_back(std::move(reference));
  for (std::size_t i = 0; i < cols.size(); ++i) {
    v.push_back(s.value(first + static_cast<int>(i), cols[i].kind));
  }
  return v;
}

const char* kNotSent =
    "NOT EXISTS (SELECT 1 FROM workshop_sent s WHERE s.workshop = ?1 AND s.uuid = %s.uuid)";

std::string not_sent(const char* alias) {
  char text[200];
  std::snprintf(text, sizeof text, kNotSent, alias);
  return text;
}

// One batch read from the file in one snapshot: the jobs and entries, each row's values.
struct Batch {
  std::vector<std::vector<PgValue>> jobs, procedures, results, figures;
  std::vector<std::string> uuids;
  long long job_count = 0, entry_count = 0;
};

// Where a pass has come to: the rows before are sent (or were when it read them).
struct Cursor {
  long long job = 0, procedure = 0;
};

// A full batch of jobs is sent alone; the entries follow once every job is out, each batch of
// them with the jobs that came meanwhile, so that an entry never goes before its job.
bool read_batch(Database& local, const std::string& workshop, Cursor& at, Batch& b,
                std::string& error) {
  const auto jobs = job_columns();
  Local j(local, "SELECT j.id, " + column_list(jobs, "j.") + " FROM jobs j WHERE j.id > ?3 AND " +
                     not_sent("j") + " ORDER BY j.id LIMIT ?2");
  j.bind(1, workshop);
  j.bind(2, static_cast<long long>(kBatch));
  j.bind(3, at.job);
  int rc;
  while ((rc = j.step()) == SQLITE_ROW) {
    at.job = j.number(0);
    // The first column is the uuid: the job's reference on the server is itself.
    std::vector<PgValue> v;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      v.push_back(j.value(1 + static_cast<int>(i), jobs[i].kind));
    }
    b.uuids.push_back(*v.front());
    b.jobs.push_back(std::move(v));
  }
  if (rc != SQLITE_DONE) {
    error = local.last_error();
    return false;
  }
  b.job_count = static_cast<long long>(b.jobs.size());
  if (b.job_count == kBatch) return true;
  const auto procs = procedure_columns();
  Local p(local, "SELECT p.id, j.uuid, " + column_list(procs, "p.") +
                     " FROM procedures p JOIN jobs j ON j.id = p.job_id WHERE p.id > ?3 AND " +
                     not_sent("p") + " ORDER BY p.id LIMIT ?2");
  p.bind(1, workshop);
  p.bind(2, static_cast<long long>(kBatch));
  p.bind(3, at.procedure);
  Local r(local, "SELECT " + column_list(result_columns()) +
                     " FROM results WHERE procedure_id = ?1 ORDER BY position");
  Local f(local, "SELECT " + column_list(figure_columns()) +
                     " FROM figures WHERE procedure_id = ?1 ORDER BY position");
  if (!p.ok() || !r.ok() || !f.ok()) {
    error = local.last_error();
    return false;
  }
  while ((rc = p.step()) == SQLITE_ROW) {
    at.procedure = p.number(0);
    std::vector<PgValue> v = values_of(p, p.text(1), 2, procs);
    const std::string uuid = *v[1];
    b.uuids.push_back(uuid);
    b.procedures.push_back(std::move(v));
    for (auto [s, out, cols] : {std::tuple{&r, &b.results, result_columns()},
                                std::tuple{&f, &b.figures, figure_columns()}}) {
      s->reset();
      s->bind(1, p.number(0));
      int row;
      while ((row = s->step()) == SQLITE_ROW) out->push_back(values_of(*s, uuid, 0, cols));
      if (row != SQLITE_DONE) {
        error = local.last_error();
        return false;
      }
    }
  }
  if (rc != SQLITE_DONE) {
    error = local.last_error();
    return false;
  }
  b.entry_count = static_cast<long long>(b.procedures.size());
  return true;
}

// Rows per INSERT: one statement carries many rows (and at most 65,535 values).
constexpr std::size_t kRowsPerStatement = 100;

// The table's rows in INSERTs of many rows each.
void add_rows(PgConnection::Pipeline& pipe, const std::string& head, std::size_t width,
              const std::vector<std::vector<PgValue>>& rows) {
  for (std::size_t first = 0; first < rows.size(); first += kRowsPerStatement) {
    const std::size_t n = std::min(kRowsPerStatement, rows.size() - first);
    std::string sql = head;
    std::vector<PgValue> values;
    values.reserve(n * width);
    for (std::size_t r = 0; r < n; ++r) {
      sql += r ? ", (" : " VALUES (";
      for (std::size_t c = 0; c < width; ++c) {
        sql += (c ? ", $" : "$") + std::to_string(values.size() + 1);
        values.push_back(rows[first + r][c]);
      }
      sql += ")";
    }
    // Only INSERT is granted: no conflict target, which would need the right to read it.
    pipe.add(sql + " ON CONFLICT DO NOTHING", values);
  }
}

bool send_batch(PgConnection& server, const Batch& b, std::string& error) {
  if (!server.exec("BEGIN", error)) return false;
  {
    PgConnection::Pipeline pipe(server);
    const auto head = [](const char* table, const char* reference, std::span<const Column> c) {
      return std::string("INSERT INTO qm4620.") + table + " (" + reference +
             (reference[0] ? ", " : "") + column_list(c) + ")";
    };
    add_rows(pipe, head("jobs", "", job_columns()), job_columns().size(), b.jobs);
    add_rows(pipe, head("procedures", "job_uuid", procedure_columns()),
             procedure_columns().size() + 1, b.procedures);
    add_rows(pipe, head("results", "procedure_uuid", result_columns()), result_columns().size() + 1,
             b.results);
    add_rows(pipe, head("figures", "procedure_uuid", figure_columns()), figure_columns().size() + 1,
             b.figures);
    if (!pipe.finish(error)) {
      std::string ignored;
      server.exec("ROLLBACK", ignored);
      return false;
    }
  }
  return server.exec("COMMIT", error);
}

bool note_sent(Database& local, const std::string& workshop, const Batch& b, std::string& error) {
  if (!local.exec("BEGIN IMMEDIATE", error)) return false;
  Local s(local, "INSERT OR IGNORE INTO workshop_sent (workshop, uuid) VALUES (?1, ?2)");
  for (const std::string& uuid : b.uuids) {
    s.reset();
    s.bind(1, workshop);
    s.bind(2, uuid);
    if (s.step() != SQLITE_DONE) {
      error = local.last_error();
      std::string ignored;
      local.exec("ROLLBACK", ignored);
      return false;
    }
  }
  return local.exec("COMMIT", error);
}

}  // namespace

bool prepare_sent_table(Database& local, std::string& error) {
  return local.exec(
      "CREATE TABLE IF NOT EXISTS workshop_sent (workshop TEXT NOT NULL, uuid TEXT NOT NULL, "
      "PRIMARY KEY (workshop, uuid)) WITHOUT ROWID",
      error);
}

bool send_pending(Database& local, PgConnection& server, const std::string& workshop_id,
                  SendTally& sent, std::string& error) {
  if (!prepare_sent_table(local, error)) return false;
  Cursor at;
  for (;;) {
    Batch b;
    // One snapshot of the file: the entries read belong to the jobs read, or to jobs sent.
    if (!local.exec("BEGIN", error)) return false;
    const bool read = read_batch(local, workshop_id, at, b, error);
    std::string ignored;
    local.exec("COMMIT", ignored);
    if (!read) return false;
    if (b.uuids.empty()) return true;
    if (!send_batch(server, b, error)) return false;
    if (!note_sent(local, workshop_id, b, error)) return false;
    sent.jobs += b.job_count;
    sent.entries += b.entry_count;
  }
}

bool count_pending(Database& local, const std::string& workshop_id, SendTally& waiting,
                   std::string& error) {
  if (!prepare_sent_table(local, error)) return false;
  const std::string which = workshop_id.empty() ? "" : "s.workshop = ?1 AND ";
  for (auto [table, out] : {std::pair{"jobs", &waiting.jobs}, {"procedures", &waiting.entries}}) {
    Local s(local, std::string("SELECT count(*) FROM ") + table +
                       " t WHERE NOT EXISTS (SELECT 1 FROM workshop_sent s WHERE " + which +
                       "s.uuid = t.uuid)");
    if (!workshop_id.empty()) s.bind(1, workshop_id);
    if (s.step() != SQLITE_ROW) {
      error = local.last_error();
      return false;
    }
    *out = s.number(0);
  }
  return true;
}

bool WorkshopSender::start(Settings settings, std::unique_ptr<PgConnection> session,
                           std::optional<ServerState> state, std::string& error) {
  settings_ = std::move(settings);
  local_ = Database::open(settings_.records_path, Database::Mode::kReadWrite, error);
  if (!local_ || !prepare_sent_table(*local_, error)) return false;
  session_ = std::move(session);
  state_ = std::move(state);
  // The process's signals stay the main thread's.
  thread_ = shell::start_thread([this] { run(); });
  return true;
}

void WorkshopSender::wake() noexcept {
  {
    const std::lock_guard lock(mutex_);
    woken_ = true;
  }
  changed_.notify_one();
}

WorkshopSender::Summary WorkshopSender::stop() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_one();
  if (thread_.joinable()) thread_.join();
  Summary s{sent_, {}, failure_};
  if (local_) {
    std::string error;
    if (!count_pending(*local_, state_ ? state_->workshop_id : "", s.waiting, error) &&
        s.failure.empty()) {
      s.failure = error;
    }
  }
  session_.reset();
  local_.reset();
  return s;
}

WorkshopSender::~WorkshopSender() {
  if (thread_.joinable()) stop();
}

void WorkshopSender::run() {
  using Seconds = std::chrono::duration<double>;
  double retry_s = settings_.retry_first_s;
  for (;;) {
    bool last;
    {
      const std::lock_guard lock(mutex_);
      last = stopping_;
      woken_ = false;
    }
    const bool ok = pass();
    if (last) return;
    std::unique_lock lock(mutex_);
    if (ok) {
      retry_s = settings_.retry_first_s;
      changed_.wait(lock, [this] { return woken_ || stopping_; });
    } else {
      changed_.wait_for(lock, Seconds(retry_s), [this] { return stopping_; });
      retry_s = std::min(retry_s * 2, settings_.retry_most_s);
    }
  }
}

bool WorkshopSender::pass() {
  std::string error;
  if (!session_ || !session_->alive()) {
    PgConnection::Failure failure;
    session_ = PgConnection::connect(settings_.conninfo, failure, error);
    if (session_) state_ = check_server(*session_, error);
    if (!session_ || !state_) {
      session_.reset();
      failure_ = error;
      if (!away_noted_ && settings_.note) settings_.note("workshop server away: " + error);
      away_noted_ = true;
      return false;
    }
  }
  SendTally sent;
  const bool ok = send_pending(*local_, *session_, state_->workshop_id, sent, error);
  sent_.jobs += sent.jobs;
  sent_.entries += sent.entries;
  if (ok) {
    failure_.clear();
    if (away_noted_ && settings_.note) settings_.note("workshop server reached again");
    away_noted_ = false;
    return true;
  }
  failure_ = error;
  if (!away_noted_ && settings_.note) settings_.note("workshop server: " + error);
  away_noted_ = true;
  return false;
}

}  // namespace qm::records
