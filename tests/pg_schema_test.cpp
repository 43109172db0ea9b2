// The workshop's server: how it is named, how a login is told from no answer, init and the
// schema's versions, and the rights of the benches' and the quality manager's roles.
#include <gtest/gtest.h>

#include <string>

#include "pg_server.h"
#include "records/pg_connection.h"
#include "records/pg_schema.h"

namespace qm::records {
namespace {

TEST(PgServerText, ServersAreToldFromFilesAndPasswordsAreRefused) {
  const struct {
    const char* text;
    bool server;
    const char* problem;  // a part of the reason, or nullptr for none
  } cases[] = {
      {"postgresql://db.workshop/qm4620?sslmode=verify-full", true, nullptr},
      {"postgres://bench@db.workshop:5433/qm4620", true, nullptr},
      {"service=workshop", true, nullptr},
      {"host=db.workshop dbname=qm4620 user=bench", true, nullptr},
      {"postgresql://bench:secret@db.workshop/qm4620", true, "~/.pgpass"},
      {"postgresql://db.workshop/qm4620?password=secret", true, "holds a password"},
      {"host=db.workshop password=secret", true, "pg_service.conf"},
      {"postgresql://db.workshop/qm4620?nosuchthing=1", true, "cannot be read"},
      {"host='unterminated", true, "cannot be read"},
      {"records.sqlite", false, nullptr},
      {"/home/kim/host=1/records.sqlite", false, nullptr},
      {"servicefile.sqlite", false, nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(names_server(c.text), c.server) << c.text;
    if (!c.server) continue;
    const auto problem = server_text_problem(c.text);
    if (!c.problem) {
      EXPECT_FALSE(problem) << c.text << ": " << problem.value_or("");
    } else {
      ASSERT_TRUE(problem) << c.text;
      EXPECT_NE(problem->find(c.problem), std::string::npos) << c.text << ": " << *problem;
    }
    // What is shown of a server never holds its password.
    EXPECT_EQ(server_shown(c.text).find("secret"), std::string::npos) << c.text;
  }
  EXPECT_EQ(server_shown("postgresql://bench@db.workshop:5433/qm4620"),
            "host=db.workshop port=5433 dbname=qm4620 user=bench");
}

class PgSchema : public testing::PgTest {
 protected:
  std::unique_ptr<PgConnection> login(const char* role) {
    PgConnection::Failure failure;
    std::string error;
    auto c = PgConnection::connect(uri(role), failure, error);
    EXPECT_TRUE(c) << role << ": " << error;
    return c;
  }
};

TEST_F(PgSchema, ALoginRefusedIsToldFromAServerAway) {
  const struct {
    std::string uri;
    PgConnection::Failure want;
  } cases[] = {
      {uri(testing::PgServer::kStranger), PgConnection::Failure::kRefused},
      {server_->uri("no_such_database", testing::PgServer::kBenchA),
       PgConnection::Failure::kRefused},
      {"postgresql:///x?host=" + server_->folder() + "/nowhere",
       PgConnection::Failure::kUnreachable},
      {uri(testing::PgServer::kBenchA) + "&password=x", PgConnection::Failure::kUnusable},
  };
  for (const auto& c : cases) {
    PgConnection::Failure failure = PgConnection::Failure::kNone;
    std::string error;
    EXPECT_FALSE(PgConnection::connect(c.uri, failure, error)) << c.uri;
    EXPECT_EQ(failure, c.want) << c.uri << ": " << error;
    EXPECT_FALSE(error.empty());
  }
  PgConnection::Failure failure;
  std::string error;
  EXPECT_TRUE(PgConnection::connect(uri(testing::PgServer::kBenchA), failure, error)) << error;
  EXPECT_EQ(failure, PgConnection::Failure::kNone);
}

TEST_F(PgSchema, InitMakesTheSchemaOnceAndAProgramKnowsItsVersion) {
  auto bench = login(testing::PgServer::kBenchA);
  auto admin = login(testing::PgServer::kAdmin);
  ASSERT_TRUE(bench && admin);
  std::string error;
  EXPECT_FALSE(check_server(*bench, error));
  EXPECT_NE(error.find("qm4620-records init"), std::string::npos) << error;

  int from = -1;
  ASSERT_TRUE(init_server(*admin, error, &from)) << error;
  EXPECT_EQ(from, 0);
  const auto state = check_server(*bench, error);
  ASSERT_TRUE(state) << error;
  EXPECT_EQ(state->version, kServerSchemaVersion);
  EXPECT_EQ(state->workshop_id.size(), 36u);
  // A second init finds nothing to do and leaves the workshop's identity as it was.
  ASSERT_TRUE(init_server(*admin, error, &from)) << error;
  EXPECT_EQ(from, kServerSchemaVersion);
  EXPECT_EQ(check_server(*bench, error)->workshop_id, state->workshop_id);

  // A schema of a later version is refused by the benches and by init alike.
  ASSERT_TRUE(admin->exec("UPDATE qm4620.workshop SET schema_version = schema_version + 1", error))
      << error;
  EXPECT_FALSE(check_server(*bench, error));
  EXPECT_NE(error.find("later version"), std::string::npos) << error;
  EXPECT_FALSE(init_server(*admin, error));
  EXPECT_NE(error.find("later version"), std::string::npos) << error;
}

TEST_F(PgSchema, TheBenchesMayOnlyAddRowsAndTheQualityManagerOnlyRead) {
  auto admin = login(testing::PgServer::kAdmin);
  ASSERT_TRUE(admin);
  std::string error;
  ASSERT_TRUE(init_server(*admin, error)) << error;
  auto bench = login(testing::PgServer::kBenchA);
  auto reader = login(testing::PgServer::kReader);
  ASSERT_TRUE(bench && reader);

  const std::string job =
      "INSERT INTO qm4620.jobs (uuid, bench, started, identity, identity_bytes, extended_memory, "
      "operator, device, virtual, program_version) VALUES ($1, 'A', '2027-01-03T09:00:00Z', "
      "'QM-4620', '51', true, 'kim', '/dev/ttyS0', false, '3.1.0') ON CONFLICT DO NOTHING";
  const std::string uuid = "0b7a4c1e-2f7d-4b8e-9a51-1c2d3e4f5a6b";
  const PgResult first = bench->query(job, {uuid});
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first.affected(), 1);
  // The same row again is kept once.
  const PgResult again = bench->query(job, {uuid});
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again.affected(), 0);

  const char* refused_to_bench[] = {
      "UPDATE qm4620.jobs SET unit = 'X'",
      "DELETE FROM qm4620.jobs",
      "TRUNCATE qm4620.jobs CASCADE",
      "SELECT * FROM qm4620.jobs",
      "UPDATE qm4620.workshop SET schema_version = 9",
      "CREATE TABLE qm4620.mine (x int)",
  };
  for (const char* sql : refused_to_bench) {
    const PgResult r = bench->query(sql);
    EXPECT_FALSE(r.ok()) << sql;
    EXPECT_EQ(r.sqlstate(), "42501") << sql << ": " << r.error();
  }
  const PgResult read = reader->query("SELECT bench FROM qm4620.jobs");
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read.rows(), 1);
  for (const char* sql : {"DELETE FROM qm4620.jobs", "UPDATE qm4620.jobs SET unit = 'X'"}) {
    const PgResult r = reader->query(sql);
    EXPECT_EQ(r.sqlstate(), "42501") << sql << ": " << r.error();
  }
  const PgResult insert = reader->query(job, {"1b7a4c1e-2f7d-4b8e-9a51-1c2d3e4f5a6b"});
  EXPECT_EQ(insert.sqlstate(), "42501") << insert.error();
}

}  // namespace
}  // namespace qm::records
