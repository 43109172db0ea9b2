// A real PostgreSQL server of the tests' own: a temporary cluster in a scratch folder, listening
// only on a Unix socket there, started once per test binary and stopped when it ends; each test
// gets a database of its own. Run as root, the server runs as the unprivileged user nobody (the
// server refuses root). The passwords are made up for the run and reach the clients only through
// a password file (PGPASSFILE), as a workshop's would through ~/.pgpass.
#pragma once

#include <fcntl.h>
#include <glob.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace qm::testing {

class PgServer {
 public:
  // The server of this binary, started at the first call; nullptr with the reason to skip.
  static PgServer* shared(std::string& skip) {
    static PgServer server;
    skip = server.skip_;
    return server.running_ ? &server : nullptr;
  }

  // The login roles: the workshop's administrator (owner of every test database, no superuser),
  // two benches and the quality manager.
  static constexpr const char* kAdmin = "workshop_admin";
  static constexpr const char* kBenchA = "bench_a";
  static constexpr const char* kBenchB = "bench_b";
  static constexpr const char* kReader = "quality";
  // A login the password file has no password for.
  static constexpr const char* kStranger = "stranger";

  // A new database, owned by the administrator.
  std::string new_database() {
    const std::string name = "t" + std::to_string(++databases_) + "_" + std::to_string(::getpid());
    psql_superuser("CREATE DATABASE " + name + " OWNER " + kAdmin);
    return name;
  }

  std::string uri(const std::string& database, const std::string& role) const {
    return "postgresql:///" + database + "?host=" + folder_ + "&user=" + role;
  }
  const std::string& folder() const { return folder_; }

  // Stops the server (fast, as a power cut would not be) and starts it again.
  bool stop() {
    stopped_ = pg_ctl({"stop", "-m", "immediate"});
    return stopped_;
  }
  bool start() {
    stopped_ = !pg_ctl({"start", "-w", "-l", folder_ + "/log"});
    return !stopped_;
  }
  // Started again where a test left it stopped.
  void restart_if_stopped() {
    if (stopped_) start();
  }

  // SQL as the cluster's superuser, through psql; its output, or nullopt when it failed.
  // The SQL goes in through a private file, never on a command line.
  std::optional<std::string> psql_superuser(const std::string& sql,
                                            const std::string& database = "postgres") {
    const std::string file = folder_ + "/statement.sql";
    write_private(file, sql, false);
    auto out = run({bin_ + "/psql", "-X", "-q", "-t", "-A", "-v", "ON_ERROR_STOP=1", "-h", folder_,
                    "-U", "postgres", "-d", database, "-f", file},
                   false);
    ::unlink(file.c_str());
    return out;
  }

  ~PgServer() {
    if (running_) pg_ctl({"stop", "-m", "immediate"});
    if (!folder_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(folder_, ignored);
    }
  }

 private:
  PgServer() {
    bin_ = server_programs();
    if (bin_.empty()) {
      skip_ =
          "PostgreSQL's server programs (initdb, pg_ctl) are not installed: apt-get install "
          "postgresql";
      return;
    }
    if (::geteuid() == 0) {
      const passwd* pw = ::getpwnam("nobody");
      if (!pw || ::access("/usr/bin/setpriv", X_OK) != 0) {
        skip_ = "run as root, and neither the user nobody nor setpriv is there to run the server";
        return;
      }
      uid_ = pw->pw_uid;
      gid_ = pw->pw_gid;
    }
    char name[] = "/tmp/qm-pg-XXXXXX";
    if (!::mkdtemp(name)) {
      skip_ = "no scratch folder in /tmp";
      return;
    }
    folder_ = name;
    if (uid_ && ::chown(name, *uid_, *gid_) != 0) {
      skip_ = "cannot hand the scratch folder to nobody";
      return;
    }
    const std::string superuser_pw = made_up_password();
    write_private(folder_ + "/superuser_pw", superuser_pw + "\n", true);
    if (!run({bin_ + "/initdb", "-D", folder_ + "/data", "-U", "postgres", "--auth=scram-sha-256",
              "--pwfile=" + folder_ + "/superuser_pw", "-E", "UTF8", "--locale=C", "--no-sync"})) {
      skip_ = "initdb failed";
      return;
    }
    std::ofstream(folder_ + "/data/postgresql.conf", std::ios::app)
        << "listen_addresses = ''\n"
        << "unix_socket_directories = '" << folder_ << "'\n"
        << "fsync = off\nfull_page_writes = off\n"
        << "max_connections = 40\nshared_buffers = 16MB\n";
    // The clients' password file: the test process's own, mode 0600.
    std::string pgpass = "*:*:*:postgres:" + superuser_pw + "\n";
    std::string roles;
    for (const char* role : {kAdmin, kBenchA, kBenchB, kReader, kStranger}) {
      const std::string pw = made_up_password();
      if (role != std::string(kStranger)) pgpass += std::string("*:*:*:") + role + ":" + pw + "\n";
      roles += std::string("CREATE ROLE ") + role + " LOGIN PASSWORD '" + pw + "';";
    }
    write_private(folder_ + "/pgpass", pgpass, false);
    ::setenv("PGPASSFILE", (folder_ + "/pgpass").c_str(), 1);
    if (!start()) {
      skip_ = "the server did not start (see its log)";
      return;
    }
    running_ = true;
    watch_over_the_server();
    // The group roles a workshop makes before init, and the logins in them.
    if (!psql_superuser(roles + "CREATE ROLE qm4620_bench NOLOGIN; CREATE ROLE qm4620_reader "
                                "NOLOGIN; GRANT qm4620_bench TO bench_a, bench_b; GRANT "
                                "qm4620_reader TO quality;")) {
      skip_ = "the roles could not be made";
      running_ = false;
    }
  }

  // A test binary killed (a time-out, SIGKILL) runs no destructor: a watcher process waits for
  // the end of a pipe that only this process holds and then stops the server and removes its
  // folder, so no server outlives the tests.
  void watch_over_the_server() {
    int alive[2];
    if (::pipe2(alive, O_CLOEXEC) != 0) return;
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(alive[1]);
      char byte;
      while (::read(alive[0], &byte, 1) != 0) {
      }
      pg_ctl({"stop", "-m", "immediate"});
      std::error_code ignored;
      std::filesystem::remove_all(folder_, ignored);
      ::_exit(0);
    }
    ::close(alive[0]);
    watch_fd_ = alive[1];
  }

  static std::string server_programs() {
    glob_t g{};
    std::string best;
    if (::glob("/usr/lib/postgresql/*/bin/pg_ctl", 0, nullptr, &g) == 0) {
      std::vector<std::string> found(g.gl_pathv, g.gl_pathv + g.gl_pathc);
      std::sort(found.begin(), found.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
      });
      best = found.back().substr(0, found.back().size() - 7);
    }
    ::globfree(&g);
    if (!best.empty() && ::access((best + "/initdb").c_str(), X_OK) != 0) best.clear();
    return best;
  }

  static std::string made_up_password() {
    std::random_device random;
    std::string pw;
    for (int i = 0; i < 24; ++i) pw += "abcdefghijklmnopqrstuvwxyz0123456789"[random() % 36];
    return pw;
  }

  void write_private(const std::string& path, const std::string& text, bool for_server) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    if (::write(fd, text.data(), text.size()) < 0) {
    }
    if (for_server && uid_ && ::fchown(fd, *uid_, *gid_) != 0) {
    }
    ::close(fd);
  }

  bool pg_ctl(std::vector<std::string> args) {
    args.insert(args.begin(), {bin_ + "/pg_ctl", "-D", folder_ + "/data", "-s"});
    return run(args).has_value();
  }

  // Runs one of the server's programs (as nobody when the tests run as root) or a client; its
  // output.
  std::optional<std::string> run(std::vector<std::string> argv, bool as_server = true) {
    if (as_server && uid_) {
      argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=" + std::to_string(*uid_),
                                 "--regid=" + std::to_string(*gid_), "--clear-groups"});
    }
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(out[1], 1);
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      // The server's programs look for their home only to be told where they are.
      if (::chdir(folder_.empty() ? "/" : folder_.c_str()) != 0) ::_exit(126);
      if (as_server && uid_) ::setenv("HOME", folder_.c_str(), 1);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::close(out[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return text;
  }

  std::string bin_, folder_, skip_;
  std::optional<uid_t> uid_;
  std::optional<gid_t> gid_;
  bool running_ = false, stopped_ = false;
  int watch_fd_ = -1;  // the watcher's pipe, open for as long as this process lives
  int databases_ = 0;
};

// A database of the test's own on the shared server; the test is skipped, saying why, where no
// server can be had.
class PgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string skip;
    server_ = PgServer::shared(skip);
    if (!server_) GTEST_SKIP() << skip;
    database_ = server_->new_database();
  }
  void TearDown() override {
    if (server_) server_->restart_if_stopped();
  }
  std::string uri(const char* role) const { return server_->uri(database_, role); }

  PgServer* server_ = nullptr;
  std::string database_;
};

}  // namespace qm::testing
