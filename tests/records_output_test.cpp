// What qm4620-records makes of the record: the scale of the pictures, CSV fields, HTML text, the
// JSON export's shape and the report, from a records file the test writes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/chart_scale.h"
#include "records/database.h"
#include "records/export.h"
#include "records/query.h"
#include "records/recorder.h"
#include "records/report.h"
#include "records/report_svg.h"
#include "temp_dir.h"

namespace qm::records {
namespace {

using shell::Outcome;
using shell::ResultValue;

// The tick limit decides the step. For -113 to -23, steps of 10 would need 11 ticks from -120 to
// -20, one over the limit of 10, while steps of 20 need 6. For 0 to 170 with at most 8, steps of
// 20 would need 10 ticks, so 50 is taken and the axis runs on to 200.
TEST(ChartScale, AxesOfWholeStepsAndPixels) {
  const struct {
    double lo, hi;
    int max_ticks;
    double want_lo, want_hi, want_step;
  } cases[] = {
      {-113, -23, 10, -120, -20, 20},  // 1 or 10 too fine or too coarse: steps of 20
      {0, 170, 8, 0, 200, 50},        {-79, 12, 8, -80, 20, 20},
      {0, 0, 5, -1, 1, 0.5},  // an empty range is widened
      {12, 12, 5, 10, 14, 1},         {-20, 0, 5, -20, 0, 5},
      {5, -5, 3, -5, 5, 5},  // given the other way round
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.lo) + " to " + std::to_string(c.hi));
    const Axis a = nice_axis(c.lo, c.hi, c.max_ticks);
    EXPECT_DOUBLE_EQ(a.lo, c.want_lo);
    EXPECT_DOUBLE_EQ(a.hi, c.want_hi);
    EXPECT_DOUBLE_EQ(a.step, c.want_step);
    // Stops the test here if there are no ticks, since front() and back() below are undefined on
    // an empty vector.
    ASSERT_FALSE(a.ticks.empty());
    EXPECT_LE(static_cast<int>(a.ticks.size()), c.max_ticks);
    EXPECT_DOUBLE_EQ(a.ticks.front(), a.lo);
    EXPECT_DOUBLE_EQ(a.ticks.back(), a.hi);
    // The axis has to cover the data whichever way round the limits came, hence min and max of the
    // two.
    EXPECT_LE(a.lo, std::min(c.lo, c.hi));
    EXPECT_GE(a.hi, std::max(c.lo, c.hi));
  }
  const Axis y = nice_axis(0, 200, 5);
  // An upward axis: 0 at the bottom pixel, the top at the first; outside held at the ends.
  EXPECT_DOUBLE_EQ(to_pixels(0, y, 250, 20), 250);
  // The middle of the axis falls midway between the pixels: 250 - (250 - 20) * 100 / 200 = 135.
  EXPECT_DOUBLE_EQ(to_pixels(100, y, 250, 20), 135);
  EXPECT_DOUBLE_EQ(to_pixels(200, y, 250, 20), 20);
  EXPECT_DOUBLE_EQ(to_pixels(-50, y, 250, 20), 250);
  EXPECT_DOUBLE_EQ(to_pixels(900, y, 250, 20), 20);
}

TEST(RecordsText, CsvFieldsHtmlTextAndTheTerminal) {
  const struct {
    const char* in;
    const char* csv;
  } fields[] = {
      {"QM-4620 V3.1 B", "QM-4620 V3.1 B"},
      {"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
      {"+1+2", "'+1+2"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"-cmd|' /C calc'!A0", "'-cmd|' /C calc'!A0"},
      {"\tx", "'\tx"},
      {"-40", "-40"},  // a plain number stays a number
      {"-12.5", "-12.5"},
      {"-1.5e-3", "-1.5e-3"},
      {"-2E+4", "-2E+4"},
      {"-", "'-"},
      {"-1.", "'-1."},
      {"-1e", "'-1e"},
      {"-.5", "'-.5"},
      {"-1-1", "'-1-1"},
      {"a,b", "\"a,b\""},
      {"two\nlines", "\"two\nlines\""},
      {"", ""},
  };
  for (const auto& f : fields) EXPECT_EQ(csv_field(f.in), f.csv) << f.in;
  EXPECT_EQ(html_escaped("<b a=\"1\">'&'</b>"),
            "&lt;b a=&quot;1&quot;&gt;&#39;&amp;&#39;&lt;/b&gt;");
  EXPECT_EQ(html_escaped(std::string("a\x1b[2Jb", 6)), "a?[2Jb");
  // Control characters (C0, DEL, C1) never reach the terminal; other text stays.
  EXPECT_EQ(terminal_safe("QM-\x1b]0;x\x07\x7f\xc2\x9b"
                          "2J \xe2\x98\xba"),
            "QM-?]0;x???2J \xe2\x98\xba");
}

// A figure's number in the CSV, in show and in the report reads back as the instrument gave it,
// so that it can be judged against its window there: a counter's reading within 30 Hz of 75 MHz,
// a clock's period within 4 us of a second.
TEST(RecordsText, ANumberReadsBackAsItWasRecorded) {
  const struct {
    double v;
    const char* text;
  } numbers[] = {
      {74999999.44, "74999999.44"},
      {75000179.44, "75000179.44"},
      {75e6 - 30, "74999970"},
      {1.0000023, "1.0000023"},
      {1.0 - 4e-6, "0.999996"},
      {14.14999962, "14.14999962"},
      {-0.01, "-0.01"},
      {-40, "-40"},
      {0.5, "0.5"},
      {2.5e-7, "2.5e-07"},
  };
  for (const auto& n : numbers) {
    EXPECT_EQ(number_text(n.v), n.text);
    EXPECT_EQ(std::stod(number_text(n.v)), n.v) << n.text;
  }
  EXPECT_EQ(limit_text({75e6 - 30, 75e6 + 30, "screen"}), "74999970 to 75000030");
}

TEST(RecordsText, TheShapesThePicturesRead) {
  EXPECT_EQ(json_numbers("[64,10, -3]"), (std::vector<double>{64, 10, -3}));
  // An empty array is a valid result with no numbers, unlike the malformed texts below, which give
  // no value at all.
  EXPECT_EQ(json_numbers("[]"), std::vector<double>{});
  // The whole text must be one array of numbers: a trailing comma, text after the bracket, a
  // quoted number and one too large for a double (1e999) are each refused.
  for (const char* bad : {"", "[", "[1,]", "[1] 2", "{\"a\":1}", "[\"1\"]", "[1e999]", "null"}) {
    EXPECT_FALSE(json_numbers(bad)) << bad;
  }
  const auto steps = json_labelled_db(
      R"([{"label":"Preamplifier Gain","db":12},{"db":-20,"label":"1st \"step\" \u00e9"}])");
  ASSERT_TRUE(steps);
  ASSERT_EQ(steps->size(), 2u);
  EXPECT_EQ((*steps)[0].label, "Preamplifier Gain");
  EXPECT_EQ((*steps)[0].value, 12);
  EXPECT_EQ((*steps)[1].label, "1st \"step\" \xc3\xa9");
  EXPECT_EQ((*steps)[1].value, -20);
  for (const char* bad :
       {"[{\"label\":\"x\"}]", "[{\"label\":1,\"db\":2}]",
        "[{\"label\":\"x\",\"db\":2,\"more\":3}]", "[{\"label\":\"\\uZZZZ\",\"db\":1}]"}) {
    EXPECT_FALSE(json_labelled_db(bad)) << bad;
  }
}

TEST(RecordsText, TheCalibrationPointsOfATable) {
  const struct {
    std::vector<double> table;
    std::optional<std::vector<double>> readings;
  } cases[] = {
      {{64, 10, 10, 10, 10, 15, 30, 20, 24, 4}, {{65, 75, 85, 95, 105, 120, 150, 170}}},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {{1, 1, 1, 1, 1, 1, 1, 1}}},
      {{60, 12, 8, 10, 11, 14, 31, 19, 99, 99}, {{61, 73, 81, 91, 102, 116, 147, 166}}},
      {{64, 10, 10, 10, 10, 15, 30, 20}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(curve_readings(c.table), c.readings) << c.table.size();
}

// A records file with two jobs of one unit and one of another, written as qm4620 writes it.
struct RecordsFixture {
  RecordsFixture() {
    std::string error;
    db = Database::open(dir.file("r.sqlite"), Database::Mode::kReadWrite, error);
    EXPECT_TRUE(db) << error;
    int second = 0;
    const auto clock = [&second] {
      char text[32];
      std::snprintf(text, sizeof text, "2026-12-%02dT09:%02d:%02dZ", 20 + second / 3600,
                    second / 60 % 60, second % 60);
      second += 30;
      return std::string(text);
    };
    RunInfo run;
    run.program_version = "3.1.0";
    run.unit = "A-1234";
    run.operator_name = "=kim";
    run.devices = {"/dev/ttyUSB0", "/dev/ttyS1"};
    {
      Recorder r(*db, run, {}, clock);
      r.job_begins({"QM-4620RV2.4 B", "34363230523234", true, 1});
      write(r, "CHECK ATTENUATOR AND PRE-AMPLIFIER", Outcome::kCompleted,
            {{"reference_dbm", ResultValue::number(-40)},
             {"steps",
              ResultValue::labelled_db({{"Preamplifier Gain", 11}, {"1st step attenuator", -20}})}},
            {gain(std::nullopt, 11)});
    }
    // The second job on a bench with its instruments, settings and the workshop's limits.
    run.bench = "bench <3>";
    run.device_kinds = {"serial port", "serial port"};
    run.instruments = {{"generator 1", "ACME,SG-1,123,1.0"}, {"counter", "ACME,FC-2,9,2.1"}};
    run.settings = {{"cable_offset_db", 0.5}, {"level_limit_dbm", -10}};
    run.limits.set("step1_db", shell::Limit{-19.5, std::nullopt, "limits file"});
    second = 3600 * 3;
    {
      Recorder r(*db, run, {}, clock);
      r.job_begins({"QM-<\"=>&'", "3C223D3E2627", true, 1});
      write(r, "CHECK ATTENUATOR AND PRE-AMPLIFIER", Outcome::kCompleted,
            {{"reference_dbm", ResultValue::number(-41)},
             {"steps",
              ResultValue::labelled_db({{"Preamplifier Gain", 12}, {"1st step attenuator", -20}})}},
            {gain(10, 12),
             {"step1_db", "dB", std::nullopt, shell::Reading{-20, "receiver"},
              shell::Limit{-21, -19, "check"}}});
      write(r, "CALIBRATE S-METER", Outcome::kCompleted,
            {{"table_before",
              ResultValue::numbers(std::vector<int>{60, 10, 10, 10, 10, 15, 30, 20, 24, 4})},
             {"point_readings",
              ResultValue::numbers(std::vector<int>{65, 75, 85, 95, 105, 120, 150, 170})},
             {"table_after",
              ResultValue::numbers(std::vector<int>{64, 10, 10, 10, 10, 15, 30, 20, 20, 6})},
             {"saved", ResultValue::boolean(true)}});
      write(r, "ALIGN IF SYSTEM", Outcome::kInterrupted, {}, {}, "",
            {"generator 1 lost: <no answer>"});
      write(r, "Set Clock Time", Outcome::kCompleted,
            {{"time_set", ResultValue::text("2026-12-23T10:00:00")}});
    }
    run = RunInfo{};
    run.program_version = "3.1.0";
    run.operator_name = "=kim";
    run.devices = {"/dev/ttyUSB0", "/dev/ttyS1"};
    run.unit = "B-9";
    run.virtual_receiver = true;
    Recorder r(*db, run, {}, clock);
    r.job_begins({"QM-4620RV2.4 A", "34363230523241", false, 2});
    write(r, "ALIGN IF SYSTEM", Outcome::kFailed, {{"peak_reading", ResultValue::null()}}, {},
          "No signal.");
  }

  // The pre-amplifier's gain, judged by the check's own window.
  static shell::Figure gain(std::optional<double> found, double left) {
    shell::Figure f{"preamp_gain_db", "dB", std::nullopt, shell::Reading{left, "receiver"},
                    shell::Limit{8, 14, "check"}};
    if (found) f.as_found = shell::Reading{*found, "receiver"};
    return f;
  }

  static void write(Recorder& r, const std::string& title, Outcome outcome,
                    std::vector<std::pair<std::string, ResultValue>> values,
                    std::vector<shell::Figure> figures = {}, std::string reason = {},
                    std::vector<std::string> notes = {}) {
    shell::ProcedureResults e;
    e.title = title;
    e.outcome = outcome;
    e.values = std::move(values);
    e.figures = std::move(figures);
    e.reason = std::move(reason);
    e.notes = std::move(notes);
    r.procedure_begins(title);
    r.procedure_ends(e);
  }

  std::vector<JobRow> jobs(const JobFilter& f = {}, bool with_procedures = true) {
    std::vector<JobRow> out;
    std::string error;
    // A failed query is reported but does not stop the test; the caller gets whatever rows were
    // found.
    EXPECT_TRUE(find_jobs(*db, f, with_procedures, out, error)) << error;
    return out;
  }

  // Declared before db on purpose: members are destroyed in reverse order, so the database is
  // closed before the folder's destructor runs.
  testing::TempDir dir;
  std::unique_ptr<Database> db;
};

TEST(RecordsQuery, FiltersAndCounts) {
  RecordsFixture f;
  const auto all = f.jobs({}, false);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[1].completed, 3);
  EXPECT_EQ(all[1].failed, 0);
  EXPECT_EQ(all[1].interrupted, 1);
  EXPECT_TRUE(all[1].procedures.empty()) << "not asked for";
  const struct {
    JobFilter filter;
    std::vector<long long> ids;
  } cases[] = {
      {{"A-1234", {}, {}, {}}, {1, 2}},
      {{"A-12", {}, {}, {}}, {}},   // the unit exactly
      {{{}, "<\"=", {}, {}}, {2}},  // text the identity holds
      {{{}, "%", {}, {}}, {}},      // taken as text, not as a pattern
      {{{}, {}, "2026-12-23T09:00", {}}, {2, 3}},
      {{{}, {}, "2026-12-23T09:04", {}}, {3}},
      {{{}, {}, "2026-12-24", {}}, {}},
      {{"B-9", "RV2.4", "2026-12-20", {}}, {3}},
      {{{}, {}, {}, Verdict::kPass}, {1}},
      {{{}, {}, {}, Verdict::kFail}, {2, 3}},
      {{{}, {}, {}, Verdict::kNotJudged}, {}},
      {{"A-1234", {}, {}, Verdict::kFail}, {2}},
      {{"A-1234", {}, {}, Verdict::kPass}, {1}},
      {{"A-1234", {}, {}, Verdict::kNotJudged}, {}},
      {{{}, {}, "2026-12-23T09:00", Verdict::kFail}, {2, 3}},
      {{{}, {}, "2026-12-20", Verdict::kPass}, {1}},
  };
  for (const auto& c : cases) {
    std::vector<long long> ids;
    for (const JobRow& j : f.jobs(c.filter, false)) ids.push_back(j.id);
    EXPECT_EQ(ids, c.ids);
  }
  EXPECT_EQ(since_bound("2026-12-20"), "2026-12-20");
  EXPECT_EQ(since_bound("2026-12-20 09:14"), "2026-12-20T09:14");
  EXPECT_EQ(since_bound("2026-12-20T09:14:02Z"), "2026-12-20T09:14:02");
  for (const char* bad : {"yesterday", "2026-1-2", "2026-12-20T9", "2026-12-20' OR 1=1"}) {
    EXPECT_FALSE(since_bound(bad)) << bad;
  }
}

TEST(RecordsQuery, SinceTakesOnlyDatesAndTimesThatExist) {
  const struct {
    const char* text;
    std::optional<std::string> bound;
  } cases[] = {
      {"2026-01-31", "2026-01-31"},
      {"2026-13-45", std::nullopt},
      {"2026-00-10", std::nullopt},
      {"2026-12-00", std::nullopt},
      {"2026-04-31", std::nullopt},  // April has 30 days
      {"2026-04-30", "2026-04-30"},
      {"2028-02-29", "2028-02-29"},  // a leap year
      {"2027-02-29", std::nullopt},
      {"2000-02-29", "2000-02-29"},  // divisible by 400
      {"2100-02-29", std::nullopt},  // a century that is not
      {"0000-01-01", std::nullopt},
      {"2026-12-20T23:59", "2026-12-20T23:59"},
      {"2026-12-20T24:00", std::nullopt},
      {"2026-12-20T09:60", std::nullopt},
      {"2026-12-20T09:14:59Z", "2026-12-20T09:14:59"},
      {"2026-12-20T09:14:60", std::nullopt},
      {"2026-02-30T09:14", std::nullopt},
      {"2026", std::nullopt},
      {"2026-12-2", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(since_bound(c.text), c.bound) << c.text;
}

TEST(RecordsExport, JsonOfItsDocumentedShape) {
  RecordsFixture f;
  std::string error;
  const auto job = load_job(*f.db, 2, error);
  ASSERT_TRUE(job) << error;
  ASSERT_EQ(job->procedures.size(), 4u);
  const std::string json = export_json({*job});
  // One job a line between the opening and the close.
  EXPECT_EQ(
      json.rfind("{\"format\": \"qm4620-records\", \"version\": 2, \"jobs\": [\n  {\"id\":2,", 0),
      0u)
      << json;
  EXPECT_EQ(std::count(json.begin(), json.end(), '\n'), 3) << json;
  EXPECT_EQ(json.substr(json.size() - 4), "\n]}\n");
  std::string want = R"({"format": "qm4620-records", "version": 2, "jobs": [
    {"id": 2, "uuid": "J", "started": "2026-12-23T09:00:00Z", "identity": "QM-<\"=>&'",
     "identity_bytes": "3C223D3E2627", "extended_memory": true, "unit": "A-1234",
     "operator": "=kim", "device": "/dev/ttyUSB0", "device_kind": "serial port",
     "virtual": false, "bench": "bench <3>", "program_version": "3.1.0",
     "instrument": "ACME,SG-1,123,1.0",
     "instruments": [{"role": "generator 1", "identity": "ACME,SG-1,123,1.0"},
                     {"role": "counter", "identity": "ACME,FC-2,9,2.1"}],
     "settings": {"cable_offset_db": 0.5, "level_limit_dbm": -10},
     "limits": {"step1_db": {"low": -19.5, "high": null}},
     "verdict": "fail",
     "procedures": [
      {"uuid": "P0", "title": "CHECK ATTENUATOR AND PRE-AMPLIFIER",
       "started": "2026-12-23T09:00:30Z", "ended": "2026-12-23T09:01:00Z",
       "outcome": "completed", "reason": null, "notes": [], "verdict": "fail",
       "results": {"reference_dbm": -41, "steps": [{"label": "Preamplifier Gain", "db": 12},
                                                   {"label": "1st step attenuator", "db": -20}]},
       "figures": [
        {"name": "preamp_gain_db", "unit": "dB", "as_found": {"value": 10, "by": "receiver"},
         "as_left": {"value": 12, "by": "receiver"},
         "limit": {"low": 8, "high": 14, "origin": "check"}, "verdict": "pass"},
        {"name": "step1_db", "unit": "dB", "as_found": null,
         "as_left": {"value": -20, "by": "receiver"},
         "limit": {"low": -19.5, "high": -19, "origin": "check and limits file"},
         "verdict": "fail"}]},
      {"uuid": "P1", "title": "CALIBRATE S-METER", "started": "2026-12-23T09:01:30Z",
       "ended": "2026-12-23T09:02:00Z", "outcome": "completed", "reason": null, "notes": [],
       "verdict": "not judged",
       "results": {"table_before": [60,10,10,10,10,15,30,20,24,4],
                   "point_readings": [65,75,85,95,105,120,150,170],
                   "table_after": [64,10,10,10,10,15,30,20,20,6], "saved": true},
       "figures": []},
      {"uuid": "P2", "title": "ALIGN IF SYSTEM", "started": "2026-12-23T09:02:30Z",
       "ended": "2026-12-23T09:03:00Z", "outcome": "interrupted", "reason": null,
       "notes": ["generator 1 lost: <no answer>"], "verdict": "not judged", "results": {},
       "figures": []},
      {"uuid": "P3", "title": "Set Clock Time", "started": "2026-12-23T09:03:30Z",
       "ended": "2026-12-23T09:04:00Z", "outcome": "completed", "reason": null, "notes": [],
       "verdict": "not judged", "results": {"time_set": "2026-12-23T10:00:00"}, "figures": []}
     ]}
  ]})";
  const auto put = [&want](const std::string& mark, const std::string& uuid) {
    want.replace(want.find("\"" + mark + "\""), mark.size() + 2, "\"" + uuid + "\"");
  };
  put("J", job->uuid);
  for (std::size_t i = 0; i < 4; ++i) put("P" + std::to_string(i), job->procedures[i].uuid);
  const auto doc = nlohmann::ordered_json::parse(json);
  EXPECT_EQ(doc, nlohmann::ordered_json::parse(want)) << doc.dump(1);
  // A reader of version 1 finds every member it knew, of the type it knew.
  using Type = nlohmann::json::value_t;
  const auto& j = doc["jobs"][0];
  for (const auto& [name, type] :
       std::vector<std::pair<const char*, Type>>{{"id", Type::number_unsigned},
                                                 {"started", Type::string},
                                                 {"identity", Type::string},
                                                 {"identity_bytes", Type::string},
                                                 {"extended_memory", Type::boolean},
                                                 {"unit", Type::string},
                                                 {"operator", Type::string},
                                                 {"device", Type::string},
                                                 {"virtual", Type::boolean},
                                                 {"program_version", Type::string},
                                                 {"instrument", Type::string},
                                                 {"procedures", Type::array}}) {
    EXPECT_EQ(j[name].type(), type) << name;
  }
  for (const char* name : {"title", "started", "ended", "outcome"})
    EXPECT_TRUE(j["procedures"][0][name].is_string()) << name;
  EXPECT_TRUE(j["procedures"][0]["results"].is_object());
  EXPECT_EQ(export_json({}), "{\"format\": \"qm4620-records\", \"version\": 2, \"jobs\": []}\n");
}

// Runs a shell command; its exit status and what it printed (standard output and error).
std::pair<int, std::string> command_output(const std::string& command) {
  std::string out;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return {-1, "popen"};
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  const int status = ::pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// Runs Debian's python3 on a script with its arguments (none of them holds a quote).
std::pair<int, std::string> python(const std::string& script,
                                   const std::vector<std::string>& args) {
  std::string command = "/usr/bin/python3 -c '" + script + "'";
  for (const std::string& a : args) command += " '" + a + "'";
  return command_output(command);
}

TEST(RecordsExport, JsonOfItsSchema) {
  if (python("import jsonschema", {}).first != 0) {
    GTEST_SKIP() << "python3-jsonschema is not installed (tools/deps installs it)";
  }
  const std::string schema = std::filesystem::path(__FILE__).parent_path().parent_path() /
                             "records" / "qm4620-records.schema.json";
  constexpr const char* kCheck =
      "import json, sys, jsonschema\n"
      "schema = json.load(open(sys.argv[1]))\n"
      "jsonschema.Draft202012Validator.check_schema(schema)\n"
      "errors = "
      "list(jsonschema.Draft202012Validator(schema).iter_errors(json.load(open(sys.argv[2]))))\n"
      "for e in errors: print(list(e.absolute_path), e.message)\n"
      "sys.exit(1 if errors else 0)\n";
  RecordsFixture f;
  // Every job of the file as exported; and what the schema must refuse.
  const std::vector<JobRow> jobs = f.jobs();
  const struct {
    const char* name;
    std::function<void(std::vector<JobRow>&)> change;
    bool valid;
  } cases[] = {
      {"as exported", [](std::vector<JobRow>&) {}, true},
      {"no jobs", [](std::vector<JobRow>& j) { j.clear(); }, true},
      {"an outcome it does not know",
       [](std::vector<JobRow>& j) { j[1].procedures[0].outcome = "skipped"; }, false},
      {"a time of another form", [](std::vector<JobRow>& j) { j[0].started = "2026-12-20"; },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<JobRow> changed = jobs;
    c.change(changed);
    const std::string file = f.dir.file("export.json");
    std::ofstream(file, std::ios::trunc) << export_json(changed);
    const auto [status, said] = python(kCheck, {schema, file});
    EXPECT_EQ(status, c.valid ? 0 : 1) << said;
  }
}

TEST(RecordsExport, TextThatIsNotUtf8StaysJson) {
  const struct {
    std::string text, exported;
  } cases[] = {
      {"kim", "kim"},
      {"J\xc3\xb6rg \xe2\x98\xba \xf0\x9f\x93\xbb", "J\xc3\xb6rg \xe2\x98\xba \xf0\x9f\x93\xbb"},
      {"a\xff"
       "b",
       "a\xef\xbf\xbd"
       "b"},                                                     // a byte no sequence begins with
      {"\xc3", "\xef\xbf\xbd"},                                  // cut short
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},                  // an overlong '/'
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // a surrogate
      {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // past U+10FFFF
  };
  for (const auto& c : cases) {
    JobRow job;
    job.id = 1;
    job.operator_name = c.text;
    const auto doc = nlohmann::json::parse(export_json({job}), nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << c.text;
    EXPECT_EQ(doc["jobs"][0]["operator"], c.exported) << c.text;
  }
}

TEST(RecordsExport, CsvOneRowPerResult) {
  RecordsFixture f;
  const auto jobs = f.jobs({{}, "<", {}, {}});
  ASSERT_EQ(jobs.size(), 1u);
  const std::string csv = export_csv(jobs);
  // The job: practice or not, the device, the instruments with their identities, the bench.
  const std::string job = "2," + jobs[0].uuid +
                          ",2026-12-23T09:00:00Z,\"QM-<\"\"=>&'\",A-1234,'=kim,false,/dev/ttyUSB0,"
                          "\"generator 1: ACME,SG-1,123,1.0; counter: ACME,FC-2,9,2.1\",bench "
                          "<3>,fail,";
  const std::string check = job + "CHECK ATTENUATOR AND PRE-AMPLIFIER,completed,,,fail,";
  const std::string s_meter = job + "CALIBRATE S-METER,completed,,,not judged,result,";
  EXPECT_EQ(
      csv,
      "job,uuid,started,identity,unit,operator,virtual,device,instruments,bench,job_verdict,"
      "procedure,outcome,reason,notes,procedure_verdict,kind,name,value,unit,as_found,"
      "found_by,as_left,left_by,low,high,limit_origin,verdict\r\n" +
          check + "result,reference_dbm,-41,,,,,,,,,\r\n" + check +
          "result,steps,\"[{\"\"label\"\":\"\"Preamplifier Gain\"\",\"\"db\"\":12},{\"\"label\"\":"
          "\"\"1st step attenuator\"\",\"\"db\"\":-20}]\",,,,,,,,,\r\n" +
          check + "figure,preamp_gain_db,,dB,10,receiver,12,receiver,8,14,check,pass\r\n" + check +
          "figure,step1_db,,dB,,,-20,receiver,-19.5,-19,check and limits file,fail\r\n" + s_meter +
          "table_before,\"[60,10,10,10,10,15,30,20,24,4]\",,,,,,,,,\r\n" + s_meter +
          "point_readings,\"[65,75,85,95,105,120,150,170]\",,,,,,,,,\r\n" + s_meter +
          "table_after,\"[64,10,10,10,10,15,30,20,20,6]\",,,,,,,,,\r\n" + s_meter +
          "saved,true,,,,,,,,,\r\n" + job +
          "ALIGN IF SYSTEM,interrupted,,generator 1 lost: <no answer>,not judged,,,,,,,,,,,,\r\n" +
          job +
          "Set Clock Time,completed,,,not judged,result,time_set,2026-12-23T10:00:00,,,,,,,,,\r\n");
  // Practice says so in its row, and a failure its reason.
  const auto practice = f.jobs({"B-9", {}, {}, {}});
  ASSERT_EQ(practice.size(), 1u);
  EXPECT_NE(export_csv(practice).find(",'=kim,true,/dev/ttyS1,,,fail,ALIGN IF SYSTEM,failed,No "
                                      "signal.,,fail,result,peak_reading,,"),
            std::string::npos)
      << export_csv(practice);
}

TEST(RecordsText, ListAndShow) {
  RecordsFixture f;
  const std::string list = list_text(f.jobs({}, false));
  EXPECT_EQ(
      list,
      "JOB    DATE (UTC)       IDENTITY         UNIT         OPERATOR     VERDICT    PROCEDURES\n"
      "1      2026-12-20 09:00 QM-4620RV2.4 B   A-1234       =kim         pass       "
      "1 completed, 0 failed\n"
      "2      2026-12-23 09:00 QM-<\"=>&'        A-1234       =kim         fail       "
      "3 completed, 0 failed, 1 interrupted\n"
      "3      2026-12-23 09:04 QM-4620RV2.4 A   B-9          =kim         fail       "
      "0 completed, 1 failed (virtual receiver)\n");
  std::string error;
  const auto job = load_job(*f.db, 3, error);
  ASSERT_TRUE(job) << error;
  EXPECT_EQ(show_text(*job),
            "Job 3\n"
            "  uuid              " +
                job->uuid +
                "\n"
                "  started           2026-12-23T09:04:30Z\n"
                "  identity          QM-4620RV2.4 A\n"
                "  identity bytes    34363230523241\n"
                "  extended memory   no\n"
                "  unit              B-9\n"
                "  operator          =kim\n"
                "  device            /dev/ttyS1\n"
                "  receiver          virtual (practice, not a service)\n"
                "  program version   3.1.0\n"
                "  verdict           fail\n"
                "  procedures        0 completed, 1 failed\n"
                "\n"
                "1. ALIGN IF SYSTEM: failed, fail (2026-12-23 09:05 to 09:05)\n"
                "     reason                No signal.\n"
                "     peak_reading          null\n");
  const auto bench = load_job(*f.db, 2, error);
  ASSERT_TRUE(bench) << error;
  // The bench, its instruments and settings, the limits in force; each figure's readings as
  // found and as left, its limit with where it came from, and its verdict; the notes.
  EXPECT_EQ(
      show_text(*bench),
      "Job 2\n"
      "  uuid              " +
          bench->uuid +
          "\n"
          "  started           2026-12-23T09:00:00Z\n"
          "  identity          QM-<\"=>&'\n"
          "  identity bytes    3C223D3E2627\n"
          "  extended memory   yes\n"
          "  unit              A-1234\n"
          "  operator          =kim\n"
          "  device            /dev/ttyUSB0 (serial port)\n"
          "  bench             bench <3>\n"
          "  receiver          real\n"
          "  program version   3.1.0\n"
          "  instrument        generator 1: ACME,SG-1,123,1.0\n"
          "  instrument        counter: ACME,FC-2,9,2.1\n"
          "  setting           cable_offset_db = 0.5\n"
          "  setting           level_limit_dbm = -10\n"
          "  limits file       step1_db: at least -19.5\n"
          "  verdict           fail\n"
          "  procedures        3 completed, 0 failed, 1 interrupted\n"
          "\n"
          "1. CHECK ATTENUATOR AND PRE-AMPLIFIER: completed, fail (2026-12-23 09:00 to 09:01)\n"
          "     preamp_gain_db (dB)   as found 10 (receiver), as left 12 (receiver); limit 8 to "
          "14 (check): pass\n"
          "     step1_db (dB)         as found -, as left -20 (receiver); limit -19.5 to -19 "
          "(check and limits file): fail\n"
          "     reference_dbm         -41\n"
          "     steps                 [{\"label\":\"Preamplifier "
          "Gain\",\"db\":12},{\"label\":\"1st "
          "step attenuator\",\"db\":-20}]\n"
          "\n"
          "2. CALIBRATE S-METER: completed, not judged (2026-12-23 09:01 to 09:02)\n"
          "     table_before          [60,10,10,10,10,15,30,20,24,4]\n"
          "     point_readings        [65,75,85,95,105,120,150,170]\n"
          "     table_after           [64,10,10,10,10,15,30,20,20,6]\n"
          "     saved                 true\n"
          "\n"
          "3. ALIGN IF SYSTEM: interrupted, not judged (2026-12-23 09:02 to 09:03)\n"
          "     note                  generator 1 lost: <no answer>\n"
          "\n"
          "4. Set Clock Time: completed, not judged (2026-12-23 09:03 to 09:04)\n"
          "     time_set              \"2026-12-23T10:00:00\"\n");
}

TEST(RecordsReport, EscapedWithPicturesAndTheEarlierJobBeside) {
  RecordsFixture f;
  std::string error;
  const auto job = load_job(*f.db, 2, error);
  ASSERT_TRUE(job) << error;
  // Job 1 is the only earlier job with the same unit, A-1234. The identities of the two differ, so
  // the unit alone links them.
  const auto earlier = earlier_job_of_unit(*f.db, *job, error);
  ASSERT_TRUE(earlier) << error;
  EXPECT_EQ(earlier->id, 1);
  const std::string html = service_report(*job, &*earlier);
  // The receiver's bytes only as text.
  EXPECT_NE(html.find("QM-&lt;&quot;=&gt;&amp;&#39;"), std::string::npos);
  // Together with the check above, this shows that the identity appears escaped and nowhere raw as
  // well.
  EXPECT_EQ(html.find("QM-<"), std::string::npos);
  // Self-contained: no script, nothing from elsewhere.
  for (const char* outside : {"<script", "src=", "href=", "@import", "url("}) {
    EXPECT_EQ(html.find(outside), std::string::npos) << outside;
  }
  EXPECT_NE(html.find("@page { size: A4;"), std::string::npos);
  // Two pictures: the conversion curve and the steps' bars, today's beside the earlier job's.
  std::size_t svgs = 0;
  // The search restarts one past the last match; from the same position it would find that match
  // forever.
  for (std::size_t at = html.find("<svg"); at != std::string::npos; at = html.find("<svg", at + 1))
    ++svgs;
  EXPECT_EQ(svgs, 2u);
  EXPECT_NE(html.find("the eight points as measured"), std::string::npos);
  EXPECT_NE(html.find("<th>Job 1</th>"), std::string::npos);
  // The gain was 11 dB in job 1 and 12 dB in job 2, so finding both figures proves that both jobs
  // were drawn.
  EXPECT_NE(html.find("Preamplifier Gain: +11 dB"), std::string::npos) << "the earlier figure";
  EXPECT_NE(html.find("Preamplifier Gain: +12 dB"), std::string::npos);
  EXPECT_NE(html.find("fill=\"#9a9a9a\""), std::string::npos) << "the earlier job's bars";
  EXPECT_NE(html.find("Grey: job 1 of 2026-12-20 09:00 UTC."), std::string::npos);
  EXPECT_NE(html.find("class=\"interrupted\""), std::string::npos);
  // Practice on the virtual receiver says so.
  const auto practice = load_job(*f.db, 3, error);
  ASSERT_TRUE(practice);
  // Unit B-9 has just this one job, so there is none to compare with, and the report is then made
  // with a null pointer.
  EXPECT_FALSE(earlier_job_of_unit(*f.db, *practice, error));
  EXPECT_NE(service_report(*practice, nullptr).find("not a service of a real receiver"),
            std::string::npos);
  // A job that does not exist gives no value but leaves the error empty, which lets a caller tell
  // "not found" from a failed read.
  EXPECT_FALSE(load_job(*f.db, 99, error));
  EXPECT_TRUE(error.empty());
}

// What Debian's tidy says of an HTML file: "" when it finds neither an error nor a warning.
std::string tidy_says(const std::string& path) {
  const auto [status, said] = command_output("/usr/bin/tidy -q -e '" + path + "'");
  return status == 0 ? said : "status " + std::to_string(status) + ":\n" + said;
}

TEST(RecordsReport, WhatAQualityManagerSigns) {
  RecordsFixture f;
  std::string error;
  const auto service = load_job(*f.db, 2, error);
  const auto earlier = load_job(*f.db, 1, error);
  const auto practice = load_job(*f.db, 3, error);
  ASSERT_TRUE(service && earlier && practice) << error;
  const struct {
    const char* name;
    std::string html;
    std::vector<std::string> holds, lacks;
  } cases[] = {
      {"a service beside the unit's earlier one",
       service_report(*service, &*earlier),
       {
           // The verdict, the bench with its instruments' identities and the settings.
           "<tr><th>Verdict</th><td><span class=\"verdict fail\">fail</span></td></tr>",
           "<tr><th>Bench</th><td>bench &lt;3&gt;</td></tr>",
           "<tr><th>Device</th><td>/dev/ttyUSB0 (serial port)</td></tr>",
           "<tr><td>generator 1</td><td>ACME,SG-1,123,1.0</td></tr>",
           "<tr><td>counter</td><td>ACME,FC-2,9,2.1</td></tr>",
           "<tr><td>cable offset (dB)</td><td>0.5</td></tr>",
           "<tr><td>level limit (dBm)</td><td>-10</td></tr>",
           "<tr><td>step1 (dB)</td><td>at least -19.5</td></tr>",
           // The summary, a page for each procedure, and the places to sign.
           "<td>1. CHECK ATTENUATOR AND PRE-AMPLIFIER</td><td><span "
           "class=\"completed\">completed</span></td><td><span class=\"verdict "
           "fail\">fail</span></td><td></td><td>2</td>",
           "<tr><th>Technician</th><th>Signature</th><th>Date</th></tr>\n<tr><td>=kim</td>",
           "<tr><th>Checked by</th><th>Signature</th><th>Date</th></tr>",
           "page 1 of 5</p>",
           "page 5 of 5</p>",
           "content: \"page \" counter(page) \" of \" counter(pages);",
           // Every figure: as found beside as left, its limit and where it came from, the
           // verdict, and the earlier job's beside it; units in every heading.
           "<tr><th>Figure</th><th>As found</th><th>As left</th><th>Limit</th><th>Verdict</th>"
           "<th>Job 1 as left</th></tr>",
           "<tr><td>preamp gain (dB)</td><td>10 <span class=\"by\">(receiver)</span></td><td>12 "
           "<span class=\"by\">(receiver)</span></td><td>8 to 14 <span "
           "class=\"by\">(check)</span></td><td><span class=\"verdict "
           "pass\">pass</span></td><td>11 "
           "<span class=\"by\">(receiver)</span></td></tr>",
           "<tr><td>step1 (dB)</td><td><span class=\"none\">-</span></td><td>-20 <span "
           "class=\"by\">(receiver)</span></td><td>-19.5 to -19 <span class=\"by\">(check and "
           "limits file)</span></td><td><span class=\"verdict fail\">fail</span></td><td><span "
           "class=\"none\">-</span></td></tr>",
           "<tr><td>reference (dBm)</td><td>-41</td><td>-40</td></tr>",
           "<li>generator 1 lost: &lt;no answer&gt;</li>",
       },
       {"reference dbm", "<script", "src=", "href=", "@import", "url("}},
      {"practice that failed",
       service_report(*practice, nullptr),
       {"not a service of a real receiver",
        "<td>1. ALIGN IF SYSTEM</td><td><span class=\"failed\">failed</span></td><td><span "
        "class=\"verdict fail\">fail</span></td><td>No signal.</td><td>2</td>",
        "<p class=\"reason\">Reason: No signal.</p>", "<p>No bench instrument was used",
        "page 2 of 2</p>",
        // The unit's first practice: nothing to compare, and the report says so.
        "<tr><th>Compared with</th><td>nothing: the record holds no earlier practice on unit "
        "B-9</td></tr>"},
       {"<table class=\"figures\">", "Compared with</th><td>job"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& want : c.holds) EXPECT_NE(c.html.find(want), std::string::npos) << want;
    for (const std::string& not_there : c.lacks)
      EXPECT_EQ(c.html.find(not_there), std::string::npos) << not_there;
    if (::access("/usr/bin/tidy", X_OK) != 0) {
      std::cout << "tidy is not installed (tools/deps installs it): the report's HTML is not "
                   "checked\n";
      continue;
    }
    const std::string file = f.dir.file("report.html");
    std::ofstream(file, std::ios::trunc) << c.html;
    EXPECT_EQ(tidy_says(file), "");
  }
}

TEST(RecordsReport, TheEarlierJobsCurveBesideTodays) {
  const std::vector<double> today{64, 10, 10, 10, 10, 15, 30, 20, 20, 6};
  const std::vector<double> then{60, 12, 8, 10, 11, 14, 31, 19, 99, 99};
  const auto calibration = [](long long id, const std::vector<double>& table) {
    JobRow j;
    j.id = id;
    j.unit = "A-1234";
    j.started = "2026-12-2" + std::to_string(id) + "T09:00:00Z";
    ProcedureRow p;
    p.title = "CALIBRATE S-METER";
    p.outcome = "completed";
    std::string json = "[";
    for (const double v : table) json += (json.size() > 1 ? "," : "") + fixed(v);
    p.results.push_back({"table_after", json + "]", json + "]"});
    j.procedures.push_back(p);
    return j;
  };
  const JobRow earlier = calibration(1, then), job = calibration(2, today);
  const std::string html = service_report(job, &earlier);
  // The earlier table's curve in grey, its points where that table puts them, under its label.
  const std::string svg =
      s_meter_curve(std::nullopt, curve_readings(today), std::nullopt, curve_readings(then),
                    "job 1: the table as calibrated then");
  EXPECT_NE(html.find(svg), std::string::npos) << html;
  EXPECT_NE(svg.find("<polyline fill=\"none\" stroke=\"#9a9a9a\""), std::string::npos);
  EXPECT_NE(svg.find(">job 1: the table as calibrated then</text>"), std::string::npos);
  EXPECT_EQ(s_meter_curve(std::nullopt, curve_readings(today), std::nullopt).find("#9a9a9a"),
            std::string::npos);
  EXPECT_NE(html.find("Grey: the table of job 1 of 2026-12-21 09:00 UTC."), std::string::npos);
}

TEST(RecordsReport, AServiceStandsBesideAServiceAndPracticeBesidePractice) {
  testing::TempDir dir;
  std::string error;
  auto db = Database::open(dir.file("r.sqlite"), Database::Mode::kReadWrite, error);
  ASSERT_TRUE(db) << error;
  // One unit: a service, practice, practice, a service, each with one completed procedure.
  for (const bool practice : {false, true, true, false}) {
    RunInfo run;
    run.program_version = "3.1.0";
    run.unit = "A-1234";
    run.operator_name = practice ? "trainee" : "kim";
    run.virtual_receiver = practice;
    run.devices = {"/dev/ttyUSB0", "/dev/ttyS1"};
    Recorder r(*db, run, {}, [] { return std::string("2026-12-20T09:00:00Z"); });
    r.job_begins({"QM-4620RV2.4 B", "34363230523234", true, 1});
    RecordsFixture::write(r, "ALIGN IF SYSTEM", Outcome::kCompleted,
                          {{"peak_reading", ResultValue::number(120)}});
  }
  const struct {
    long long job;
    std::optional<long long> earlier;
    const char* kind;
  } cases[] = {
      {1, std::nullopt, ""},
      {2, std::nullopt, ""},  // the unit's first practice
      {3, 2, "practice on the virtual receiver"},
      {4, 1, "a service of the real receiver"},  // not the practice just before it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.job);
    const auto job = load_job(*db, c.job, error);
    ASSERT_TRUE(job) << error;
    const auto earlier = earlier_job_of_unit(*db, *job, error);
    ASSERT_TRUE(error.empty()) << error;
    ASSERT_EQ(earlier ? std::optional<long long>(earlier->id) : std::nullopt, c.earlier);
    if (!earlier) continue;
    const std::string html = service_report(*job, &*earlier);
    EXPECT_NE(html.find("<tr><th>Compared with</th><td>job " + std::to_string(*c.earlier) +
                        " of 2026-12-20 09:00 UTC (" + earlier->operator_name + "), " + c.kind +
                        "</td></tr>"),
              std::string::npos)
        << html;
  }
}

// Earlier is by the time a job began, not by its number: a bench's old file pushed to the
// workshop's server late gets the higher numbers.
TEST(RecordsReport, TheEarlierJobIsTheOneThatBeganEarlier) {
  testing::TempDir dir;
  std::string error;
  auto db = Database::open(dir.file("r.sqlite"), Database::Mode::kReadWrite, error);
  ASSERT_TRUE(db) << error;
  for (const char* started :
       {"2026-12-20T09:00:00Z", "2026-03-02T08:00:00Z", "2026-06-15T10:00:00Z"}) {
    RunInfo run;
    run.program_version = "3.1.0";
    run.unit = "A-1234";
    run.operator_name = "kim";
    run.devices = {"/dev/ttyUSB0", "/dev/ttyS1"};
    Recorder r(*db, run, {}, [started] { return std::string(started); });
    r.job_begins({"QM-4620RV2.4 B", "34363230523234", true, 1});
    RecordsFixture::write(r, "ALIGN IF SYSTEM", Outcome::kCompleted,
                          {{"peak_reading", ResultValue::number(120)}});
  }
  const struct {
    long long job;
    std::optional<long long> earlier;
  } cases[] = {{1, 3}, {2, std::nullopt}, {3, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.job);
    const auto job = load_job(*db, c.job, error);
    ASSERT_TRUE(job) << error;
    const auto earlier = earlier_job_of_unit(*db, *job, error);
    ASSERT_TRUE(error.empty()) << error;
    EXPECT_EQ(earlier ? std::optional<long long>(earlier->id) : std::nullopt, c.earlier);
  }
}

}  // namespace
}  // namespace qm::records
