// Measure room: level reading, calibration table load, conversion and indicators.
#include "measure/level.h"

#include <cmath>

#include "link/command_string.h"
#include "link/logon.h"
#include "shell/console.h"
#include "shell/program.h"
#include "shell/terminal.h"
#include "shell/text_format.h"

namespace qm::measure {

namespace {

constexpr std::string_view kBar = "***:****:****:****:****:**";
constexpr int kBarShortest = 6;
constexpr int kBarLongest = 24;
constexpr int kBarWindowStep = 10;
constexpr std::string_view kScale = "---------------------";
constexpr int kScaleLimit = 10;

}  // namespace

std::int16_t level_to_dbm(int reading, const Table& table) {
  int dbm = kCalPoints[0].level_dbm;
  int rest = static_cast<std::int16_t>(reading - table[kEntryS1] - 1);
  for (int k = 1; k < kConversionEntries; ++k) {
    const int step_reading = table[static_cast<std::size_t>(k)];
    const int step_db = kCalPoints[static_cast<std::size_t>(k)].step_db;
    if (step_reading <= rest) {
      rest -= step_reading;
      dbm += step_db;
      continue;
    }
    // Only the first step can be reached with a negative rest, so a step of 0 here means a
    // reading at or below the S1 point with nothing to scale by: it stays at the S1 level.
    if (step_reading == 0) break;
    dbm += static_cast<int>(std::floor(static_cast<double>(rest * step_db) / step_reading + 0.5));
    break;
  }
  return static_cast<std::int16_t>(dbm);
}

LevelBar level_bar(int reading, std::int16_t base) {
  int b = base;
  while (reading - b >= kBarLongest + 1) b += kBarWindowStep;
  while (reading - b <= kBarShortest - 1) b -= kBarWindowStep;
  const auto n = static_cast<std::size_t>(reading - b);
  LevelBar bar;
  bar.text = shell::format_field("### ", reading);
  bar.text += kBar.substr(0, n);
  bar.text.append(kBar.size() - n, ' ');
  bar.base = static_cast<std::int16_t>(b);
  return bar;
}

CentreZero centre_zero(int error) {
  CentreZero cz;
  cz.limited = error > kScaleLimit ? kScaleLimit : error < -kScaleLimit ? -kScaleLimit : error;
  cz.text = kScale;
  cz.text[static_cast<std::size_t>(cz.limited + kScaleLimit)] = '*';
  return cz;
}

int take_level_reading(Program& p) {
  link::send_command(p, "xe");
  return p.state.last_reply;
}

bool load_calibration_table(Program& p, std::string_view setup) {
  link::send_command(p, setup);
  for (std::int16_t& entry : p.state.working_copy) {
    link::send_command(p, "r1");
    if (p.state.last_reply == kNoReply) {
      link::comm_error_notice(p);
      return false;
    }
    entry = static_cast<std::int16_t>(p.state.last_reply);
  }
  p.results.table_loaded(p.state.working_copy);
  return true;
}

void draw_level_bar(Program& p, int reading) {
  const LevelBar bar = level_bar(reading, p.state.bar_base);
  p.state.bar_base = bar.base;
  p.console.print_line(bar.text);
}

int draw_centre_zero(shell::Console& c, int error) {
  const CentreZero cz = centre_zero(error);
  c.print(cz.text);
  return cz.limited;
}

bool live_level_loop(Program& p, std::optional<int> notice_row,
                     const std::function<void(int reading)>& draw) {
  // Each reading is drawn while the request for the next one travels the line, so drawing, however
  // slow the terminal, never holds up the readings; the last one is drawn before the loop ends.
  std::optional<int> undrawn;
  const auto draw_undrawn = [&] {
    if (!undrawn) return;
    // The terminal gets the finished drawing, not each print of it.
    const shell::Console::Hold hold(p.console);
    draw(*undrawn);
    undrawn.reset();
  };
  for (;;) {
    if (p.console.key_poll() == shell::kKeyEnter) {
      draw_undrawn();
      return true;
    }
    link::send_command(p, "xe", draw_undrawn);
    const int reading = p.state.last_reply;
    if (reading == kNoReply) {
      if (notice_row) p.console.locate(*notice_row, 1);
      link::comm_error_notice(p);
      return false;
    }
    undrawn = reading;
  }
}

}  // namespace qm::measure
