// The record as a quality manager reads it: one unit with two jobs in one records file, a service
// on a bench with the receiver on a serial port and a trainee's practice on qm4620-sim, listed,
// exported as JSON and CSV and read back by Python's readers, and reported as HTML that tidy
// finds no fault in. The service's report stands alone (the unit has no earlier service, and a
// practice is never its comparison); the practice's report says it is practice.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "records/database.h"
#include "records/limits_file.h"
#include "records/recorder.h"
#include "sim/firmware.h"
#include "sim/test_points.h"
#include "tests/e2e/journeys.h"
#include "tests/e2e/programs.h"
#include "tests/e2e/turning_in.h"
#include "tests/temp_dir.h"

namespace qm::e2e {
namespace {

constexpr const char* kRecordsBinary = QM_RECORDS_BINARY;
constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kTidy = "/usr/bin/tidy";
constexpr const char* kUnit = "A-1234";

// The workshop's limits: a least IP3 that no screen judges, a pre-amplifier gain window, and
// range 1's top end tighter than its screen's 14.0 to 14.3 V.
constexpr const char* kLimitsFile =
    "[limits.ip3_dbm]\n"
    "low = 20.0\n"
    "\n"
    "[limits.preamplifier_gain_db]\n"
    "low = 10.0\n"
    "high = 14.0\n"
    "\n"
    "[limits.tp5_range1_high_v]\n"
    "low = 14.05\n"
    "high = 14.25\n";

// The file's limits as the program reads them, for the bench that writes the service itself.
records::LimitTable workshop_limits() {
  static constexpr records::FigureName kNames[] = {
      {"ip3_dbm", "dBm"}, {"preamplifier_gain_db", "dB"}, {"tp5_range1_high_v", "V"}};
  std::vector<records::FileLimit> limits;
  std::string error;
  EXPECT_TRUE(records::parse_limits(kLimitsFile, "limits.toml", kNames, limits, error)) << error;
  return records::limit_table(limits);
}

std::string identity_hex() {
  std::string hex;
  for (const std::uint8_t b : sim::default_identity(true)) {
    char two[3];
    std::snprintf(two, sizeof two, "%02X", b);
    hex += two;
  }
  return hex;
}

// The service of the unit, as a bench with the real receiver on a serial port keeps it. A job on
// a pseudo-terminal is always practice and the journeys have no serial port, so the service is
// written here with the recorder itself, exactly as qm4620 on /dev/ttyUSB0 would write it, into
// the file the practice run writes afterwards.
void write_service(const std::string& records) {
  std::string error;
  auto db = records::Database::open(records, records::Database::Mode::kReadWrite, error);
  ASSERT_TRUE(db) << error;
  records::RunInfo run;
  run.program_version = "3.1.0";
  run.unit = kUnit;
  run.operator_name = "kim";
  run.devices = {"/dev/ttyUSB0", "/dev/ttyS1"};
  run.device_kinds = {"serial port", "serial port"};
  run.bench = "bench 2";
  run.instruments = {{"generator 1", "ACME,SG-100,4711,2.03"},
                     {"counter", "ACME,FC-10,815,1.2"},
                     {"voltmeter", "ACME,DMM-6,1066,3.0"}};
  run.settings = {{"cable_offset_db", 0.5}, {"level_limit_dbm", -10}};
  run.limits = workshop_limits();
  records::Recorder r(*db, run);
  r.job_begins({kIdentityB, identity_hex(), true, 1, "serial port"});
  const auto entry = [&r](shell::ProcedureResults e) {
    r.procedure_begins(e.title);
    r.procedure_ends(e);
  };
  using shell::Limit;
  using shell::Reading;
  // The reference oscillator turned in: TP7 and the note's TP5 as found outside their windows.
  shell::ProcedureResults reference;
  reference.title = "ADJUST REFERENCE FREQUENCY";
  reference.figures = {{"tp7_frequency_hz", "Hz", Reading{75000412, "counter"},
                        Reading{75000012.5, "counter"}, Limit{75e6 - 30, 75e6 + 30, "screen"}},
                       {"tp5_voltage_v", "V", Reading{13.57, "voltmeter"},
                        Reading{14.16, "voltmeter"}, Limit{14.0, 14.3, "screen"}}};
  entry(reference);
  // Range 1's top end left inside the screen's window and the workshop's.
  shell::ProcedureResults oscillator;
  oscillator.title = "ADJUST LOCAL OSCILLATOR";
  oscillator.values = {{"items", shell::ResultValue::numbers(std::vector<int>{1})}};
  oscillator.figures = {{"tp5_range1_high_v", "V", Reading{13.91, "voltmeter"},
                         Reading{14.12, "voltmeter"}, Limit{14.0, 14.3, "screen"}}};
  entry(oscillator);
  // The mixer: IP3 only the workshop judges.
  shell::ProcedureResults mixer;
  mixer.title = "ADJUST MIXER BIAS";
  mixer.values = {{"ip3_dbm", shell::ResultValue::number(24)}};
  mixer.figures = {{"ip3_dbm", "dBm", Reading{18, "screen"}, Reading{24, "screen"}, std::nullopt}};
  entry(mixer);
  // The attenuator check that failed, with its screen's reason and the reference as read.
  shell::ProcedureResults check;
  check.title = "CHECK ATTENUATOR AND PRE-AMPLIFIER";
  check.outcome = shell::Outcome::kFailed;
  check.reason = "Input outside +/-5dB of expected level.";
  check.notes = {"generator 1 set to -40 dBm"};
  check.values = {{"reference_dbm", shell::ResultValue::number(-47)}};
  check.figures = {{"reference_level_dbm", "dBm", Reading{-47, "receiver"}, std::nullopt,
                    Limit{-45, -35, "check"}}};
  entry(check);
  // A look at the calibration values, left with nothing saved.
  shell::ProcedureResults look;
  look.title = "VIEW / EDIT CALIBRATION VALUES";
  look.outcome = shell::Outcome::kNothingSaved;
  look.values = {{"saved", shell::ResultValue::boolean(false)}};
  entry(look);
  ASSERT_TRUE(r.settle(kDeadline_s));
  EXPECT_EQ(r.failed_writes(), 0) << r.first_failure();
}

// The practice: qm4620 on qm4620-sim's pseudo-terminal with its generator, counter and voltmeter
// under SCPI and the workshop's limits file. The reference oscillator, range 1's top end of the
// local oscillator, and the attenuator check.
void run_practice(const std::string& records, const std::string& limits) {
  SimHost sim({"--scpi=0", "--scpi-counter=0", "--scpi-voltmeter=0"});
  TermSession t({QM_BINARY, "--com1=" + sim.device(), "--generator=" + sim.scpi()[0],
                 "--counter=" + sim.counter(), "--voltmeter=" + sim.voltmeter(),
                 "--records=" + records, "--limits=" + limits, std::string("--unit=") + kUnit,
                 "--operator=trainee", "1"});
  ASSERT_TRUE(log_on(t, kIdentityB, true));
  t.enter("0");
  ASSERT_TRUE(wait_main_menu(t)) << t.dump();

  t.enter("2");
  ASSERT_TRUE(t.wait_row(10, kItemPrompt)) << t.dump();
  t.enter("1");
  ASSERT_TRUE(t.wait_row(1, "ADJUST REFERENCE FREQUENCY") && t.wait_row(7, kEnterPrompt))
      << t.dump();
  ASSERT_TRUE(turn_in(
      t, sim, {{"TP7", 75e6 - 30, 75e6 + 30, {"Q45"}}, {"TP5", 14.0, 14.3, {"L50", "L51"}}}));
  t.enter("");
  ASSERT_TRUE(t.wait_row(5, "   *  1)  Adjust Reference Oscillator.") &&
              t.wait_row(10, kItemPrompt))
      << t.dump();
  t.enter("0");
  ASSERT_TRUE(wait_main_menu(t)) << t.dump();

  // Range 1's top end: L50 and L51 were turned in with the reference's note, and it reads
  // inside the workshop's tighter window too.
  t.enter("3");
  ASSERT_TRUE(t.wait_row(15, kItemPrompt)) << t.dump();
  t.enter("1");
  ASSERT_TRUE(t.wait_until([](const TermSession& s) {
    return s.row(19).starts_with("Range 1 high");
  })) << t.dump();
  ASSERT_TRUE(turn_in(t, sim, {{"TP5", 14.05, 14.25, {}}}));
  t.enter("0");
  ASSERT_TRUE(wait_main_menu(t)) << t.dump();

  // The attenuator check: the bench sets the generator, ENTER at once.
  t.enter("6");
  ASSERT_TRUE(t.wait_row(9, kItemPrompt)) << t.dump();
  t.enter("1");
  ASSERT_TRUE(t.wait_row(8, "Press ENTER when signal is present")) << t.dump();
  t.enter("");
  ASSERT_TRUE(t.wait_row(16, kEnterPrompt, 30.0)) << t.dump();
  t.enter("");
  ASSERT_TRUE(t.wait_row(9, kItemPrompt)) << t.dump();
  t.enter("0");
  ASSERT_TRUE(wait_main_menu(t)) << t.dump();
  end_program(t);
}

// Every figure of the export, and every entry, one line each in one shape from either reader, so
// that the JSON and the CSV can be compared with each other and with what was written. Numbers
// as Python reads them back (repr of the float), nothing as "-".
constexpr const char* kShape = R"(
def num(v):
    return '-' if v is None or v == '' else repr(float(v))
def text(v):
    return '-' if v is None or v == '' else v
def figure(job, title, name, unit, found, found_by, left, left_by, low, high, origin, verdict):
    print('figure', job, title, name, unit, num(found), text(found_by), num(left),
          text(left_by), num(low), num(high), text(origin), verdict, sep='|')
def entry(job, title, outcome, reason, notes, verdict):
    print('entry', job, title, outcome, text(reason), text(notes), verdict, sep='|')
)";

constexpr const char* kReadJson = R"(
import json, sys
doc = json.load(open(sys.argv[1], encoding='utf-8'))
try:
    import jsonschema
except ImportError:
    print('schema|not checked: python3-jsonschema is not installed')
else:
    jsonschema.validate(doc, json.load(open(sys.argv[2], encoding='utf-8')))
    print('schema|valid')
print('format', doc['format'], doc['version'], sep='|')
for j in doc['jobs']:
    print('job', j['id'], j['unit'], j['operator'], j['device'], j['device_kind'],
          'virtual' if j['virtual'] else 'real', text(j['bench']), j['verdict'], sep='|')
    for i in j['instruments']:
        print('instrument', j['id'], i['role'], i['identity'], sep='|')
    for name, value in sorted(j['settings'].items()):
        print('setting', j['id'], name, num(value), sep='|')
    for name, l in sorted(j['limits'].items()):
        print('limit', j['id'], name, num(l.get('low')), num(l.get('high')), sep='|')
    for p in j['procedures']:
        entry(j['id'], p['title'], p['outcome'], p['reason'], ' | '.join(p['notes']),
              p['verdict'])
        for f in p['figures']:
            found, left, l = f['as_found'] or {}, f['as_left'] or {}, f['limit'] or {}
            figure(j['id'], p['title'], f['name'], f['unit'], found.get('value'), found.get('by'),
                   left.get('value'), left.get('by'), l.get('low'), l.get('high'),
                   l.get('origin'), f['verdict'])
)";

constexpr const char* kReadCsv = R"(
import csv, sys
rows = list(csv.DictReader(open(sys.argv[1], encoding='utf-8', newline='')))
virtual = {}
last = None
for r in rows:
    virtual.setdefault(r['job'], set()).add(r['virtual'])
    this = (r['job'], r['procedure'], r['outcome'], r['reason'], r['notes'],
            r['procedure_verdict'])
    if this != last:
        entry(*this)
        last = this
    if r['kind'] == 'figure':
        figure(r['job'], r['procedure'], r['name'], r['unit'], r['as_found'], r['found_by'],
               r['as_left'], r['left_by'], r['low'], r['high'], r['limit_origin'], r['verdict'])
for job, values in sorted(virtual.items()):
    print('rows', job, ' '.join(sorted(values)), sep='|')
)";

// The lines of one kind ("figure", "entry", ...) of a reader's output, in order.
std::vector<std::string> lines_of(const std::string& out, std::string_view kind) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(std::string(kind) + "|")) lines.push_back(line);
  }
  return lines;
}

// The lines that begin with prefix.
std::vector<std::string> starting(const std::vector<std::string>& lines, std::string_view prefix) {
  std::vector<std::string> out;
  for (const std::string& l : lines) {
    if (l.starts_with(prefix)) out.push_back(l);
  }
  return out;
}

// The fields of a reader's line.
std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  std::size_t from = 0;
  for (std::size_t bar; (bar = line.find('|', from)) != std::string::npos; from = bar + 1) {
    out.push_back(line.substr(from, bar - from));
  }
  out.push_back(line.substr(from));
  return out;
}

// The bench's name where the workshop gives none.
std::string host_name() {
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  return host;
}

bool holds(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The reports, one for each job's folder, that tidy finds neither an error nor a warning in: the
// service's with everything a checker signs for, the practice's saying what it is.
void expect_reports(const testing::TempDir& dir, const std::string& at) {
  const bool tidy_here = ::access(kTidy, X_OK) == 0;
  const struct {
    const char* job;
    std::vector<std::string> holds, lacks;
  } reports[] = {
      {"1",
       {// The job, its bench, its verdict; it stands alone.
        "<tr><th>Unit (serial number)</th><td>A-1234</td></tr>",
        "<tr><th>Technician</th><td>kim</td></tr>", "<tr><th>Bench</th><td>bench 2</td></tr>",
        "<tr><th>Device</th><td>/dev/ttyUSB0 (serial port)</td></tr>",
        "<tr><th>Procedures</th><td>3 completed, 1 failed, 1 nothing saved</td></tr>",
        "<tr><th>Verdict</th><td><span class=\"verdict fail\">fail</span></td></tr>",
        "<tr><th>Compared with</th><td>nothing: the record holds no earlier service of unit "
        "A-1234</td></tr>",
        // The instruments with their identities, the settings, the workshop's limits.
        "<tr><td>generator 1</td><td>ACME,SG-100,4711,2.03</td></tr>",
        "<tr><td>counter</td><td>ACME,FC-10,815,1.2</td></tr>",
        "<tr><td>voltmeter</td><td>ACME,DMM-6,1066,3.0</td></tr>",
        "<tr><td>cable offset (dB)</td><td>0.5</td></tr>",
        "<tr><td>level limit (dBm)</td><td>-10</td></tr>",
        "<tr><td>ip3 (dBm)</td><td>at least 20</td></tr>",
        "<tr><td>tp5 range1 high (V)</td><td>14.05 to 14.25</td></tr>",
        // The summary with the failure's reason, and each entry's page.
        "<td>4. CHECK ATTENUATOR AND PRE-AMPLIFIER</td><td><span class=\"failed\">failed</span>"
        "</td><td><span class=\"verdict fail\">fail</span></td><td>Input outside +/-5dB of "
        "expected level.</td><td>5</td>",
        "<td>5. VIEW / EDIT CALIBRATION VALUES</td><td><span class=\"nothing-saved\">nothing "
        "saved</span></td><td><span class=\"verdict not-judged\">not judged</span></td>",
        "<p class=\"reason\">Reason: Input outside +/-5dB of expected level.</p>",
        "<li>generator 1 set to -40 dBm</li>",
        // Each figure as found beside as left, with its limit and where it came from.
        "<tr><td>tp7 frequency (Hz)</td><td>75000412 <span class=\"by\">(counter)</span></td>"
        "<td>75000012.5 <span class=\"by\">(counter)</span></td><td>74999970 to 75000030 "
        "<span class=\"by\">(screen)</span></td><td><span class=\"verdict "
        "pass\">pass</span></td></tr>",
        "<tr><td>tp5 range1 high (V)</td><td>13.91 <span class=\"by\">(voltmeter)</span></td>"
        "<td>14.12 <span class=\"by\">(voltmeter)</span></td><td>14.05 to 14.25 <span "
        "class=\"by\">(screen and limits file)</span></td>",
        "<tr><td>ip3 (dBm)</td><td>18 <span class=\"by\">(screen)</span></td><td>24 <span "
        "class=\"by\">(screen)</span></td><td>at least 20 <span class=\"by\">(limits "
        "file)</span></td>",
        "page 6 of 6</p>"},
       {"Practice run", "Compared with</th><td>job"}},
      {"2",
       {"Practice run on the virtual receiver: this is not a service of a real receiver.",
        "<tr><th>Technician</th><td>trainee</td></tr>", "(pseudo-terminal)</td></tr>",
        "<tr><th>Verdict</th><td><span class=\"verdict pass\">pass</span></td></tr>",
        "<tr><th>Compared with</th><td>nothing: the record holds no earlier practice on unit "
        "A-1234</td></tr>",
        "<tr><td>counter</td><td>QM4620-SIM,VIRTUAL FREQUENCY COUNTER,0,counter,3.1</td></tr>",
        "<tr><td>preamplifier gain (dB)</td><td>10 to 14</td></tr>", "page 4 of 4</p>"},
       {"Compared with</th><td>job", "ACME"}},
  };
  for (const auto& r : reports) {
    SCOPED_TRACE(std::string("report of job ") + r.job);
    const std::string file = dir.file(std::string("report-") + r.job + ".html");
    const Ran made = run({kRecordsBinary, at, "report", r.job, "-o", file});
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string html = read_file(file);
    for (const std::string& want : r.holds) EXPECT_TRUE(holds(html, want)) << want << "\n" << html;
    for (const std::string& not_there : r.lacks) EXPECT_FALSE(holds(html, not_there)) << not_there;
    if (!tidy_here) continue;
    const Ran tidy = run({kTidy, "-q", "-e", file});
    EXPECT_EQ(tidy.status, 0) << tidy.err;
    EXPECT_EQ(tidy.err + tidy.out, "");
  }
  if (!tidy_here) GTEST_SKIP() << "tidy is not installed: the reports' HTML is not checked";
}

TEST(QualityJourney, AServiceAndAPracticeOfOneUnitListedExportedAndReported) {
  testing::TempDir dir;
  const std::string records = dir.file("records.sqlite");
  const std::string limits = dir.file("limits.toml");
  std::ofstream(limits) << kLimitsFile;
  ASSERT_NO_FATAL_FAILURE(write_service(records));
  ASSERT_NO_FATAL_FAILURE(run_practice(records, limits));
  const std::string at = "--records=" + records;

  // The list: both jobs of the unit with their verdicts; the failed service found by its verdict.
  const Ran list = run({kRecordsBinary, at, "list"});
  ASSERT_EQ(list.status, 0) << list.err;
  const Ran failed = run({kRecordsBinary, at, "list", "--verdict=fail"});
  ASSERT_EQ(failed.status, 0) << failed.err;
  const Ran passed = run({kRecordsBinary, at, "list", "--verdict=pass"});
  ASSERT_EQ(passed.status, 0) << passed.err;
  const auto jobs = [](const std::string& out) {
    std::vector<std::string> ids;
    std::istringstream in(out);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) ids.push_back(line.substr(0, line.find(' ')));
    return ids;
  };
  EXPECT_EQ(jobs(list.out), (std::vector<std::string>{"1", "2"})) << list.out;
  EXPECT_EQ(jobs(failed.out), std::vector<std::string>{"1"}) << failed.out;
  EXPECT_EQ(jobs(passed.out), std::vector<std::string>{"2"}) << passed.out;
  EXPECT_TRUE(holds(list.out, "kim          fail       3 completed, 1 failed, 1 nothing saved\n"))
      << list.out;
  EXPECT_TRUE(holds(list.out, "trainee      pass       3 completed, 0 failed (virtual receiver)\n"))
      << list.out;

  // The reports, then the exports (which a skip for a missing Python would leave out).
  ASSERT_NO_FATAL_FAILURE(expect_reports(dir, at));

  // The exports, each read by Python's own reader.
  if (::access(kPython, X_OK) != 0) GTEST_SKIP() << "python3 is not installed: no export is read";
  const Ran json = run({kRecordsBinary, at, "export", "--format=json"});
  ASSERT_EQ(json.status, 0) << json.err;
  const Ran csv = run({kRecordsBinary, at, "export", "--format=csv"});
  ASSERT_EQ(csv.status, 0) << csv.err;
  const std::string json_file = dir.file("export.json"), csv_file = dir.file("export.csv");
  std::ofstream(json_file) << json.out;
  std::ofstream(csv_file) << csv.out;
  const Ran from_json =
      run({kPython, "-c", std::string(kShape) + kReadJson, json_file, QM_RECORDS_SCHEMA});
  ASSERT_EQ(from_json.status, 0) << from_json.err;
  const Ran from_csv = run({kPython, "-c", std::string(kShape) + kReadCsv, csv_file});
  ASSERT_EQ(from_csv.status, 0) << from_csv.err;
  // Checked against its schema where python3-jsonschema is installed (an invalid export ends the
  // reader with an error).
  const std::vector<std::string> schema = lines_of(from_json.out, "schema");
  ASSERT_EQ(schema.size(), 1u) << from_json.out;
  if (schema[0] != "schema|valid")
    std::cout << "The JSON export is " << schema[0].substr(7) << "\n";
  EXPECT_EQ(lines_of(from_json.out, "format"), std::vector<std::string>{"format|qm4620-records|2"});

  // The jobs: the service on its serial port, the practice on the simulator's pseudo-terminal.
  const std::vector<std::string> job_lines = lines_of(from_json.out, "job");
  ASSERT_EQ(job_lines.size(), 2u) << from_json.out;
  EXPECT_EQ(job_lines[0], "job|1|A-1234|kim|/dev/ttyUSB0|serial port|real|bench 2|fail");
  EXPECT_TRUE(job_lines[1].starts_with("job|2|A-1234|trainee|/dev/pts/")) << job_lines[1];
  EXPECT_TRUE(job_lines[1].ends_with("|pseudo-terminal|virtual|" + host_name() + "|pass"))
      << job_lines[1];
  const std::vector<std::string> instruments = lines_of(from_json.out, "instrument");
  EXPECT_EQ(starting(instruments, "instrument|1|"),
            (std::vector<std::string>{"instrument|1|generator 1|ACME,SG-100,4711,2.03",
                                      "instrument|1|counter|ACME,FC-10,815,1.2",
                                      "instrument|1|voltmeter|ACME,DMM-6,1066,3.0"}));
  EXPECT_EQ(starting(instruments, "instrument|2|"),
            (std::vector<std::string>{
                "instrument|2|generator 1|QM4620-SIM,VIRTUAL SIGNAL GENERATOR,0,generator,3.1",
                "instrument|2|counter|QM4620-SIM,VIRTUAL FREQUENCY COUNTER,0,counter,3.1",
                "instrument|2|voltmeter|QM4620-SIM,VIRTUAL DIGITAL MULTIMETER,0,voltmeter,3.1"}));
  EXPECT_EQ(starting(lines_of(from_json.out, "setting"), "setting|1|"),
            (std::vector<std::string>{"setting|1|cable_offset_db|0.5",
                                      "setting|1|level_limit_dbm|-10.0"}));
  const std::vector<std::string> file_limits = {
      "|ip3_dbm|20.0|-", "|preamplifier_gain_db|10.0|14.0", "|tp5_range1_high_v|14.05|14.25"};
  for (const char* job : {"limit|1", "limit|2"}) {
    std::vector<std::string> want;
    for (const std::string& l : file_limits) want.push_back(job + l);
    EXPECT_EQ(starting(lines_of(from_json.out, "limit"), job + std::string("|")), want);
  }

  // Every entry and figure read the same from the JSON and from the CSV.
  EXPECT_EQ(lines_of(from_json.out, "entry"), lines_of(from_csv.out, "entry")) << from_csv.out;
  EXPECT_EQ(lines_of(from_json.out, "figure"), lines_of(from_csv.out, "figure")) << csv.out;
  EXPECT_EQ(lines_of(from_csv.out, "rows"),
            (std::vector<std::string>{"rows|1|false", "rows|2|true"}));
  // The service's as written, each judged against the limit in force: the screen's, the check's,
  // the workshop's, or both.
  EXPECT_EQ(
      starting(lines_of(from_json.out, "entry"), "entry|1|"),
      (std::vector<std::string>{
          "entry|1|ADJUST REFERENCE FREQUENCY|completed|-|-|pass",
          "entry|1|ADJUST LOCAL OSCILLATOR|completed|-|-|pass",
          "entry|1|ADJUST MIXER BIAS|completed|-|-|pass",
          "entry|1|CHECK ATTENUATOR AND PRE-AMPLIFIER|failed|Input outside +/-5dB of expected "
          "level.|generator 1 set to -40 dBm|fail",
          "entry|1|VIEW / EDIT CALIBRATION VALUES|nothing saved|-|-|not judged"}));
  EXPECT_EQ(
      starting(lines_of(from_json.out, "figure"), "figure|1|"),
      (std::vector<std::string>{
          "figure|1|ADJUST REFERENCE FREQUENCY|tp7_frequency_hz|Hz|75000412.0|counter|"
          "75000012.5|counter|74999970.0|75000030.0|screen|pass",
          "figure|1|ADJUST REFERENCE FREQUENCY|tp5_voltage_v|V|13.57|voltmeter|14.16|voltmeter|"
          "14.0|14.3|screen|pass",
          "figure|1|ADJUST LOCAL OSCILLATOR|tp5_range1_high_v|V|13.91|voltmeter|14.12|voltmeter|"
          "14.05|14.25|screen and limits file|pass",
          "figure|1|ADJUST MIXER BIAS|ip3_dbm|dBm|18.0|screen|24.0|screen|20.0|-|limits file|pass",
          "figure|1|CHECK ATTENUATOR AND PRE-AMPLIFIER|reference_level_dbm|dBm|-47.0|receiver|-|"
          "-|-45.0|-35.0|check|fail"}));
  // The practice's entries, and its figures as the instruments read them.
  EXPECT_EQ(
      starting(lines_of(from_json.out, "entry"), "entry|2|"),
      (std::vector<std::string>{"entry|2|ADJUST REFERENCE FREQUENCY|completed|-|-|pass",
                                "entry|2|ADJUST LOCAL OSCILLATOR|completed|-|-|pass",
                                "entry|2|CHECK ATTENUATOR AND PRE-AMPLIFIER|completed|-|-|pass"}));
  // The practice's figures as read: what took each, the limit in force, the verdict; the points
  // the trainee turned in read outside their windows as found and inside as left.
  std::vector<std::string> practice;
  for (const std::string& line : starting(lines_of(from_json.out, "figure"), "figure|2|")) {
    std::vector<std::string> f = fields(line);
    ASSERT_EQ(f.size(), 13u) << line;
    const auto inside = [&](const std::string& v) {
      return std::stod(f[9]) <= std::stod(v) && std::stod(v) <= std::stod(f[10]);
    };
    if (f[3] == "tp7_frequency_hz" || f[3] == "tp5_voltage_v") {
      EXPECT_FALSE(inside(f[5])) << line;
      EXPECT_TRUE(inside(f[7])) << line;
    } else if (f[3] == "tp5_range1_high_v") {
      EXPECT_TRUE(inside(f[5]) && inside(f[7])) << line;
    }
    for (const std::size_t value : {5u, 7u}) {
      if (f[value] != "-") f[value] = "N";  // read, whatever it read
    }
    std::string masked;
    for (const std::string& x : f) masked += (masked.empty() ? "" : "|") + x;
    practice.push_back(masked);
  }
  EXPECT_EQ(
      practice,
      (std::vector<std::string>{
          "figure|2|ADJUST REFERENCE FREQUENCY|tp7_frequency_hz|Hz|N|counter|N|counter|74999970.0|"
          "75000030.0|screen|pass",
          "figure|2|ADJUST REFERENCE FREQUENCY|tp5_voltage_v|V|N|voltmeter|N|voltmeter|14.0|14.3|"
          "screen|pass",
          "figure|2|ADJUST LOCAL OSCILLATOR|tp5_range1_high_v|V|N|voltmeter|N|voltmeter|14.05|"
          "14.25|screen and limits file|pass",
          "figure|2|CHECK ATTENUATOR AND PRE-AMPLIFIER|reference_level_dbm|dBm|N|receiver|-|-|"
          "-45.0|-35.0|check|pass",
          "figure|2|CHECK ATTENUATOR AND PRE-AMPLIFIER|preamplifier_gain_db|dB|N|receiver|-|-|"
          "10.0|14.0|limits file|pass",
          "figure|2|CHECK ATTENUATOR AND PRE-AMPLIFIER|attenuator_20db_db|dB|N|receiver|-|-|-|-|-|"
          "not judged",
          "figure|2|CHECK ATTENUATOR AND PRE-AMPLIFIER|attenuator_40db_db|dB|N|receiver|-|-|-|-|-|"
          "not judged",
          "figure|2|CHECK ATTENUATOR AND PRE-AMPLIFIER|attenuator_60db_db|dB|N|receiver|-|-|-|-|-|"
          "not judged",
          "figure|2|CHECK ATTENUATOR AND PRE-AMPLIFIER|attenuator_80db_db|dB|N|receiver|-|-|-|-|-|"
          "not judged"}));
}

}  // namespace
}  // namespace qm::e2e
