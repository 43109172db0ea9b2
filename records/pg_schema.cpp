// Records room: the workshop server's schema. Every table lives in the schema qm4620, which the
// administrative role owns; the benches may only add rows, the quality manager only read them.
#include "records/pg_schema.h"

#include <array>

namespace qm::records {

namespace {

// Each step takes the server from the version before it to its own. Never change a step that has
// been released: add one.
constexpr std::array<const char*, kServerSchemaVersion> kServerSteps{
    // 1: the workshop's record: jobs, their procedures, results and figures, each row known by
    // the uuid its bench gave it, so that a row sent twice is kept once.
    R"sql(
CREATE SCHEMA qm4620;
CREATE TABLE qm4620.workshop (
  only_row boolean PRIMARY KEY DEFAULT true CHECK (only_row),
  id uuid NOT NULL DEFAULT gen_random_uuid(),
  schema_version integer NOT NULL
);
INSERT INTO qm4620.workshop (schema_version) VALUES (0);
CREATE TABLE qm4620.jobs (
  id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  uuid uuid NOT NULL UNIQUE,
  bench text,
  started text NOT NULL,
  identity text NOT NULL,
  identity_bytes text NOT NULL,
  extended_memory boolean NOT NULL,
  unit text,
  operator text NOT NULL,
  device text NOT NULL,
  virtual boolean NOT NULL,
  program_version text NOT NULL,
  instrument text,
  device_kind text,
  instruments text,
  settings text,
  limits text,
  received timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX jobs_by_unit ON qm4620.jobs (unit, started);
CREATE INDEX jobs_by_bench ON qm4620.jobs (bench, started);
CREATE TABLE qm4620.procedures (
  id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  uuid uuid NOT NULL UNIQUE,
  job_uuid uuid NOT NULL REFERENCES qm4620.jobs (uuid),
  title text NOT NULL,
  started text NOT NULL,
  ended text NOT NULL,
  outcome text NOT NULL
    CHECK (outcome IN ('completed', 'failed', 'interrupted', 'nothing saved')),
  reason text,
  notes text,
  verdict text CHECK (verdict IS NULL OR verdict IN ('pass', 'fail', 'not judged'))
);
CREATE INDEX procedures_by_job ON qm4620.procedures (job_uuid);
CREATE TABLE qm4620.results (
  procedure_uuid uuid NOT NULL REFERENCES qm4620.procedures (uuid),
  position integer NOT NULL,
  name text NOT NULL,
  value text NOT NULL,
  PRIMARY KEY (procedure_uuid, name)
);
CREATE TABLE qm4620.figures (
  procedure_uuid uuid NOT NULL REFERENCES qm4620.procedures (uuid),
  position integer NOT NULL,
  name text NOT NULL,
  unit text,
  found_value double precision,
  found_by text,
  left_value double precision,
  left_by text,
  low double precision,
  high double precision,
  limit_origin text,
  verdict text,
  PRIMARY KEY (procedure_uuid, name)
);
REVOKE ALL ON SCHEMA qm4620 FROM PUBLIC;
REVOKE ALL ON ALL TABLES IN SCHEMA qm4620 FROM PUBLIC;
GRANT USAGE ON SCHEMA qm4620 TO qm4620_bench, qm4620_reader;
GRANT SELECT ON qm4620.workshop TO qm4620_bench;
GRANT INSERT ON qm4620.jobs, qm4620.procedures, qm4620.results, qm4620.figures TO qm4620_bench;
GRANT SELECT ON ALL TABLES IN SCHEMA qm4620 TO qm4620_reader;
)sql",
};

constexpr Column kJobColumns[] = {
    {"uuid", ColumnKind::kText},
    {"bench", ColumnKind::kText},
    {"started", ColumnKind::kText},
    {"identity", ColumnKind::kText},
    {"identity_bytes", ColumnKind::kText},
    {"extended_memory", ColumnKind::kBool},
    {"unit", ColumnKind::kText},
    {"operator", ColumnKind::kText},
    {"device", ColumnKind::kText},
    {"virtual", ColumnKind::kBool},
    {"program_version", ColumnKind::kText},
    {"instrument", ColumnKind::kText},
    {"device_kind", ColumnKind::kText},
    {"instruments", ColumnKind::kText, "'[]'"},
    {"settings", ColumnKind::kText, "'{}'"},
    {"limits", ColumnKind::kText, "'{}'"},
};

constexpr Column kProcedureColumns[] = {
    {"uuid", ColumnKind::kText},          {"title", ColumnKind::kText},
    {"started", ColumnKind::kText},       {"ended", ColumnKind::kText},
    {"outcome", ColumnKind::kText},       {"reason", ColumnKind::kText},
    {"notes", ColumnKind::kText, "'[]'"}, {"verdict", ColumnKind::kText, "'not judged'"},
};

constexpr Column kResultColumns[] = {
    {"position", ColumnKind::kInteger},
    {"name", ColumnKind::kText},
    {"value", ColumnKind::kText},
};

constexpr Column kFigureColumns[] = {
    {"position", ColumnKind::kInteger},
    {"name", ColumnKind::kText},
    {"unit", ColumnKind::kText, "''"},
    {"found_value", ColumnKind::kReal},
    {"found_by", ColumnKind::kText},
    {"left_value", ColumnKind::kReal},
    {"left_by", ColumnKind::kText},
    {"low", ColumnKind::kReal},
    {"high", ColumnKind::kReal},
    {"limit_origin", ColumnKind::kText},
    {"verdict", ColumnKind::kText, "'not judged'"},
};

// Rolls back unless committed.
class ServerTransaction {
 public:
  explicit ServerTransaction(PgConnection& c) : c_(c) {}
  ~ServerTransaction() {
    if (open_) {
      std::string ignored;
      c_.exec("ROLLBACK", ignored);
    }
  }
  bool begin(std::string& error) { return open_ = c_.exec("BEGIN", error); }
  bool commit(std::string& error) {
    open_ = false;
    return c_.exec("COMMIT", error);
  }

 private:
  PgConnection& c_;
  bool open_ = false;
};

int version_on(PgConnection& server, std::string& error) {
  const PgResult there = server.query("SELECT to_regclass('qm4620.workshop') IS NOT NULL");
  if (!there.ok()) {
    error = there.error();
    return -1;
  }
  if (there.text(0, 0) != "t") return 0;
  const PgResult v = server.query("SELECT schema_version, id FROM qm4620.workshop");
  if (!v.ok() || v.rows() != 1) {
    error = v.ok() ? "the schema's version is missing" : v.error();
    return -1;
  }
  return std::stoi(v.text(0, 0));
}

}  // namespace

bool init_server(PgConnection& server, std::string& error, int* from_version) {
  ServerTransaction t(server);
  if (!t.begin(error)) return false;
  // Two inits at once: the second waits for the first and then finds its work done.
  if (!server.query("SELECT pg_advisory_xact_lock(4620)").ok()) {
    error = server.last_error();
    return false;
  }
  for (const char* role : {kBenchRole, kReaderRole}) {
    const PgResult r = server.query("SELECT 1 FROM pg_roles WHERE rolname = $1", {role});
    if (!r.ok()) {
      error = r.error();
      return false;
    }
    if (r.rows() == 0) {
      error = std::string("the role ") + role + " does not exist: make it first (CREATE ROLE " +
              role + " NOLOGIN)";
      return false;
    }
  }
  const int version = version_on(server, error);
  if (version < 0) return false;
  if (from_version) *from_version = version;
  if (version > kServerSchemaVersion) {
    error = "the server's schema is of a later version (" + std::to_string(version) +
            "; this program knows up to " + std::to_string(kServerSchemaVersion) + ")";
    return false;
  }
  for (int step = version; step < kServerSchemaVersion; ++step) {
    if (!server.exec(kServerSteps[static_cast<std::size_t>(step)], error)) {
      error = "cannot bring the schema to version " + std::to_string(step + 1) + ": " + error;
      return false;
    }
  }
  const PgResult stamp = server.query("UPDATE qm4620.workshop SET schema_version = $1",
                                      {std::to_string(kServerSchemaVersion)});
  if (!stamp.ok()) {
    error = stamp.error();
    return false;
  }
  return t.commit(error);
}

std::optional<ServerState> check_server(PgConnection& server, std::string& error) {
  const int version = version_on(server, error);
  if (version < 0) return std::nullopt;
  if (version == 0) {
    error =
        "the server holds no qm4620 schema: run qm4620-records init with the workshop's "
        "administrative role first";
    return std::nullopt;
  }
  if (version > kServerSchemaVersion) {
    error = "the server's schema is of a later version (" + std::to_string(version) +
            "; this program knows up to " + std::to_string(kServerSchemaVersion) + ")";
    return std::nullopt;
  }
  if (version < kServerSchemaVersion) {
    error = "the server's schema is of an earlier version (" + std::to_string(version) +
            "): bring it up to date with qm4620-records init";
    return std::nullopt;
  }
  const PgResult v = server.query("SELECT id FROM qm4620.workshop");
  if (!v.ok() || v.rows() != 1) {
    error = v.ok() ? "the workshop's identity is missing" : v.error();
    return std::nullopt;
  }
  return ServerState{version, v.text(0, 0)};
}

std::span<const Column> job_columns() {
  return kJobColumns;
}
std::span<const Column> procedure_columns() {
  return kProcedureColumns;
}
std::span<const Column> result_columns() {
  return kResultColumns;
}
std::span<const Column> figure_columns() {
  return kFigureColumns;
}

std::string column_list(std::span<const Column> columns, const char* prefix) {
  std::string out;
  for (const Column& c : columns) {
    if (!out.empty()) out += ", ";
    out += prefix;
    out += c.name;
  }
  return out;
}

std::string server_column_list(std::span<const Column> columns, const char* prefix) {
  std::string out;
  for (const Column& c : columns) {
    if (!out.empty()) out += ", ";
    const std::string name = std::string(prefix) + c.name;
    out += c.if_null ? "COALESCE(" + name + ", " + c.if_null + ")" : name;
  }
  return out;
}

std::string placeholders(std::size_t count, char mark) {
  std::string out;
  for (std::size_t i = 1; i <= count; ++i) {
    if (i > 1) out += ", ";
    out += mark + std::to_string(i);
  }
  return out;
}

}  // namespace qm::records
