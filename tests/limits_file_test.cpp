// The workshop's limits file: what it may hold, each refusal with its place in the file, where
// the default file is, and the run's part that reads it before the terminal is touched.
#include "records/limits_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <typeinfo>
#include <vector>

#include "app/command_line.h"
#include "app/figure_names.h"
#include "app/run_part.h"
#include "records/database.h"
#include "scoped_env.h"
#include "shell/clock.h"
#include "shell/results.h"
#include "temp_dir.h"

namespace qm::records {
namespace {

using testing::ScopedEnv;

constexpr FigureName kKnown[] = {
    {"ip3_dbm", "dBm"}, {"ip2_dbm", "dBm"}, {"tp5_range1_high_v", "V"}};

void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST(LimitsFile, ARefusalNamesTheFileLineAndColumn) {
  const struct {
    const char* text;
    const char* error;  // after "bench.toml:"; a syntax error's words are the TOML reader's
  } cases[] = {
      // TOML itself.
      {"[limits.ip3_dbm\nlow = 20\n", "1:16: "},
      {"[limits.ip3_dbm]\nlow = 20\nlow = 21\n", "3:7: "},
      {"[limits.ip3_dbm]\nlow = 20\n[limits.ip3_dbm]\n", "3:1: "},
      {"[limits.ip3_dbm]\nlow = \xFF\n", "2:6: "},
      // Keys other than the limits and their two bounds.
      {"title = \"bench 3\"\n",
       "1:1: unknown key \"title\" (a limits file holds [limits.NAME] tables)"},
      {"limits = 5\n", "1:10: limits is not a table (write [limits.NAME] tables)"},
      {"[limits]\nip3_dbm = 20\n", "2:11: limits.ip3_dbm is not a table of low and high"},
      {"[limits.ip3_dbm]\nlow = 20\nhihg = 30\n",
       "3:1: unknown key \"hihg\" in limits.ip3_dbm (a limit has low and high)"},
      // A name that is no figure's, and one that would act on the terminal.
      {"[limits.ip4_dbm]\nlow = 20\n", "1:9: no figure is called \"ip4_dbm\""},
      {"[limits.IP3_DBM]\nlow = 20\n", "1:9: no figure is called \"IP3_DBM\""},
      {"[limits.\"ip3\\u001b[2J\\u0085\"]\nlow = 1\n",
       "1:9: no figure is called \"ip3\\x1B[2J\\x85\""},
      // Values.
      {"[limits.ip3_dbm]\nlow = \"20\"\n", "2:7: limits.ip3_dbm.low is not a number"},
      {"[limits.ip3_dbm]\nhigh = true\n", "2:8: limits.ip3_dbm.high is not a number"},
      {"[limits.ip3_dbm]\nlow = [20]\n", "2:7: limits.ip3_dbm.low is not a number"},
      {"[limits.ip3_dbm]\nlow = nan\n", "2:7: limits.ip3_dbm.low is not a finite number"},
      {"[limits.ip3_dbm]\nhigh = -inf\n", "2:8: limits.ip3_dbm.high is not a finite number"},
      {"[limits.ip3_dbm]\n", "1:9: limits.ip3_dbm has neither low nor high"},
      {"[limits.tp5_range1_high_v]\nhigh = 14.0\nlow = 14.3\n",
       "3:7: limits.tp5_range1_high_v: low 14.3 is above high 14"},
      // Of two mistakes the one earlier in the file is told, whatever the names' order.
      {"[limits.tp5_range1_high_v]\nlow = \"x\"\n[limits.ip3_dbm]\nhihg = 1\n",
       "2:7: limits.tp5_range1_high_v.low is not a number"},
  };
  for (const auto& c : cases) {
    std::vector<FileLimit> limits{{"stale", 1.0, 2.0}};
    std::string error;
    EXPECT_FALSE(parse_limits(c.text, "bench.toml", kKnown, limits, error)) << c.text;
    const std::string want = std::string("bench.toml:") + c.error;
    if (want.back() == ' ') {
      EXPECT_EQ(error.substr(0, want.size()), want) << c.text;
      EXPECT_GT(error.size(), want.size()) << "the TOML reader's reason: " << c.text;
    } else {
      EXPECT_EQ(error, want) << c.text;
    }
    EXPECT_TRUE(limits.empty()) << c.text;
  }
}

TEST(LimitsFile, TheLimitsInTheFilesOrder) {
  const char* text =
      "# the workshop's figures\n"
      "[limits.tp5_range1_high_v]\n"
      "low = 14.05\n"
      "high = 14.25\n"
      "\n"
      "[limits]\n"
      "ip3_dbm = { low = 20 }  # an integer is a number too\n"
      "ip2_dbm.high = 60.5\n";
  std::vector<FileLimit> limits;
  std::string error;
  ASSERT_TRUE(parse_limits(text, "bench.toml", kKnown, limits, error)) << error;
  ASSERT_EQ(limits.size(), 3u);
  EXPECT_EQ(limits[0].name, "tp5_range1_high_v");
  EXPECT_EQ(limits[0].low, 14.05);
  EXPECT_EQ(limits[0].high, 14.25);
  EXPECT_EQ(limits[1].name, "ip3_dbm");
  EXPECT_EQ(limits[1].low, 20.0);
  EXPECT_FALSE(limits[1].high);
  EXPECT_EQ(limits[2].name, "ip2_dbm");
  EXPECT_FALSE(limits[2].low);
  EXPECT_EQ(limits[2].high, 60.5);

  // A window of one value, and a file that says nothing at all.
  ASSERT_TRUE(parse_limits("[limits.ip3_dbm]\nlow = 20\nhigh = 20.0\n", "b", kKnown, limits, error))
      << error;
  ASSERT_EQ(limits.size(), 1u);
  EXPECT_EQ(limits[0].low, limits[0].high);
  EXPECT_TRUE(parse_limits("# none yet\n", "b", kKnown, limits, error)) << error;
  EXPECT_TRUE(limits.empty());
}

TEST(LimitsFile, OnlyARegularFileOfModestSizeIsRead) {
  qm::testing::TempDir dir;
  write_file(dir.file("good.toml"), "[limits.ip3_dbm]\nlow = 20\n");
  write_file(dir.file("bad.toml"), "[limits.ip3_dbm]\nlow = 30\nhigh = 20\n");
  write_file(dir.file("big.toml"), "#" + std::string(kLimitsFileMax, 'x') + "\n");
  ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
  const struct {
    std::string path;
    bool read;
    std::string error;
    bool missing;
  } cases[] = {
      {dir.file("good.toml"), true, "", false},
      {dir.file("bad.toml"), false,
       dir.file("bad.toml") + ":2:7: limits.ip3_dbm: low 30 is above high 20", false},
      {dir.file("none.toml"), false, dir.file("none.toml") + ": No such file or directory", true},
      {dir.path(), false, dir.path() + ": not a regular file", false},
      // Opened without waiting for a writer, and refused.
      {dir.file("pipe"), false, dir.file("pipe") + ": not a regular file", false},
      {dir.file("big.toml"), false, dir.file("big.toml") + ": larger than 1024 KiB", false},
  };
  for (const auto& c : cases) {
    std::vector<FileLimit> limits;
    std::string error;
    bool missing = !c.missing;
    EXPECT_EQ(read_limits_file(c.path, kKnown, limits, error, &missing), c.read) << c.path;
    EXPECT_EQ(error, c.error) << c.path;
    EXPECT_EQ(missing, c.missing) << c.path;
    EXPECT_EQ(limits.size(), c.read ? 1u : 0u) << c.path;
  }
}

TEST(LimitsFile, TheDefaultFile) {
  const struct {
    const char* xdg;  // XDG_CONFIG_HOME, or none
    const char* home;
    const char* want;
  } cases[] = {
      {"/config", "/home/kim", "/config/qm4620/limits.toml"},
      {nullptr, "/home/kim", "/home/kim/.config/qm4620/limits.toml"},
      {"relative/config", "/home/kim", "/home/kim/.config/qm4620/limits.toml"},  // ignored
      {"", "/home/kim", "/home/kim/.config/qm4620/limits.toml"},
      {nullptr, nullptr, ""},
      {nullptr, "", ""},
  };
  for (const auto& c : cases) {
    const ScopedEnv home("HOME", c.home);
    const ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
    EXPECT_EQ(default_limits_path(), c.want) << (c.xdg ? c.xdg : "(none)");
  }
}

TEST(LimitsFile, TheExampleFileReadsAsItStands) {
  std::vector<FileLimit> limits;
  std::string error;
  ASSERT_TRUE(read_limits_file(QM_LIMITS_EXAMPLE, app::figure_names(), limits, error)) << error;
  EXPECT_FALSE(limits.empty());
}

}  // namespace
}  // namespace qm::records

namespace qm::app {
namespace {

using testing::ScopedEnv;

// The limits part opened as main() opens it, with the default file in a scratch home.
struct PartCase {
  const char* name;
  std::vector<std::string> args;
  const char* default_file;  // the default file's text, or none there
  bool opens;
  std::string refusal;  // with "@" for the scratch folder
  std::size_t limits;
};

TEST(LimitsPart, TheNamedFileOrTheDefaultOneRefusedWithItsReason) {
  const PartCase cases[] = {
      {"no default file: no limits", {}, nullptr, true, "", 0},
      {"the default file", {}, "[limits.ip3_dbm]\nlow = 20\n", true, "", 1},
      {"a bad default file",
       {},
       "[limits.ip3_dbm]\nlow = 20\n[limits.ip5_dbm]\n",
       false,
       "limits file @/config/qm4620/limits.toml:3:9: no figure is called \"ip5_dbm\"",
       0},
      {"a named file instead of the default one",
       {"--limits=@/named.toml"},
       "[limits.ip3_dbm]\nlow = 20\n[limits.ip5_dbm]\n",
       true,
       "",
       2},
      {"a named file that is missing",
       {"--limits=@/missing.toml"},
       nullptr,
       false,
       "limits file @/missing.toml: No such file or directory",
       0},
  };
  for (const PartCase& c : cases) {
    qm::testing::TempDir dir;
    const auto here = [&](std::string text) {
      for (std::size_t at; (at = text.find('@')) != std::string::npos;) {
        text.replace(at, 1, dir.path());
      }
      return text;
    };
    const ScopedEnv xdg("XDG_CONFIG_HOME", dir.file("config").c_str());
    ASSERT_EQ(::mkdir(dir.file("config").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(dir.file("config/qm4620").c_str(), 0700), 0);
    if (c.default_file) {
      std::ofstream(dir.file("config/qm4620/limits.toml")) << c.default_file;
    }
    std::ofstream(dir.file("named.toml"))
        << "[limits.ip2_dbm]\nlow = 40\n[limits.tp5_range1_high_v]\nhigh = 14.2\n";
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(here(a));
    const Options options = parse_options(args);
    ASSERT_EQ(options.error, "") << c.name;
    shell::VirtualClock clock;
    app::Run run{.options = options, .clock = clock};
    const auto part = limits_part();
    std::string refusal;
    EXPECT_EQ(part->open(run, refusal), c.opens) << c.name;
    EXPECT_EQ(refusal, here(c.refusal)) << c.name;
    EXPECT_EQ(run.limits.limits().size(), c.limits) << c.name;
  }
}

TEST(LimitsPart, OpenedFirstAndOnlyWithTheRecord) {
  const Options with = parse_options({"--limits=/tmp/l.toml", "--trace=/tmp/t"});
  ASSERT_EQ(with.error, "");
  EXPECT_EQ(with.limits, "/tmp/l.toml");
  const auto limits = limits_part();
  const RunPart& a_limits_part = *limits;
  const std::type_info& limits_type = typeid(a_limits_part);
  const RunParts parts = run_parts(with);
  ASSERT_FALSE(parts.empty());
  const RunPart& first = *parts.front();
  EXPECT_EQ(typeid(first), limits_type);

  const Options none = parse_options({"--no-records"});
  for (const auto& part : run_parts(none)) {
    const RunPart& each = *part;
    EXPECT_NE(typeid(each), limits_type);
  }
  EXPECT_EQ(parse_options({"--limits=/tmp/l.toml", "--no-records"}).error,
            "--limits and --no-records together");
  EXPECT_EQ(parse_options({"--limits="}).error, "missing file in --limits=");
}

// The file's limits as the record keeps and judges them: handed by the limits part to the record's
// part, kept in the job, and merged with each figure's own limit. A file may add a limit or
// tighten a screen's window; where it is wider, the screen's bound stands.
TEST(LimitsPart, TheRecordJudgesByTheFileTightenedNeverWidened) {
  qm::testing::TempDir dir;
  std::ofstream(dir.file("limits.toml")) << "[limits.tp5_range1_high_v]  # wider than the screen\n"
                                            "low = 13.5\nhigh = 14.8\n"
                                            "[limits.tp5_range1_low_v]\nlow = 3.5\nhigh = 12\n"
                                            "[limits.ip3_dbm]\nlow = 20\n"
                                            "[limits.preamplifier_gain_db]\nlow = 10\nhigh = 14\n";
  const Options options =
      parse_options({"--limits=" + dir.file("limits.toml"), "--records=" + dir.file("r.sqlite")});
  ASSERT_EQ(options.error, "");
  shell::VirtualClock clock;
  app::Run run{.options = options, .clock = clock};
  RunParts parts;
  parts.push_back(limits_part());
  parts.push_back(record_part());
  std::string refusal;
  ASSERT_TRUE(open_parts(parts, run, refusal)) << refusal;
  ASSERT_TRUE(run.results);

  using shell::Limit;
  using shell::Reading;
  const struct {
    const char* name;
    std::optional<Limit> screen;
    double as_left;
    const char* kept;  // low|high|origin|verdict as the figures table holds them
  } cases[] = {
      // The file's 13.5 to 14.8 does not widen the screen's 14.0 to 14.3.
      {"tp5_range1_high_v", Limit{14.0, 14.3, "screen"}, 14.5, "14.0|14.3|screen|fail"},
      {"tp5_range1_high_v", Limit{14.0, 14.3, "screen"}, 14.2, "14.0|14.3|screen|pass"},
      // "above 3V" tightened to 3.5, and given a high it had not.
      {"tp5_range1_low_v", Limit{3.0, std::nullopt, "screen"}, 3.2,
       "3.5|12.0|screen and limits file|fail"},
      {"tp5_range1_low_v", Limit{3.0, std::nullopt, "screen"}, 12.0,
       "3.5|12.0|screen and limits file|pass"},
      // Figures no screen judges.
      {"ip3_dbm", std::nullopt, 19.9, "20.0|-|limits file|fail"},
      {"preamplifier_gain_db", std::nullopt, 12.0, "10.0|14.0|limits file|pass"},
      {"ip2_dbm", std::nullopt, 30.0, "-|-|-|not judged"},
  };
  run.results->job_begins({"QM-4620 V3.1 B", "34", true, 1});
  // An entry for each, since an entry holds a figure once.
  for (const auto& c : cases) {
    shell::ProcedureResults entry;
    entry.title = c.name;
    entry.figures = {{c.name, "", std::nullopt, Reading{c.as_left, "voltmeter"}, c.screen}};
    run.results->procedure_begins(entry.title);
    run.results->procedure_ends(entry);
  }
  EXPECT_EQ(close_parts(parts), "") << "every write landed";

  std::string error;
  const auto db =
      records::Database::open(dir.file("r.sqlite"), records::Database::Mode::kReadOnly, error);
  ASSERT_TRUE(db) << error;
  records::Statement job(*db, "SELECT limits FROM jobs");
  ASSERT_TRUE(job.step());
  EXPECT_EQ(job.text(0),
            "{\"ip3_dbm\":{\"low\":20.0},\"preamplifier_gain_db\":{\"low\":10.0,\"high\":14.0},"
            "\"tp5_range1_high_v\":{\"low\":13.5,\"high\":14.8},"
            "\"tp5_range1_low_v\":{\"low\":3.5,\"high\":12.0}}")
      << "the file's limits as it gave them";
  records::Statement figures(
      *db,
      "SELECT name, coalesce(low, '-') || '|' || coalesce(high, '-') || '|' || "
      "coalesce(limit_origin, '-') || '|' || verdict FROM figures ORDER BY procedure_id");
  for (const auto& c : cases) {
    ASSERT_TRUE(figures.step()) << c.name;
    EXPECT_EQ(figures.text(0), c.name);
    EXPECT_EQ(figures.text(1), c.kept) << c.name << " at " << c.as_left;
  }
  EXPECT_FALSE(figures.step());
}

}  // namespace
}  // namespace qm::app
