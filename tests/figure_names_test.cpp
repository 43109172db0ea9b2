// The one list of the figures a workshop's limits file may name: every figure the procedures and
// the test points record on the virtual receiver is in it with the unit it is recorded in, every
// name in it is one that something records, a limits file may limit each of them, and the README
// and the manual name them all.
#include "app/figure_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "align/if_system.h"
#include "align/local_oscillator.h"
#include "align/mixer_bias.h"
#include "align/notch_filter.h"
#include "align/reference_oscillator.h"
#include "align/sync_detector.h"
#include "follow/point_reader.h"
#include "follow/reading_terminal.h"
#include "measure/attenuator_check.h"
#include "measure/cal_editor.h"
#include "measure/rf_filter_check.h"
#include "measure/s_meter_calibration.h"
#include "records/limits_file.h"
#include "shell/clock.h"
#include "shell/terminal_scripted.h"
#include "sim/firmware.h"
#include "sim/signal_model.h"
#include "tests/collecting_sink.h"
#include "tests/sim_program.h"

namespace qm {
namespace {

// The receiver, its keys, and a point reader on the frames the program shows. The reader has no
// instrument: it names each test point's figure as its step comes up (not measured), with the
// unit a reading of it would have, as it does on every bench.
struct PointParts {
  shell::VirtualClock clock;
  shell::ScriptedTerminal keys{clock};
  sim::Receiver receiver;
  follow::PointReader reader{{nullptr, nullptr}, clock, nullptr};
  follow::ReadingTerminal reading{keys, reader, clock};
};

struct RecordingBench : PointParts, testing::SimProgram {
  RecordingBench() : SimProgram(clock, reading, receiver) {
    log_on(true);
    reader.record_into(&p.results);
  }
  testing::CollectingSink sink{p};
};

// Each procedure that records figures, driven so that every figure it can record comes up: each
// step of every alignment screen that names a test point, both kinds of attenuator.
struct ProcedureRun {
  const char* what;
  void (*procedure)(Program&);
  const char* keys;
  double keys_at_s;
  std::function<void(RecordingBench&)> set_up;
};

const sim::AntennaSignal& rf_check_tones() {
  static const sim::AntennaSignal tones = [] {
    sim::AntennaSignal s;
    for (double hz : {7.1e6, 29.9e6, 0.5e6, 1.7e6}) s.tones.push_back({hz, -40.0});
    return s;
  }();
  return tones;
}

const ProcedureRun kRuns[] = {
    {"reference", align::reference_oscillator, "\r", 0.0, {}},
    {"clock", align::clock_frequency, "\r", 0.0, {}},
    {"local oscillator, every range end",
     align::local_oscillator,
     "1\r2\r3\r4\r5\r6\r7\r8\r0\r",
     0.0,
     {}},
    {"synchronous detector", align::sync_detector, "\r\r", 0.0, {}},
    {"IF system", align::if_system_alignment, "\r", 3.0,
     [](RecordingBench& b) { b.receiver.set_antenna(sim::AntennaSignal::one_tone(7.1e6, -90)); }},
    {"notch filter", align::notch_filter, "\r-\r\r", 0.0, {}},
    {"mixer bias", align::mixer_bias, "\r", 0.0,
     [](RecordingBench& b) { b.receiver.set_antenna(sim::AntennaSignal::mixer_two_tone()); }},
    {"calibration values, saved", measure::view_edit_cal_values, "0\r", 0.0, {}},
    {"S-meter calibration, at its first point", measure::s_meter_calibration, "", 0.0, {}},
    {"attenuator, 20 dB steps", measure::attenuator_check, "\r\r", 0.0,
     [](RecordingBench& b) { b.receiver.set_antenna(rf_check_tones()); }},
    {"attenuator, 10 dB steps", measure::attenuator_check, "\r\r", 0.0,
     [](RecordingBench& b) {
       b.receiver.set_antenna(rf_check_tones());
       b.p.state.option_byte = 0x04;
     }},
    {"RF filters", measure::rf_filter_check, "\r\r\r\r\r", 0.0,
     [](RecordingBench& b) { b.receiver.set_antenna(rf_check_tones()); }},
};

const records::FigureName* listed(std::string_view name) {
  const auto names = app::figure_names();
  const auto it = std::find_if(names.begin(), names.end(),
                               [name](const records::FigureName& f) { return f.name == name; });
  return it == names.end() ? nullptr : &*it;
}

TEST(FigureNames, EveryFigureRecordedIsListedWithItsUnitAndEveryListedOneIsRecorded) {
  std::map<std::string, std::string, std::less<>> recorded;  // name -> unit
  for (const ProcedureRun& run : kRuns) {
    SCOPED_TRACE(run.what);
    RecordingBench b;
    if (run.set_up) run.set_up(b);
    b.keys.type_at(run.keys_at_s, run.keys);
    b.run(run.procedure);
    ASSERT_EQ(b.sink.entries.size(), 1u);
    const shell::ProcedureResults& entry = b.sink.entries.front();
    EXPECT_FALSE(entry.figures.empty()) << entry.title << " recorded no figure";
    for (const shell::Figure& f : entry.figures) {
      SCOPED_TRACE(f.name);
      const records::FigureName* known = listed(f.name);
      ASSERT_NE(known, nullptr) << "a limits file could not name it";
      EXPECT_EQ(known->unit, f.unit);
      recorded.emplace(f.name, f.unit);
    }
  }
  for (const records::FigureName& f : app::figure_names()) {
    EXPECT_TRUE(recorded.contains(f.name)) << f.name << " is listed, yet nothing records it";
  }
  // The attenuator's steps by their nominal attenuation, on either kind of receiver.
  for (const char* name : {"attenuator_10db_db", "attenuator_20db_db", "attenuator_80db_db"}) {
    EXPECT_TRUE(recorded.contains(name)) << name;
  }
}

TEST(FigureNames, ALimitsFileMayLimitEveryListedFigureAndNoOther) {
  std::string text;
  for (const records::FigureName& f : app::figure_names()) {
    text += "[limits." + std::string(f.name) + "]\nlow = -1000\n";
  }
  std::vector<records::FileLimit> limits;
  std::string error;
  ASSERT_TRUE(records::parse_limits(text, "all.toml", app::figure_names(), limits, error)) << error;
  EXPECT_EQ(limits.size(), app::figure_names().size());

  // Names no figure is recorded under: the attenuator's steps by their order, a unit's spelling.
  for (const char* name : {"attenuator_step1_db", "tp7_frequency_mhz", "if_level_dbm"}) {
    SCOPED_TRACE(name);
    limits.clear();
    EXPECT_FALSE(records::parse_limits("[limits." + std::string(name) + "]\nlow = 1\n",
                                       "bench.toml", app::figure_names(), limits, error));
    EXPECT_EQ(error, "bench.toml:1:9: no figure is called \"" + std::string(name) + "\"");
  }
}

std::string text_of(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The text from `from` to the next `to` after it (to the end without one); empty without `from`.
std::string part_of(const std::string& text, std::string_view from, std::string_view to) {
  const std::size_t begin = text.find(from);
  if (begin == std::string::npos) return {};
  const std::size_t end = text.find(to, begin + from.size());
  return text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

// The names a pattern's first group matches in text.
std::set<std::string> names_in(const std::string& text, const std::regex& name) {
  std::set<std::string> found;
  for (std::sregex_iterator m(text.begin(), text.end(), name), end; m != end; ++m) {
    found.insert((*m)[1].str());
  }
  return found;
}

// Each name in backticks in the first column of a Markdown table, with the second column's text.
std::map<std::string, std::string> names_and_units(const std::string& table) {
  std::map<std::string, std::string> found;
  std::istringstream lines(table);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t first = line.find(" | ", 1);
    const std::size_t second = line.find(" | ", first + 3);
    if (!line.starts_with("| ") || second == std::string::npos) continue;
    const std::string unit = line.substr(first + 3, second - first - 3);
    for (const std::string& name : names_in(line.substr(0, first), std::regex("`([a-z0-9_]+)`"))) {
      found.emplace(name, unit);
    }
  }
  return found;
}

TEST(FigureNames, TheReadmesTableAndTheManualNameEveryFigureAndNoOther) {
  std::map<std::string, std::string> listed;
  std::set<std::string> names;
  for (const records::FigureName& f : app::figure_names()) {
    listed.emplace(f.name, f.unit);
    names.emplace(f.name);
  }
  // The service record's table of the figures, each with its unit, and the manual's list after
  // its example.
  const std::string table = part_of(text_of(QM_README), "| figure | unit | procedure |", "\n\n");
  const std::string manual = part_of(text_of(QM_MANUAL), "The figures' names", ".SH");
  ASSERT_FALSE(table.empty());
  ASSERT_FALSE(manual.empty());
  EXPECT_EQ(names_and_units(table), listed) << "README";
  EXPECT_EQ(names_in(manual, std::regex(R"(\\%([a-z0-9_]+))")), names) << "manual";
}

}  // namespace
}  // namespace qm
