// The records file of a run: where it is by default, its private folder, and what the run tells
// the record about itself.
#include "app/record_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "scoped_env.h"
#include "temp_dir.h"

namespace qm::app {
namespace {

using testing::ScopedEnv;

mode_t mode_of(const std::string& path) {
  struct stat st {};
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
    const ScopedEnv home("HOME", nullptr);
    const ScopedEnv xdg("XDG_DATA_HOME", nullptr);
    EXPECT_EQ(records::default_records_path(), "");
    RecordFile f;
    std::string error;
    EXPECT_FALSE(open_record_file(Options{}, f, error));
    EXPECT_NE(error.find("--records=FILE"), std::string::npos) << error;
  }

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
  EXPECT_TRUE(open_record_file(none, f, error));
  EXPECT_FALSE(f.db);

  // A named file's folders are not made: a typing error must not scatter records about.
  Options missing;
  missing.records = dir.file("no/such/folder/r.sqlite");
  EXPECT_FALSE(open_record_file(missing, f, error));
  EXPECT_FALSE(f.db);
  EXPECT_NE(::access(dir.file("no").c_str(), F_OK), 0);
}

TEST(RecordFile, WhatTheRunTellsTheRecord) {
  Options o;
  o.com1 = "/dev/ttyUSB0";
  o.unit = "A-1234";
  const records::RunInfo real = run_info(o, "3.1.0");
  EXPECT_EQ(real.program_version, "3.1.0");
  EXPECT_EQ(real.unit, "A-1234");
  EXPECT_EQ(real.operator_name, login_name()) << "the login name by default";
  EXPECT_FALSE(real.operator_name.empty());
  EXPECT_FALSE(real.virtual_receiver);
  EXPECT_EQ(real.devices[0], "/dev/ttyUSB0");
  EXPECT_EQ(real.devices[1], "/dev/ttyS1");

  o.sim = true;
  o.operator_name = "kim";
  const records::RunInfo practice = run_info(o, "3.1.0");
  EXPECT_TRUE(practice.virtual_receiver);
  EXPECT_EQ(practice.operator_name, "kim");
  EXPECT_EQ(practice.devices[0], "virtual receiver");
}

}  // namespace
}  // namespace qm::app
