// Records room: the session with the workshop's server.
#include "records/pg_connection.h"

#include <libpq-fe.h>

#include <array>
#include <cstring>

namespace qm::records {

namespace {

// libpq's keywords that begin a connection text of the keyword form.
constexpr std::array<std::string_view, 6> kKeywords{"service", "host", "hostaddr",
                                                    "dbname",  "port", "user"};

// Each exchange of a pipeline is read back before this many statements wait: the answers of so
// few cannot fill the socket's buffer while the statements are still being written.
constexpr int kPipelineBatch = 200;

struct Options {
  PQconninfoOption* o = nullptr;
  ~Options() { PQconninfoFree(o); }
};

std::string trimmed(const char* message) {
  std::string s = message ? message : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  // libpq's message may hold several lines (one per address tried) and tabs: one line of
  // plain text for the terminal.
  for (char& c : s) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  return s;
}

}  // namespace

bool names_server(std::string_view text) {
  if (text.starts_with("postgresql://") || text.starts_with("postgres://")) return true;
  for (std::string_view k : kKeywords) {
    if (text.size() > k.size() && text.starts_with(k) && text[k.size()] == '=') return true;
  }
  return false;
}

std::optional<std::string> server_text_problem(const std::string& conninfo) {
  char* why = nullptr;
  Options parsed{PQconninfoParse(conninfo.c_str(), &why)};
  if (!parsed.o) {
    std::string reason = why ? trimmed(why) : "out of memory";
    PQfreemem(why);
    return "cannot be read (" + reason + ")";
  }
  for (PQconninfoOption* o = parsed.o; o->keyword; ++o) {
    if (std::strcmp(o->keyword, "password") == 0 && o->val && o->val[0] != '\0') {
      return "holds a password, which does not belong on the command line (every user of the "
             "machine may read it there): put it in ~/.pgpass (mode 0600) or in the service file "
             "(pg_service.conf) and name the server without it";
    }
  }
  return std::nullopt;
}

std::string server_shown(const std::string& conninfo) {
  Options parsed{PQconninfoParse(conninfo.c_str(), nullptr)};
  if (!parsed.o) return "(a server)";
  std::string shown;
  for (const char* k : {"service", "host", "hostaddr", "port", "dbname", "user"}) {
    for (PQconninfoOption* o = parsed.o; o->keyword; ++o) {
      if (std::strcmp(o->keyword, k) != 0 || !o->val || o->val[0] == '\0') continue;
      if (!shown.empty()) shown += ' ';
      shown += std::string(k) + "=" + o->val;
    }
  }
  return shown.empty() ? "(the default server)" : shown;
}

PgResult::~PgResult() {
  PQclear(r_);
}

PgResult& PgResult::operator=(PgResult&& o) noexcept {
  if (this != &o) {
    PQclear(r_);
    r_ = o.r_;
    o.r_ = nullptr;
  }
  return *this;
}

bool PgResult::ok() const {
  const ExecStatusType s = r_ ? PQresultStatus(r_) : PGRES_FATAL_ERROR;
  return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
}

std::string PgResult::sqlstate() const {
  const char* s = r_ ? PQresultErrorField(r_, PG_DIAG_SQLSTATE) : nullptr;
  return s ? s : "";
}

std::string PgResult::error() const {
  return r_ ? trimmed(PQresultErrorMessage(r_)) : "out of memory";
}

int PgResult::rows() const {
  return r_ ? PQntuples(r_) : 0;
}

bool PgResult::is_null(int row, int column) const {
  return PQgetisnull(r_, row, column) != 0;
}

std::string PgResult::text(int row, int column) const {
  return std::string(PQgetvalue(r_, row, column),
                     static_cast<std::size_t>(PQgetlength(r_, row, column)));
}

long long PgResult::affected() const {
  const char* n = r_ ? PQcmdTuples(r_) : "";
  return n[0] ? std::atoll(n) : 0;
}

std::unique_ptr<PgConnection> PgConnection::connect(const std::string& conninfo, Failure& failure,
                                                    std::string& error, int timeout_s) {
  failure = Failure::kNone;
  if (const auto problem = server_text_problem(conninfo)) {
    failure = Failure::kUnusable;
    error = *problem;
    return nullptr;
  }
  // The defaults come before the connection text, whose own values take their place.
  const std::string timeout = std::to_string(timeout_s);
  const char* keys[] = {"connect_timeout",     "keepalives",       "keepalives_idle",
                        "keepalives_interval", "keepalives_count", "tcp_user_timeout",
                        "application_name",    "dbname",           nullptr};
  const char* values[] = {timeout.c_str(),  "1",    "5", "2", "3", "10000", "qm4620",
                          conninfo.c_str(), nullptr};
  PGconn* c = PQconnectdbParams(keys, values, 1);
  if (c && PQstatus(c) == CONNECTION_OK) {
    // libpq writes the server's notices ("terminating connection due to ...") to standard error,
    // which is the technician's terminal: they are dropped, the failures they announce are seen
    // where they happen.
    PQsetNoticeProcessor(
        c, [](void*, const char*) {}, nullptr);
    return std::unique_ptr<PgConnection>(new PgConnection(c));
  }
  error = c ? trimmed(PQerrorMessage(c)) : "out of memory";
  PQfinish(c);
  // The server's own no is told apart from no answer at all by asking whether it is there.
  switch (PQpingParams(keys, values, 1)) {
    case PQPING_OK:
      failure = Failure::kRefused;
      if (error.find("no password supplied") != std::string::npos) {
        error += " (the password goes in ~/.pgpass or the service file)";
      }
      break;
    case PQPING_NO_ATTEMPT:
      failure = Failure::kUnusable;
      break;
    case PQPING_REJECT:
    case PQPING_NO_RESPONSE:
      failure = Failure::kUnreachable;
      break;
  }
  return nullptr;
}

PgConnection::~PgConnection() {
  PQfinish(conn_);
}

bool PgConnection::alive() const {
  return PQstatus(conn_) == CONNECTION_OK;
}

std::string PgConnection::last_error() const {
  return trimmed(PQerrorMessage(conn_));
}

bool PgConnection::exec(std::string_view sql, std::string& error) {
  const PgResult r(PQexec(conn_, std::string(sql).c_str()));
  if (r.ok()) return true;
  error = r.error();
  return false;
}

PgResult PgConnection::query(const std::string& sql, const std::vector<PgValue>& values) {
  std::vector<const char*> params;
  params.reserve(values.size());
  for (const PgValue& v : values) params.push_back(v ? v->c_str() : nullptr);
  return PgResult(PQexecParams(conn_, sql.c_str(), static_cast<int>(params.size()), nullptr,
                               params.data(), nullptr, nullptr, 0));
}

void PgConnection::Pipeline::add(const std::string& sql, const std::vector<PgValue>& values) {
  if (!error_.empty()) return;
  if (!started_) {
    if (PQenterPipelineMode(c_.conn_) != 1) {
      error_ = c_.last_error();
      return;
    }
    started_ = true;
  }
  std::vector<const char*> params;
  params.reserve(values.size());
  for (const PgValue& v : values) params.push_back(v ? v->c_str() : nullptr);
  if (PQsendQueryParams(c_.conn_, sql.c_str(), static_cast<int>(params.size()), nullptr,
                        params.data(), nullptr, nullptr, 0) != 1) {
    error_ = c_.last_error();
    return;
  }
  if (++sent_ < kPipelineBatch) return;
  std::string why;
  if (!finish(why)) error_ = why;
}

bool PgConnection::Pipeline::finish(std::string& error) {
  if (started_ && error_.empty() && sent_ > 0) {
    if (PQpipelineSync(c_.conn_) != 1) {
      error_ = c_.last_error();
    } else {
      // Each statement's answer ends with a null; the sync's own answer ends the exchange.
      for (;;) {
        PGresult* r = PQgetResult(c_.conn_);
        if (!r) {
          if (PQstatus(c_.conn_) != CONNECTION_OK) {
            if (error_.empty()) error_ = c_.last_error();
            break;
          }
          continue;
        }
        const ExecStatusType s = PQresultStatus(r);
        if (s == PGRES_FATAL_ERROR && error_.empty()) error_ = trimmed(PQresultErrorMessage(r));
        PQclear(r);
        if (s == PGRES_PIPELINE_SYNC) break;
      }
    }
    sent_ = 0;
  }
  if (started_ && PQpipelineStatus(c_.conn_) != PQ_PIPELINE_OFF && sent_ == 0) {
    if (PQexitPipelineMode(c_.conn_) == 1) started_ = false;
  }
  error = error_;
  return error_.empty();
}

}  // namespace qm::records
