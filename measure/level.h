// Measure room: the level reading and what the measuring procedures share about it: the
// calibration table and its working copy, the level-to-dBm conversion, the level bar, the
// centre-zero indicator and the live level loop.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qm {
struct Program;
}

namespace qm::shell {
class Console;
}

namespace qm::measure {

using Table = std::array<std::int16_t, 10>;

// Table entries in receiver order (page 2, 0x1F4 to 0x1FD).
inline constexpr int kEntryS1 = 0;            // the level reading at the S1 point, minus 1
inline constexpr int kEntry20dbRef = 8;       // fall of the reading for 20 dB less at 7.1 MHz
inline constexpr int kEntry6dbRef = 9;        // derived from the fall for 10 dB
inline constexpr int kConversionEntries = 8;  // entries 0 to 7 take part in the conversion

// The calibration points: their names, their levels, and the step from the point before.
struct CalPoint {
  const char* name;
  int level_dbm;
  int step_db;
};
inline constexpr std::array<CalPoint, 8> kCalPoints{{{"S1", -113, 0},
                                                     {"S3", -103, 10},
                                                     {"S5", -93, 10},
                                                     {"S7", -83, 10},
                                                     {"S9", -73, 10},
                                                     {"S9+10", -63, 10},
                                                     {"S9+30", -43, 20},
                                                     {"S9+50", -23, 20}}};

// The level in dBm that a level reading stands for, by entries 0 to 7 of the table: whole steps
// passed add their dB, the step reached is interpolated (a half rounds up), a reading below the
// S1 point extrapolates with the slope of the first step, and above the last point it stays at
// -23 dBm. A first step of 0 with a reading at or below the S1 point gives -113 dBm.
std::int16_t level_to_dbm(int reading, const Table& table);

// The level bar for a reading: the reading in "### ", then the bar in its window (30 characters
// in all, without the line end), and the window base after the reading moved it by tens so the
// bar is 6 to 24 characters long.
struct LevelBar {
  std::string text;
  std::int16_t base = 0;
};
LevelBar level_bar(int reading, std::int16_t base);

// The centre-zero indicator: 21 characters, the star at the error's place on -10 to +10, and
// the error limited to that range.
struct CentreZero {
  std::string text;
  int limited = 0;
};
CentreZero centre_zero(int error);

// Sends "xe" and gives back the level reading, or kNoReply.
int take_level_reading(Program& p);

// Loads the receiver's table into the working copy: `setup` (the page and the address of the
// table), then ten reads. A missing reply shows the communication-error notice and stops the
// load (entries read so far keep their new values); false then.
bool load_calibration_table(Program& p, std::string_view setup = "p2.a1f4");

// Draws the level bar at the cursor, with its line end, and keeps the window base for the run.
void draw_level_bar(Program& p, int reading);

// Prints the centre-zero indicator at the cursor (no line end); the limited error comes back.
int draw_centre_zero(shell::Console& c, int error);

// The live level loop: a key poll (ENTER ends it, any other key is dropped), one level reading,
// then the caller's drawing step, again and again without a pause. Each drawing reaches the
// terminal whole, as one update. On a missing reply the cursor goes to column 1 of notice_row
// (when one is given), the communication-error notice is shown and the loop ends. True when it
// ended by ENTER.
bool live_level_loop(Program& p, std::optional<int> notice_row,
                     const std::function<void(int reading)>& draw);

}  // namespace qm::measure
