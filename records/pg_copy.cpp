// Records room: copying the server's jobs into a private records file.
#include "records/pg_copy.h"

#include <sqlite3.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <span>

#include "records/pg_schema.h"

namespace qm::records {

namespace {

// The jobs selected, by $1 (a bench), $2 (one job) and $3 (with the unit's other jobs).
constexpr const char* kSelected =
    "WITH sel AS (SELECT j.id, j.uuid FROM qm4620.jobs j WHERE "
    "CASE WHEN $2::bigint IS NULL THEN ($1::text IS NULL OR j.bench = $1) "
    "ELSE j.id = $2 OR ($3::boolean AND j.unit = (SELECT unit FROM qm4620.jobs WHERE id = $2)) "
    "END) ";

// Binds the server's text of a column as SQLite keeps that column.
void bind(sqlite3_stmt* s, int index, const PgResult& r, int row, int column, ColumnKind kind) {
  if (r.is_null(row, column)) {
    sqlite3_bind_null(s, index);
    return;
  }
  const std::string text = r.text(row, column);
  switch (kind) {
    case ColumnKind::kBool:
      sqlite3_bind_int(s, index, text == "t" ? 1 : 0);
      return;
    case ColumnKind::kReal:
      sqlite3_bind_double(s, index, std::strtod(text.c_str(), nullptr));
      return;
    case ColumnKind::kInteger:
      sqlite3_bind_int64(s, index, std::strtoll(text.c_str(), nullptr, 10));
      return;
    case ColumnKind::kText:
      sqlite3_bind_text(s, index, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      return;
  }
}

// One table's rows: the server's query gives the row's id and reference (where it has them)
// first, then the shared columns; the same order goes into the file.
bool copy_table(PgConnection& server, Database& file, const std::vector<PgValue>& selection,
                const std::string& server_sql, const std::string& file_sql, int leading,
                std::span<const Column> columns, long long& rows, std::string& error) {
  const PgResult r = server.query(kSelected + server_sql, selection);
  if (!r.ok()) {
    error = r.error();
    return false;
  }
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(file.handle(), file_sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
    error = file.last_error();
    sqlite3_finalize(s);
    return false;
  }
  for (int row = 0; row < r.rows(); ++row) {
    sqlite3_reset(s);
    for (int i = 0; i < leading; ++i) bind(s, i + 1, r, row, i, ColumnKind::kInteger);
    for (std::size_t i = 0; i < columns.size(); ++i) {
      const int at = leading + static_cast<int>(i);
      bind(s, at + 1, r, row, at, columns[i].kind);
    }
    if (sqlite3_step(s) != SQLITE_DONE) {
      error = file.last_error();
      sqlite3_finalize(s);
      return false;
    }
  }
  sqlite3_finalize(s);
  rows = r.rows();
  return true;
}

}  // namespace

ServerCopy::~ServerCopy() {
  if (!folder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
}

bool ServerCopy::make(PgConnection& server, const ServerSelection& sel, std::string& error) {
  const char* tmp = std::getenv("TMPDIR");
  std::string name = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/qm4620-workshop-XXXXXX";
  if (!::mkdtemp(name.data())) {
    error = "no private folder for the server's jobs in " + name;
    return false;
  }
  folder_ = name;
  path_ = folder_ + "/records.sqlite";
  auto file = Database::open(path_, Database::Mode::kReadWrite, error);
  // A scratch copy: nothing in it needs to outlive a crash.
  if (!file || !file->exec("PRAGMA synchronous=OFF; BEGIN", error)) return false;
  const std::vector<PgValue> selection{sel.bench,
                                       sel.job ? PgValue(std::to_string(*sel.job)) : std::nullopt,
                                       sel.unit_history ? "true" : "false"};
  const auto jobs = job_columns(), procs = procedure_columns();
  long long ignored = 0;
  if (!copy_table(server, *file, selection,
                  "SELECT j.id, " + server_column_list(jobs, "j.") +
                      " FROM qm4620.jobs j JOIN sel ON sel.id = j.id ORDER BY j.id",
                  "INSERT INTO jobs (id, " + column_list(jobs) + ") VALUES (" +
                      placeholders(jobs.size() + 1, '?') + ")",
                  1, jobs, jobs_, error) ||
      !copy_table(server, *file, selection,
                  "SELECT p.id, sel.id, " + server_column_list(procs, "p.") +
                      " FROM qm4620.procedures p JOIN sel ON sel.uuid = p.job_uuid ORDER BY p.id",
                  "INSERT INTO procedures (id, job_id, " + column_list(procs) + ") VALUES (" +
                      placeholders(procs.size() + 2, '?') + ")",
                  2, procs, ignored, error)) {
    return false;
  }
  if (sel.with_results) {
    for (auto [table, cols] :
         {std::pair{"results", result_columns()}, std::pair{"figures", figure_columns()}}) {
      if (!copy_table(server, *file, selection,
                      std::string("SELECT p.id, ") + server_column_list(cols, "x.") +
                          " FROM qm4620." + table +
                          " x JOIN qm4620.procedures p ON p.uuid = x.procedure_uuid JOIN sel ON "
                          "sel.uuid = p.job_uuid",
                      std::string("INSERT INTO ") + table + " (procedure_id, " + column_list(cols) +
                          ") VALUES (" + placeholders(cols.size() + 1, '?') + ")",
                      1, cols, ignored, error)) {
        return false;
      }
    }
  }
  return file->exec("COMMIT", error);
}

bool list_server_jobs(PgConnection& server, const JobFilter& filter,
                      const std::optional<std::string>& bench, std::vector<JobRow>& out,
                      std::string& error) {
  // The counts of a workshop's years of entries fit in memory; the default would spill them.
  std::string ignored;
  server.exec("SET work_mem = '64MB'", ignored);
  const PgResult r = server.query(
      "SELECT j.id, j.started, j.identity, j.identity_bytes, j.extended_memory, j.unit, "
      "j.operator, j.device, j.virtual, j.program_version, j.instrument, "
      "coalesce(c.completed, 0), coalesce(c.failed, 0), coalesce(c.interrupted, 0) "
      "FROM qm4620.jobs j LEFT JOIN (SELECT job_uuid, "
      "count(*) FILTER (WHERE outcome = 'completed') AS completed, "
      "count(*) FILTER (WHERE outcome = 'failed') AS failed, "
      "count(*) FILTER (WHERE outcome = 'interrupted') AS interrupted "
      "FROM qm4620.procedures GROUP BY job_uuid) c ON c.job_uuid = j.uuid "
      "WHERE ($1::text IS NULL OR j.unit = $1) AND ($2::text IS NULL OR strpos(j.identity, $2) > "
      "0) "
      "AND ($3::text IS NULL OR j.started >= $3) AND ($4::text IS NULL OR j.bench = $4) "
      "ORDER BY j.id",
      {filter.unit, filter.identity, filter.since, bench});
  if (!r.ok()) {
    error = r.error();
    return false;
  }
  out.clear();
  out.reserve(static_cast<std::size_t>(r.rows()));
  for (int row = 0; row < r.rows(); ++row) {
    const auto optional = [&](int c) {
      return r.is_null(row, c) ? std::nullopt : std::optional<std::string>(r.text(row, c));
    };
    JobRow j;
    j.id = std::stoll(r.text(row, 0));
    j.started = r.text(row, 1);
    j.identity = r.text(row, 2);
    j.identity_bytes = r.text(row, 3);
    j.extended_memory = r.text(row, 4) == "t";
    j.unit = optional(5);
    j.operator_name = r.text(row, 6);
    j.device = r.text(row, 7);
    j.virtual_receiver = r.text(row, 8) == "t";
    j.program_version = r.text(row, 9);
    j.instrument = optional(10);
    j.completed = std::stoi(r.text(row, 11));
    j.failed = std::stoi(r.text(row, 12));
    j.interrupted = std::stoi(r.text(row, 13));
    out.push_back(std::move(j));
  }
  return true;
}

}  // namespace qm::records
