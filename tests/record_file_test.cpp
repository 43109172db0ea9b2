// The records file of a run: where it is by default, its private folder, and what the run tells
// the record about itself.
#include "app/record_file.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "scoped_env.h"
#include "temp_dir.h"

namespace qm::app {
namespace {

using testing::ScopedEnv;

mode_t mode_of(const std::string& path) {
  struct stat st {};
  // The mask drops the file type and keeps the permission bits. A failed stat gives 0, so a folder
  // that was not made fails the comparison with 0700.
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(RecordFile, TheDefaultFileAndItsPrivateFolder) {
  testing::TempDir dir;
  const struct {
    const char* xdg;  // XDG_DATA_HOME, or none
    std::string want;
  } cases[] = {
      {"/data", "/data/qm4620/records.sqlite"},
      {nullptr, "/home/kim/.local/share/qm4620/records.sqlite"},
      {"relative/data", "/home/kim/.local/share/qm4620/records.sqlite"},  // not absolute: ignored
      {"", "/home/kim/.local/share/qm4620/records.sqlite"},
  };
  for (const auto& c : cases) {
    const ScopedEnv home("HOME", "/home/kim");
    const ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
    EXPECT_EQ(records::default_records_path(), c.want);
  }
  {
    // With neither variable set there is nothing to derive a path from: the path is empty, and
    // opening fails with an error that names the option to use.
    const ScopedEnv home("HOME", nullptr);
    const ScopedEnv xdg("XDG_DATA_HOME", nullptr);
    EXPECT_EQ(records::default_records_path(), "");
    RecordFile f;
    std::string error;
    EXPECT_FALSE(open_record_file(Options{}, f, error));
    EXPECT_NE(error.find("--records=FILE"), std::string::npos) << error;
  }

  // Moves the default path into the temporary directory, so opening with default options stays
  // away from the user's own records.
  const ScopedEnv xdg("XDG_DATA_HOME", dir.file("data").c_str());
  RecordFile f;
  std::string error;
  ASSERT_TRUE(open_record_file(Options{}, f, error)) << error;
  EXPECT_EQ(f.path, dir.file("data/qm4620/records.sqlite"));
  ASSERT_TRUE(f.db);
  EXPECT_EQ(mode_of(dir.file("data")), 0700u);
  EXPECT_EQ(mode_of(dir.file("data/qm4620")), 0700u);
}

TEST(RecordFile, ANamedFileNoneAndOneThatCannotBeMade) {
  testing::TempDir dir;
  Options named;
  named.records = dir.file("bench.sqlite");
  RecordFile f;
  std::string error;
  ASSERT_TRUE(open_record_file(named, f, error)) << error;
  EXPECT_TRUE(f.db);
  EXPECT_EQ(f.path, named.records);

  Options none;
  none.no_records = true;
  // Choosing no records counts as success, so a caller must look at db before using it. f still
  // holds the named file's database here, and the call has to clear it.
  EXPECT_TRUE(open_record_file(none, f, error));
  EXPECT_FALSE(f.db);

  // A named file's folders are not made: a typing error must not scatter records about.
  Options missing;
  missing.records = dir.file("no/such/folder/r.sqlite");
  EXPECT_FALSE(open_record_file(missing, f, error));
  EXPECT_FALSE(f.db);
  // The first folder of the path is enough to look for: without it no deeper one can exist.
  EXPECT_NE(::access(dir.file("no").c_str(), F_OK), 0);
}

// Runs what in a child process, which may take another user or a mount namespace of its own
// there, and hands back the text it returns.
std::string in_child(const std::function<std::string()>& what) {
  int fds[2];
  if (::pipe(fds) != 0) return "(no pipe)";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const std::string text = what();
    const ssize_t ignored = ::write(fds[1], text.data(), text.size());
    (void)ignored;
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string text;
  char buf[512];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) {
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return text;
}

// The user the child takes when the test runs as root (root writes through every permission).
constexpr uid_t kNobody = 65534;

bool become_unprivileged() {
  if (::geteuid() != 0) return true;
  return ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0;
}

// Opens the named records file: "" when it is taken, else the refusal.
std::string opening(const std::string& path) {
  Options o;
  o.records = path;
  RecordFile f;
  std::string error;
  return open_record_file(o, f, error) ? "" : error.empty() ? "(refused, no reason)" : error;
}

// A records file the record could not write into is refused at the start, with the reason: the
// run would otherwise lose every entry, and say so only at its end. Run by an ordinary user.
TEST(RecordFile, AFileThatCannotBeWrittenIsRefused) {
  testing::TempDir dir;
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(dir.path().c_str(), kNobody, kNobody), 0);
  }
  const std::string folder = dir.file("bench");
  const std::string path = folder + "/records.sqlite";
  const std::string folder_refused =
      "its folder " + folder +
      " cannot be written (no write permission), and SQLite keeps its "
      "journal there";
  const struct {
    const char* what;
    std::function<void()> prepare;  // in the child, as the ordinary user, with a writable file
    std::string refusal;
  } cases[] = {
      {"a writable file", [] {}, ""},
      {"a read-only file", [&] { ::chmod(path.c_str(), 0444); },
       "cannot be written (no write permission)"},
      {"a new file in a read-only folder",
       [&] {
         ::unlink(path.c_str());
         ::chmod(folder.c_str(), 0555);
       },
       folder_refused},
      {"a writable file in a read-only folder", [&] { ::chmod(folder.c_str(), 0555); },
       folder_refused},
      // Another bench has it open: its -wal and -shm are there, and SQLite would read the file,
      // but its journal of a write could not be made.
      {"a writable file in a read-only folder, open elsewhere",
       [&] {
         static RecordFile held;
         std::string error;
         Options o;
         o.records = path;
         open_record_file(o, held, error);
         ::chmod(folder.c_str(), 0555);
       },
       folder_refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string got = in_child([&] {
      if (!become_unprivileged()) return std::string("(cannot become an ordinary user)");
      if (::mkdir(folder.c_str(), 0700) != 0) return std::string("(no folder)");
      if (const std::string made = opening(path); !made.empty()) return "(not made: " + made + ")";
      c.prepare();
      const std::string refusal = opening(path);
      ::chmod(folder.c_str(), 0700);
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
      return refusal;
    });
    EXPECT_EQ(got, c.refusal);
  }
}

// On a file system mounted read-only (in a mount namespace of the child's own).
TEST(RecordFile, AFileOnAReadOnlyMountIsRefused) {
  testing::TempDir dir;
  const std::string path = dir.file("records.sqlite");
  const std::string got = in_child([&] {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("none", dir.path().c_str(), "tmpfs", 0, "size=1m") != 0) {
      return std::string("skip");
    }
    if (const std::string made = opening(path); !made.empty()) return "(not made: " + made + ")";
    if (::mount(nullptr, dir.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      return std::string("(no remount)");
    }
    return opening(path);
  });
  if (got == "skip") GTEST_SKIP() << "no mount namespace of its own for the test (not root)";
  EXPECT_EQ(got, "cannot be written (on a read-only file system)");
}

// The last proof is a write that is rolled back: a file and folder with every permission that
// SQLite still holds read-only are refused, and a writable file is left as it was.
TEST(RecordFile, TheProofIsAWriteRolledBack) {
  testing::TempDir dir;
  const std::string path = dir.file("records.sqlite");
  ASSERT_EQ(opening(path), "");
  std::string error;
  auto read_only = records::Database::open(path, records::Database::Mode::kReadOnly, error);
  ASSERT_TRUE(read_only) << error;
  EXPECT_FALSE(prove_writable(*read_only, path, error));
  EXPECT_EQ(error, "cannot be written (attempt to write a readonly database)");

  auto writable = records::Database::open(path, records::Database::Mode::kReadWrite, error);
  ASSERT_TRUE(writable) << error;
  const auto schema = [&] {
    records::Statement s(*writable, "SELECT group_concat(name) FROM sqlite_schema");
    return s.step() ? s.text(0) : std::string("(no schema)");
  };
  const std::string before = schema();
  EXPECT_TRUE(prove_writable(*writable, path, error)) << error;
  EXPECT_EQ(schema(), before);
  EXPECT_TRUE(writable->exec("BEGIN IMMEDIATE; ROLLBACK", error)) << "no transaction left open";
}

TEST(RecordFile, WhatTheRunTellsTheRecord) {
  Options o;
  o.com1 = "/dev/ttyUSB0";
  o.unit = "A-1234";
  const records::RunInfo real = run_info(o, "3.1.0");
  EXPECT_EQ(real.program_version, "3.1.0");
  EXPECT_EQ(real.unit, "A-1234");
  EXPECT_EQ(real.operator_name, login_name()) << "the login name by default";
  // Keeps the comparison above from passing on two empty strings.
  EXPECT_FALSE(real.operator_name.empty());
  EXPECT_FALSE(real.virtual_receiver);
  EXPECT_EQ(real.devices[0], "/dev/ttyUSB0");
  EXPECT_EQ(real.devices[1], "/dev/ttyS1");

  // com1 is still set, yet the simulation takes its place as the first device.
  o.sim = true;
  o.operator_name = "kim";
  const records::RunInfo practice = run_info(o, "3.1.0");
  EXPECT_TRUE(practice.virtual_receiver);
  EXPECT_EQ(practice.operator_name, "kim");
  EXPECT_EQ(practice.devices[0], "virtual receiver");
}

}  // namespace
}  // namespace qm::app
