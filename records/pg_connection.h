// Records room: the workshop's server, PostgreSQL through libpq. Where it is named, how a login
// is made, and statements whose values go in only as parameters.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct pg_conn;
struct pg_result;

namespace qm::records {

// Whether the text names the workshop's server rather than a records file: a connection URI
// (postgresql:// or postgres://) or libpq's keyword form ("service=NAME", "host=... dbname=...").
bool names_server(std::string_view text);

// What is wrong with a server's connection text before anything is tried: it cannot be read, or
// it holds a password, which belongs in ~/.pgpass or the service file (pg_service.conf), never on
// a command line that every user of the machine can read. nullopt when it can be used.
std::optional<std::string> server_text_problem(const std::string& conninfo);

// The text with what identifies the server alone (host, port, database, user, service): for
// messages and the trace.
std::string server_shown(const std::string& conninfo);

// A statement's value: text, or SQL NULL.
using PgValue = std::optional<std::string>;

class PgResult {
 public:
  explicit PgResult(pg_result* r = nullptr) : r_(r) {}
  ~PgResult();
  PgResult(PgResult&& o) noexcept : r_(o.r_) { o.r_ = nullptr; }
  PgResult& operator=(PgResult&& o) noexcept;
  PgResult(const PgResult&) = delete;
  PgResult& operator=(const PgResult&) = delete;

  // The statement ran (with rows or without).
  bool ok() const;
  // The server's five-character SQLSTATE of a failure ("42501": not allowed), else "".
  std::string sqlstate() const;
  std::string error() const;
  int rows() const;
  bool is_null(int row, int column) const;
  std::string text(int row, int column) const;
  // The number of rows the statement inserted or changed.
  long long affected() const;

 private:
  pg_result* r_;
};

class PgConnection {
 public:
  enum class Failure {
    kNone,
    kUnreachable,  // no answer from the server: the network or the server is away
    kRefused,      // the server answered and would not let the login in
    kUnusable,     // the connection text cannot be used
  };

  // Connects with a time-out of its own (connect_timeout, unless the text gives one) and TCP
  // keep-alives, so that a server gone away mid-exchange is noticed within seconds. nullptr with
  // the failure and its reason when no session comes of it.
  static std::unique_ptr<PgConnection> connect(const std::string& conninfo, Failure& failure,
                                               std::string& error, int timeout_s = 3);
  ~PgConnection();
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  pg_conn* handle() const { return conn_; }
  // Whether the session still stands (after a failure it may have been lost).
  bool alive() const;
  std::string last_error() const;

  // SQL without parameters (schema, transactions).
  bool exec(std::string_view sql, std::string& error);
  // A statement with its values as parameters $1, $2, ...
  PgResult query(const std::string& sql, const std::vector<PgValue>& values = {});

  // Many statements in one exchange (libpq's pipeline): each is sent at once, the answers are
  // read at the end. false with the first failure's reason.
  class Pipeline {
   public:
    explicit Pipeline(PgConnection& c) : c_(c) {}
    void add(const std::string& sql, const std::vector<PgValue>& values);
    bool finish(std::string& error);

   private:
    PgConnection& c_;
    int sent_ = 0;
    bool started_ = false;
    std::string error_;
  };

 private:
  explicit PgConnection(pg_conn* c) : conn_(c) {}
  pg_conn* conn_;
};

}  // namespace qm::records
