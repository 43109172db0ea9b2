// Journeys with the measuring instruments on a real bench's path: qm4620 on a real tty to
// qm4620-sim, whose counter and voltmeter stand on real sockets (--scpi-counter,
// --scpi-voltmeter) beside its generator. The receiver comes in for service with every trimmer
// off its best; the technician turns them with the bench's commands while the window title shows
// the readings, and the record keeps each figure as found and as left with its verdict.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "records/database.h"
#include "sim/firmware.h"
#include "sim/test_points.h"
#include "tests/e2e/journeys.h"
#include "tests/e2e/turning_in.h"
#include "tests/temp_dir.h"

namespace qm::e2e {
namespace {

std::string phase_null_row() {
  return "Phase null             : Zero volts between TP3 and TP4";
}
std::string vco_centre_row() {
  return "VCO centre             : Zero volts between TP3 and TP4";
}

// A figure as the screen names it: its point and window, and the trimmers that bring it in.
struct Figure {
  const char* name;
  const char* point;
  const char* by;
  std::optional<double> low, high;
  std::vector<const char*> trimmers;
  bool inside(double v) const { return (!low || v >= *low) && (!high || v <= *high); }
};

// The counter and the voltmeter on qm4620-sim's sockets, and with generator its generator too,
// the record in a file of the test's own. With a generator the bench follows the screens, and a
// screen's first reading comes once the bench has done what the screen asks of it (about a
// second): the journey that needs no signal goes without.
struct Bench {
  explicit Bench(bool generator)
      : sim(generator
                ? std::vector<std::string>{"--scpi=0", "--scpi-counter=0", "--scpi-voltmeter=0"}
                : std::vector<std::string>{"--scpi-counter=0", "--scpi-voltmeter=0"}),
        t(program(generator)) {}
  std::vector<std::string> program(bool generator) const {
    std::vector<std::string> argv{QM_BINARY, "--com1=" + sim.device(), "--counter=" + sim.counter(),
                                  "--voltmeter=" + sim.voltmeter(), "--records=" + records};
    if (generator) argv.push_back("--generator=" + sim.scpi()[0]);
    argv.push_back("1");
    return argv;
  }

  testing::TempDir dir;
  std::string records = dir.file("records.sqlite");
  SimHost sim;
  TermSession t;

  ::testing::AssertionResult turn_in(const std::vector<Figure>& figures) {
    std::vector<PointToTurn> points;
    for (const Figure& f : figures) points.push_back({f.point, f.low, f.high, f.trimmers});
    return e2e::turn_in(t, sim, points);
  }
};

// One row of the figures table: found_value, found_by, left_value, left_by, low, high,
// limit_origin, verdict, each as SQL quotes it (NULL for nothing); empty when there is none.
std::vector<std::string> figure_row(const std::string& path, const std::string& name) {
  std::string error;
  auto db = records::Database::open(path, records::Database::Mode::kReadOnly, error);
  if (!db) return {"(" + error + ")"};
  records::Statement s(
      *db,
      "SELECT quote(found_value), found_by, quote(left_value), left_by, "
      "quote(low), quote(high), limit_origin, verdict FROM figures WHERE name = ?");
  s.bind(1, name);
  if (!s.step()) return {};
  std::vector<std::string> row;
  for (int i = 0; i < 8; ++i) row.push_back(s.text(i));
  return row;
}

std::optional<double> number(const std::string& text) {
  if (text == "NULL" || text.empty()) return std::nullopt;
  return std::stod(text);
}

// Each figure as found and as left by the instrument that read it, with the screen's window
// and the verdict on the reading as left. Where the technician turned a trimmer, the reading as
// found was outside the window.
void expect_figures(const std::string& records, const std::vector<Figure>& figures) {
  for (const Figure& f : figures) {
    SCOPED_TRACE(f.name);
    const std::vector<std::string> row = figure_row(records, f.name);
    ASSERT_EQ(row.size(), 8u);
    const std::optional<double> found = number(row[0]), left = number(row[2]);
    ASSERT_TRUE(found && left) << row[0] << " " << row[2];
    EXPECT_EQ(row[1], f.by);
    EXPECT_EQ(row[3], f.by);
    EXPECT_EQ(number(row[4]), f.low);
    EXPECT_EQ(number(row[5]), f.high);
    EXPECT_EQ(row[6], "screen");
    EXPECT_EQ(row[7], "pass");
    EXPECT_TRUE(f.inside(*left)) << *left;
    if (!f.trimmers.empty()) {
      EXPECT_FALSE(f.inside(*found)) << *found;
    }
  }
}

TEST(MeterJourney, TheLocalOscillatorsRangeEndsOnTheVoltmeter) {
  Bench b(false);
  TermSession& t = b.t;
  ASSERT_TRUE(log_on(t, kIdentityB, true));
  t.enter("0");
  ASSERT_TRUE(wait_main_menu(t)) << t.dump();

  // Each range end turned in where its line names a trimmer; the ends that say "revise previous
  // settings" are in once the others are.
  const std::vector<Figure> range_ends = {
      {"tp5_range1_high_v", "TP5", "voltmeter", 14.0, 14.3, {"L50", "L51"}},
      {"tp5_range1_low_v", "TP5", "voltmeter", 3.0, std::nullopt, {}},
      {"tp5_range2_high_v", "TP5", "voltmeter", std::nullopt, 15.0, {"C153", "C161"}},
      {"tp5_range2_low_v", "TP5", "voltmeter", 3.0, std::nullopt, {}},
      {"tp5_range3_high_v", "TP5", "voltmeter", std::nullopt, 15.0, {"C154", "C162"}},
      {"tp5_range3_low_v", "TP5", "voltmeter", 3.0, std::nullopt, {}},
      {"tp5_range4_high_v", "TP5", "voltmeter", std::nullopt, 15.0, {}},
      {"tp5_range4_low_v", "TP5", "voltmeter", 3.0, std::nullopt, {}},
  };
  t.enter("3");
  ASSERT_TRUE(t.wait_row(15, "   Enter item number ?")) << t.dump();
  for (int item = 1; item <= 8; ++item) {
    SCOPED_TRACE(item);
    t.enter(std::to_string(item));
    const std::string line =
        "Range " + std::to_string((item + 1) / 2) + (item % 2 == 1 ? " high" : " low ");
    ASSERT_TRUE(t.wait_until([&](const TermSession& s) { return s.row(19).starts_with(line); }))
        << t.dump();
    ASSERT_TRUE(b.turn_in({range_ends[static_cast<std::size_t>(item - 1)]}));
  }
  t.enter("0");
  ASSERT_TRUE(wait_main_menu(t)) << t.dump();
  end_program(t);
  expect_figures(b.records, range_ends);
}

TEST(MeterJourney, TheReferenceTheClockAndTheSyncDetectorOnTheCounterAndTheVoltmeter) {
  Bench b(true);
  TermSession& t = b.t;
  ASSERT_TRUE(log_on(t, kIdentityB, true));
  t.enter("0");
  ASSERT_TRUE(wait_main_menu(t)) << t.dump();

  // The reference oscillator on TP7 with the note's TP5, and the clock on TP1, from ADJUST
  // FREQUENCIES.
  const Figure tp7{"tp7_frequency_hz", "TP7", "counter", 75e6 - 30, 75e6 + 30, {"Q45"}};
  const Figure tp5{"tp5_voltage_v", "TP5", "voltmeter", 14.0, 14.3, {"L50", "L51"}};
  const Figure tp1{"tp1_period_s", "TP1", "counter", 1 - 4e-6, 1 + 4e-6, {"TC1"}};
  t.enter("2");
  ASSERT_TRUE(t.wait_row(10, kItemPrompt)) << t.dump();
  t.enter("1");
  ASSERT_TRUE(t.wait_row(1, "ADJUST REFERENCE FREQUENCY") && t.wait_row(7, kEnterPrompt))
      << t.dump();
  ASSERT_TRUE(b.turn_in({tp7, tp5}));
  t.enter("");
  ASSERT_TRUE(t.wait_row(10, kItemPrompt)) << t.dump();
  t.enter("2");
  ASSERT_TRUE(t.wait_row(1, "ADJUST CLOCK FREQUENCY") && t.wait_row(8, kEnterPrompt)) << t.dump();
  ASSERT_TRUE(b.turn_in({tp1}));
  t.enter("");
  ASSERT_TRUE(t.wait_row(10, kItemPrompt)) << t.dump();
  t.enter("0");
  ASSERT_TRUE(wait_main_menu(t)) << t.dump();

  // The synchronous detector's two steps on TP3-TP4.
  const Figure phase{"tp3_tp4_phase_null_v", "TP3-TP4", "voltmeter", -0.010, 0.010, {"VR2"}};
  const Figure vco{"tp3_tp4_vco_centre_v", "TP3-TP4", "voltmeter", -0.030, 0.030, {"VR3"}};
  t.enter("4");
  ASSERT_TRUE(t.wait_row(5, phase_null_row()) && t.wait_row(9, kEnterPrompt)) << t.dump();
  ASSERT_TRUE(b.turn_in({phase}));
  t.enter("");
  ASSERT_TRUE(t.wait_row(5, vco_centre_row())) << t.dump();
  ASSERT_TRUE(b.turn_in({vco}));
  t.enter("");
  ASSERT_TRUE(wait_main_menu(t)) << t.dump();
  end_program(t);

  expect_figures(b.records, {tp7, tp5, tp1, phase, vco});
  // The reading as found was the step's own: the reference screen stands before its set-up has
  // gone down the line, when TP7 still counts the last state's 52.1 MHz.
  EXPECT_NEAR(*number(figure_row(b.records, tp7.name)[0]), 75e6, 1e3);
}

// The counter and the voltmeter checked with a client nobody here wrote: lxi-tools' lxi scpi
// (lxi scpi --address IP --port N --raw COMMAND), where installed.
TEST(MeterJourney, TheCounterAndTheVoltmeterAnswerLxiTools) {
  if (std::system("command -v lxi >/dev/null 2>&1") != 0) GTEST_SKIP() << "lxi-tools not installed";
  SimHost sim({"--aligned", "--scpi-counter=0", "--scpi-voltmeter=0"});
  auto lxi = [](const std::string& address, const std::string& command) {
    const std::string port = address.substr(address.rfind(':') + 1);
    const std::string line =
        "timeout 10 lxi scpi --address 127.0.0.1 --port " + port + " --raw '" + command + "'";
    std::string out;
    if (FILE* p = ::popen(line.c_str(), "r")) {
      char buf[256];
      while (std::fgets(buf, sizeof buf, p)) out += buf;
      ::pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  };
  const struct {
    std::string address;
    const char* identity;
    const char* query;
    const char* point;  // where the probe is held for the reading
    double value;       // what the receiver as built shows there, in SI units
    double within;
  } cases[] = {
      {sim.counter(), "QM4620-SIM,VIRTUAL FREQUENCY COUNTER,0,counter,3.1", ":MEAS:FREQ?", "TP7",
       52.1e6, 1e3},
      {sim.voltmeter(), "QM4620-SIM,VIRTUAL DIGITAL MULTIMETER,0,voltmeter,3.1",
       ":MEASure:VOLTage:DC?", "NTP2", 2.5, 0.01},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(lxi(c.address, "*IDN?"), c.identity);
    const std::string which = c.address == sim.counter() ? "counter" : "voltmeter";
    ASSERT_TRUE(sim.command(
        "probe " + which + " " + c.point,
        "probe " + which + " on " +
            (c.point == std::string("NTP2") ? std::string("Notch TP2") : std::string(c.point))));
    const std::string answer = lxi(c.address, c.query);
    char* end = nullptr;
    const double value = std::strtod(answer.c_str(), &end);
    EXPECT_TRUE(end && *end == '\0' && end != answer.c_str()) << answer;
    EXPECT_NEAR(value, c.value, c.within) << answer;
    EXPECT_EQ(lxi(c.address, ":SYST:ERR?"), "0,\"No error\"");
    // A question it has no answer for goes into its error queue, as SCPI has it.
    lxi(c.address, ":SOUR:FREQ 7 MHZ");
    EXPECT_EQ(lxi(c.address, ":SYSTem:ERRor:NEXT?"), "-113,\"Undefined header\"");
  }
}

}  // namespace
}  // namespace qm::e2e
