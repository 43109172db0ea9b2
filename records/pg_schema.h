// Records room: the workshop server's schema, its versions, and the columns a bench's file and
// the server have in common.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "records/pg_connection.h"

namespace qm::records {

// The server schema's version, in qm4620.workshop; a server of an earlier one is brought up to
// date by init, one step at a time.
inline constexpr int kServerSchemaVersion = 1;

// The two group roles the workshop makes before init (see the README): what a bench may do and
// what the quality manager may read.
inline constexpr const char* kBenchRole = "qm4620_bench";
inline constexpr const char* kReaderRole = "qm4620_reader";

// Creates the schema, or brings it up to date, in one transaction; run with the workshop's
// administrative role. The group roles must exist already. false with the reason.
bool init_server(PgConnection& server, std::string& error, int* from_version = nullptr);

// What a program finds on the server it is to use.
struct ServerState {
  int version = 0;
  std::string workshop_id;  // the uuid init gave the workshop's record, once and for all
};

// The server's schema, read with the bench's or the reader's role; nullopt with the reason when
// it holds none or one of another version than this program's.
std::optional<ServerState> check_server(PgConnection& server, std::string& error);

// How a column's value travels between SQLite and PostgreSQL.
enum class ColumnKind { kText, kBool, kReal, kInteger };

struct Column {
  const char* name;
  ColumnKind kind;
  // What the bench's file holds where the server has NULL (a column the file keeps NOT NULL).
  const char* if_null = nullptr;
};

// The columns of jobs, procedures, results and figures that a bench's file and the server both
// hold by the same name (the rows' own ids and the references between them aside: on the server
// a row refers to its job or procedure by uuid).
std::span<const Column> job_columns();
std::span<const Column> procedure_columns();
std::span<const Column> result_columns();
std::span<const Column> figure_columns();

// "a, b, c" of the columns, each behind prefix ("j." for "j.a, j.b, ...").
std::string column_list(std::span<const Column> columns, const char* prefix = "");
// The same, read on the server: a column the file keeps NOT NULL as COALESCE(column, default).
std::string server_column_list(std::span<const Column> columns, const char* prefix);
// "$1, $2, ..." (PostgreSQL's) or, with mark '?', "?1, ?2, ..." (SQLite's) for as many columns.
std::string placeholders(std::size_t count, char mark = '$');

}  // namespace qm::records
