// Measure room: the S-meter calibration, which measures a whole calibration table with the
// technician's signal generator and the receiver's calibration marker.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "measure/level.h"

namespace qm {
struct Program;
}

namespace qm::measure {

// The texts of calibration point 0 (S1) to 7 (S9+50): the level ("-11", " -9"; "3dBm" follows
// on the screen) and the point ("1   ", "9+10") behind "Meter point S".
std::string_view point_level_text(int point);
std::string_view point_name_text(int point);

// The readings at the eight points (entries 0 to 7) in the table's form: the S1 reading minus 1,
// then the rise from each point to the next. Entries 8 and 9 are left as they are. Readings that
// do not rise give zero or negative steps.
Table readings_to_table(Table readings);

// The marker reference after the matching: the last error shown, as the centre-zero indicator
// limited it, added; nothing shown leaves it.
std::int16_t matched_marker(std::int16_t marker, std::optional<int> last_error);

// The "Filter cal 6dB ref" from the fall of the reading for 10 dB: fall times 0.7 less 0.7, the
// factor held in single precision (0.699999988), rounded down: a fall of 11 gives 6, not 7.
std::int16_t filter_6db_ref(int fall);

// Item 2 of ADJUST IF AND S-METER.
void s_meter_calibration(Program& p);

}  // namespace qm::measure
