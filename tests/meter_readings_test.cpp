// The counter and the voltmeter on the test points the alignment screens name: on the virtual
// bench, a trained alignment's record holds each figure as found (before the bench turned
// anything) and as left (at ENTER) with the screen's window; without an instrument the figure is
// not measured; an instrument under SCPI that stops answering, answers no number, or is a
// generator, is told and the procedure goes on.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "align/local_oscillator.h"
#include "align/reference_oscillator.h"
#include "align/sync_detector.h"
#include "follow/following_terminal.h"
#include "follow/point_reader.h"
#include "follow/reading_terminal.h"
#include "follow/screen_follower.h"
#include "follow/test_points.h"
#include "instruments/scpi_meter.h"
#include "instruments/transport.h"
#include "shell/terminal_scripted.h"
#include "sim/scpi_server.h"
#include "sim/virtual_instruments.h"
#include "sim/virtual_meters.h"
#include "tests/collecting_sink.h"
#include "tests/sim_program.h"

namespace qm {
namespace {

using follow::PointReader;
using Meters = std::array<link::Meter*, 2>;

bool inside(double v, const shell::Limit& l) {
  return (!l.low || v >= *l.low) && (!l.high || v <= *l.high);
}

// A program on the virtual bench whose frames and keys pass the point reader and then the bench,
// as the program's do; the meters are the bench's own unless others are given.
struct ReadingParts {
  ReadingParts(std::optional<Meters> given, bool bench)
      : meters(given.value_or(Meters{&instruments.counter, &instruments.voltmeter})),
        reader(meters, clock, nullptr),
        follower(instruments.first, &instruments.second, bench ? &instruments.hands : nullptr,
                 clock) {
    sim::trimmers_as_found(receiver.hardware());
    terminal = &reading.emplace(following.emplace(keys, follower, clock), reader, clock);
    reading->on_title = [this](const std::string& t) { titles.push_back(t); };
  }
  shell::VirtualClock clock;
  shell::ScriptedTerminal keys{clock};
  sim::Receiver receiver;
  sim::VirtualInstruments instruments{receiver};
  Meters meters;
  PointReader reader;
  follow::ScreenFollower follower;
  std::optional<follow::ReadingTerminal> reading;
  std::optional<follow::FollowingTerminal> following;
  shell::Terminal* terminal = nullptr;
  std::vector<std::string> titles;
};

struct ReadingProgram : ReadingParts, testing::SimProgram {
  explicit ReadingProgram(std::optional<Meters> meters = std::nullopt, bool bench = true)
      : ReadingParts(meters, bench), SimProgram(clock, *terminal, receiver) {
    log_on(true);
    reader.record_into(&p.results);
  }
  testing::CollectingSink sink{p};
};

TEST(MeterReadings, ATrainedAlignmentKeepsEachFigureAsFoundAndAsLeftWithTheScreensWindow) {
  // Found outside the window, yet in the step's own state (within span of near: the reference
  // screen stands before its set-up has gone down the line), and left inside it.
  struct Found {
    const char* figure;
    double near, span;
  };
  struct Case {
    const char* what;
    std::function<void(Program&)> procedure;
    const char* keys;
    std::vector<Found> figures;
  };
  const Case cases[] = {
      {"reference", align::reference_oscillator, "\r", {{"tp7_frequency_hz", 75e6, 1e3}}},
      {"clock", align::clock_frequency, "\r", {{"tp1_period_s", 1.0, 1e-3}}},
      {"sync detector",
       align::sync_detector,
       "\r\r",
       {{"tp3_tp4_phase_null_v", 0.0, 1.0}, {"tp3_tp4_vco_centre_v", 0.0, 1.0}}},
      {"range 1 high", align::local_oscillator, "1\r0\r", {{"tp5_range1_high_v", 14.15, 1.0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReadingProgram t;
    t.keys.type(c.keys);
    t.run(c.procedure);
    EXPECT_EQ(t.p.state.completion, kTrue);
    const shell::ProcedureResults& entry = t.sink.only();
    for (const auto& [name, near, span] : c.figures) {
      SCOPED_TRACE(name);
      const shell::Figure* f = entry.figure(name);
      ASSERT_TRUE(f);
      ASSERT_TRUE(f->limit && f->as_found && f->as_left);
      EXPECT_EQ(f->limit->origin, "screen");
      EXPECT_FALSE(inside(f->as_found->value, *f->limit)) << f->as_found->value;
      EXPECT_NEAR(f->as_found->value, near, span);
      EXPECT_TRUE(inside(f->as_left->value, *f->limit)) << f->as_left->value;
      EXPECT_EQ(f->as_found->by, "virtual bench");
      EXPECT_EQ(f->as_left->by, "virtual bench");
    }
    EXPECT_TRUE(entry.notes.empty());
    // The technician saw the readings beside the screen as they came.
    EXPECT_GE(t.titles.size(), 2u);
  }
}

// While the bench's hands turn a trimmer before the program takes its ENTER, the readings go on
// and the window title beside the screen follows them.
TEST(MeterReadings, TheReadingsGoOnWhileTheBenchTurnsTheTrimmer) {
  ReadingProgram t;
  std::vector<double> changed_at;
  t.reading->on_title = [&](const std::string& title) {
    t.titles.push_back(title);
    changed_at.push_back(t.clock.now_s());
  };
  t.keys.type("\r");
  t.run(align::reference_oscillator);
  const shell::Figure* f = t.sink.only().figure("tp7_frequency_hz");
  ASSERT_TRUE(f && f->as_found && f->as_left);
  // The titles of the turns came while the bench worked, between the reading as found and the
  // ENTER, each at its own time, and each with another reading.
  ASSERT_GE(changed_at.size(), 4u);
  for (std::size_t i = 1; i < changed_at.size(); ++i) {
    EXPECT_GT(changed_at[i], changed_at[i - 1]) << t.titles[i];
    EXPECT_NE(t.titles[i], t.titles[i - 1]);
  }
  EXPECT_GE(changed_at.front(), 0.0);
  EXPECT_GT(changed_at.back() - changed_at.front(), follow::ScreenFollower::kHumanDelay_s);
}

TEST(MeterReadings, APointNoInstrumentReadsIsNotMeasuredWithItsWindow) {
  ReadingProgram t(Meters{nullptr, nullptr});
  t.keys.type("\r");
  t.run(align::reference_oscillator);
  const shell::ProcedureResults& entry = t.sink.only();
  const shell::Figure* f = entry.figure("tp7_frequency_hz");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->unit, "Hz");
  EXPECT_FALSE(f->as_found || f->as_left);
  EXPECT_EQ(f->limit, (shell::Limit{75.0e6 - 30.0, 75.0e6 + 30.0, "screen"}));
  const shell::Figure* tp5 = entry.figure("tp5_voltage_v");
  ASSERT_TRUE(tp5);
  EXPECT_EQ(tp5->limit, (shell::Limit{14.0, 14.3, "screen"}));
}

TEST(MeterReadings, TheLocalOscillatorsItemsEachKeepTheirOwnWindow) {
  // An aligned receiver, each item chosen once and then range 1's top again: its reading as
  // found stays the first one.
  ReadingProgram t(std::nullopt, false);
  sim::Hardware& hw = t.receiver.hardware();
  hw.trimmers = sim::Trimmers{};
  t.keys.type("1\r2\r3\r4\r5\r6\r7\r8\r1\r0\r");
  t.run(align::local_oscillator);
  const shell::ProcedureResults& entry = t.sink.only();
  const char* names[] = {"tp5_range1_high_v", "tp5_range1_low_v",  "tp5_range2_high_v",
                         "tp5_range2_low_v",  "tp5_range3_high_v", "tp5_range3_low_v",
                         "tp5_range4_high_v", "tp5_range4_low_v"};
  ASSERT_EQ(entry.figures.size(), std::size(names));
  for (std::size_t i = 0; i < std::size(names); ++i) {
    SCOPED_TRACE(names[i]);
    const shell::Figure& f = entry.figures[i];
    EXPECT_EQ(f.name, names[i]);
    ASSERT_TRUE(f.limit && f.as_found && f.as_left);
    EXPECT_TRUE(inside(f.as_left->value, *f.limit)) << f.as_left->value;
    // Range 1's top is 14.15 V as built; the low ends only have a floor, the tops a ceiling.
    EXPECT_EQ(f.limit->low.has_value(), i == 0 || i % 2 == 1);
    EXPECT_EQ(f.limit->high.has_value(), i % 2 == 0);
  }
  EXPECT_NEAR(entry.figures[0].as_left->value, 14.15, 0.01);
}

// --- instruments under SCPI ---

// The virtual counter or voltmeter behind a transport, in the test's own process: what it is
// asked is what a socket would carry. It can stop answering after a number of answers, and
// answer no number from then on.
class InProcess final : public instruments::Transport {
 public:
  explicit InProcess(sim::ScpiResponder& r) : r_(r) {}
  bool send(std::string_view line, double, std::string&) override {
    std::lock_guard lock(m_);
    for (std::string& a : r_.take_line(line)) answers_.push_back(std::move(a));
    return true;
  }
  std::optional<std::string> receive(double timeout_s, std::string& why) override {
    std::lock_guard lock(m_);
    if (answers_.empty() || (silent_after && answered_ >= *silent_after)) {
      why = "no answer within " + std::to_string(static_cast<int>(timeout_s)) + " s";
      answers_.clear();
      return std::nullopt;
    }
    std::string a = answers_.front();
    answers_.erase(answers_.begin());
    if (garbled_after && answered_ >= *garbled_after) a = "OVLD";
    ++answered_;
    return a;
  }
  std::optional<int> silent_after, garbled_after;

 private:
  std::mutex m_;
  sim::ScpiResponder& r_;
  std::vector<std::string> answers_;
  int answered_ = 0;
};

// An instrument whose thread has its reading before the program goes on: the program's clock is
// virtual, the instrument's thread real.
class Settled final : public link::Meter {
 public:
  link::Meter* inner = nullptr;
  instruments::ScpiMeter* scpi = nullptr;
  bool reads(link::Quantity q) const override { return inner->reads(q); }
  std::uint64_t ask(link::Quantity q, std::string_view point) override {
    const std::uint64_t n = inner->ask(q, point);
    EXPECT_TRUE(scpi->wait_idle(10.0));
    return n;
  }
  std::vector<link::MeterReading> take() override { return inner->take(); }
  bool busy() const override { return inner->busy(); }
  std::string failure() const override { return inner->failure(); }
  std::string_view by() const override { return inner->by(); }
  std::string identity() const override { return inner->identity(); }
};

struct ScpiReading {
  explicit ScpiReading(instruments::InstrumentKind kind)
      : t(kind == instruments::InstrumentKind::kFrequencyCounter ? Meters{&settled, nullptr}
                                                                 : Meters{nullptr, &settled},
          false),
        instrument(t.receiver, kind == instruments::InstrumentKind::kFrequencyCounter
                                   ? sim::MeterKind::kCounter
                                   : sim::MeterKind::kVoltmeter) {
    auto transport = std::make_unique<InProcess>(instrument);
    road = transport.get();
    std::string why;
    meter = instruments::ScpiMeter::start(
        std::move(transport), kind,
        kind == instruments::InstrumentKind::kFrequencyCounter ? "counter" : "voltmeter", nullptr,
        why);
    EXPECT_TRUE(meter) << why;
    settled.inner = settled.scpi = meter.get();
  }
  Settled settled;
  ReadingProgram t;
  sim::ScpiMeterInstrument instrument;
  InProcess* road = nullptr;
  std::unique_ptr<instruments::ScpiMeter> meter;
};

TEST(ScpiMeter, ACounterThatStopsAnsweringMidAdjustmentLeavesTheFigureWithoutAsLeft) {
  ScpiReading s(instruments::InstrumentKind::kFrequencyCounter);
  ASSERT_TRUE(s.meter);
  // The start's four answers, then two readings; then silence. ENTER ten seconds in.
  s.road->silent_after = 4 + 2;
  s.t.keys.type_at(10.0, "\r");
  s.t.run(align::clock_frequency);
  EXPECT_EQ(s.t.p.state.completion, kTrue);
  const shell::ProcedureResults& entry = s.t.sink.only();
  const shell::Figure* f = entry.figure("tp1_period_s");
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->as_found);
  EXPECT_EQ(f->as_found->by, "counter");
  EXPECT_NEAR(f->as_found->value, 1.0, 1e-4);
  EXPECT_FALSE(f->as_left);
  ASSERT_EQ(entry.notes.size(), 1u);
  EXPECT_NE(entry.notes[0].find("tp1_period_s: no reading as left, the counter stopped answering"),
            std::string::npos)
      << entry.notes[0];
  ASSERT_FALSE(s.t.titles.empty());
  EXPECT_EQ(s.t.titles.back(), "counter lost");
  // In the window title beside the screen, which stays as it is.
  EXPECT_EQ(s.t.keys.title(), "qm4620: counter lost");
  EXPECT_NE(s.meter->failure().find("no answer to :MEAS:PER?"), std::string::npos);
}

TEST(ScpiMeter, AVoltmeterWhoseAnswerIsNoNumberGivesNoReading) {
  ScpiReading s(instruments::InstrumentKind::kVoltmeter);
  ASSERT_TRUE(s.meter);
  // A number first, then none.
  s.road->garbled_after = 4 + 1;
  // Each step stands long enough for its readings to begin.
  s.t.keys.type_at(5.0, "\r");
  s.t.keys.type_at(10.0, "\r");
  s.t.run(align::sync_detector);
  EXPECT_EQ(s.t.p.state.completion, kTrue);
  const shell::ProcedureResults& entry = s.t.sink.only();
  const shell::Figure* null = entry.figure("tp3_tp4_phase_null_v");
  ASSERT_TRUE(null);
  ASSERT_TRUE(null->as_found);
  EXPECT_FALSE(null->as_left);
  const shell::Figure* centre = entry.figure("tp3_tp4_vco_centre_v");
  ASSERT_TRUE(centre);
  EXPECT_FALSE(centre->as_found || centre->as_left);
  ASSERT_EQ(entry.notes.size(), 2u);
  EXPECT_EQ(entry.notes[0],
            "tp3_tp4_phase_null_v: no reading as left, the voltmeter gave none (an answer to "
            ":MEAS:VOLT:DC? that is no number: OVLD)");
  // It still answers: nothing is lost.
  EXPECT_EQ(s.meter->failure(), "");
}

TEST(ScpiMeter, AnInstrumentOfAnotherKindIsRefused) {
  sim::Receiver receiver;
  sim::VirtualInstruments bench(receiver);
  sim::ScpiInstrument generator(bench.first, "QM4620-SIM,VIRTUAL SIGNAL GENERATOR,0,g,3.1");
  sim::ScpiMeterInstrument counter(receiver, sim::MeterKind::kCounter);
  struct Case {
    const char* what;
    sim::ScpiResponder& at;
    instruments::InstrumentKind asked;
    const char* why;
  };
  const Case cases[] = {
      {"a counter at a generator", generator, instruments::InstrumentKind::kFrequencyCounter,
       "not a frequency counter? no answer to :MEAS:FREQ?"},
      {"a voltmeter at a generator", generator, instruments::InstrumentKind::kVoltmeter,
       "not a voltmeter? no answer to :MEAS:VOLT:DC?"},
      {"a voltmeter at a counter", counter, instruments::InstrumentKind::kVoltmeter,
       "not a voltmeter: its *IDN? answer \"QM4620-SIM,VIRTUAL FREQUENCY COUNTER,0,counter,3.1\" "
       "names another instrument"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string why;
    EXPECT_FALSE(instruments::ScpiMeter::start(std::make_unique<InProcess>(c.at), c.asked, "m",
                                               nullptr, why));
    EXPECT_EQ(why.substr(0, std::string_view(c.why).size()), c.why);
  }
}

// What the panel and the bench command show of a meter served: the query as it came, the point
// the probe was on, and the answer; a line with no reading in it leaves them as they were.
TEST(ScpiMeter, TheLastQuestionIsKeptWithItsPointAndAnswer) {
  sim::Receiver receiver;
  sim::ScpiMeterInstrument counter(receiver, sim::MeterKind::kCounter);
  const auto last = [&] {
    const sim::ScpiMeterInstrument::Exchange& e = counter.last();
    return e.asked + " " + e.point + " " + e.answer;
  };
  EXPECT_EQ(last(), "  ");
  struct Case {
    const char* line;
    const char* asked;
    const char* point;
    bool answered;  // the line's last answer is the reading
  };
  const Case cases[] = {
      {":MEAS:FREQ?", ":MEAS:FREQ?", "TP7", true}, {"*IDN?", ":MEAS:FREQ?", "TP7", false},
      {"meas:per?", "meas:per?", "TP1", true},     {":CONF:FREQ;:READ?", ":READ?", "TP7", true},
      {":MEAS:VOLT?", ":READ?", "TP7", false},
  };
  std::string answer;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::vector<std::string> answers = counter.take_line(c.line);
    if (c.answered) {
      ASSERT_FALSE(answers.empty());
      answer = answers.back();
    }
    EXPECT_EQ(last(), std::string(c.asked) + " " + c.point + " " + answer);
  }
  EXPECT_EQ(counter.state(), "probe where the screen names, last :READ? TP7 " + answer);
}

TEST(ScpiMeter, EachQuantityIsReadInItsUnitByTheDialectsForms) {
  sim::Receiver receiver;
  sim::trimmers_as_found(receiver.hardware());
  receiver.hardware().trimmers = sim::Trimmers{};
  // The clock's test state: TP1's pulses.
  receiver.poke(sim::kPageRam, 0x000, 0x00);
  sim::ScpiMeterInstrument counter(receiver, sim::MeterKind::kCounter);
  sim::ScpiMeterInstrument voltmeter(receiver, sim::MeterKind::kVoltmeter);
  using Q = link::Quantity;
  // The standard forms, and an instrument that wants its function configured and then :READ?.
  using R = instruments::ScpiDialect::ReadingForm;
  const instruments::ScpiDialect conf_read[] = {
      {.name = "configured",
       .kind = instruments::InstrumentKind::kFrequencyCounter,
       .identity_contains = "",
       .probe = ":MEAS:FREQ?",
       .readings = {R{":CONF:FREQ", ":READ?"}, R{":CONF:PER", ":READ?"}, R{}, R{}}}};
  struct Case {
    sim::ScpiResponder& at;
    instruments::InstrumentKind kind;
    std::span<const instruments::ScpiDialect> table;
    Q q;
    const char* point;
    double want;
    double within;
  };
  const Case cases[] = {
      {counter, instruments::InstrumentKind::kFrequencyCounter, instruments::scpi_dialects(),
       Q::kPeriod, "TP1", 1.0, 1e-9},
      {counter, instruments::InstrumentKind::kFrequencyCounter, conf_read, Q::kPeriod, "TP1", 1.0,
       1e-9},
      {voltmeter, instruments::InstrumentKind::kVoltmeter, instruments::scpi_dialects(),
       Q::kAcVolts, "AUDIO", 0.3e-3, 1e-6},
  };
  for (const Case& c : cases) {
    std::string why;
    auto m = instruments::ScpiMeter::start(std::make_unique<InProcess>(c.at), c.kind, "m", nullptr,
                                           why, c.table);
    ASSERT_TRUE(m) << why;
    EXPECT_TRUE(m->reads(c.q));
    EXPECT_FALSE(
        m->reads(c.kind == instruments::InstrumentKind::kVoltmeter ? Q::kPeriod : Q::kDcVolts));
    const std::uint64_t n = m->ask(c.q, c.point);
    ASSERT_TRUE(m->wait_idle(10.0));
    const std::vector<link::MeterReading> got = m->take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].ask, n);
    ASSERT_TRUE(got[0].value) << got[0].text;
    EXPECT_NEAR(*got[0].value, c.want, c.within);
  }
}

}  // namespace
}  // namespace qm
