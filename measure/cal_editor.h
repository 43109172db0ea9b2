// Measure room: the calibration value editor, and the view/edit procedure that loads the
// receiver's table into it.
#pragma once

#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "measure/figure_name.h"
#include "measure/level.h"

namespace qm {
struct Program;
}

namespace qm::measure {

// The table's entries as figures of the record, entry k as figure k, in the receiver's
// level-reading units: as found the table loaded from the receiver, as left the table saved. The
// S-meter's calibration and the view/edit procedure both record them.
inline constexpr FigureName kCalibrationTableFigures[] = {
    {"cal_s1_reading", "reading"},
    {"cal_s3_step_reading", "reading"},
    {"cal_s5_step_reading", "reading"},
    {"cal_s7_step_reading", "reading"},
    {"cal_s9_step_reading", "reading"},
    {"cal_s9_plus_10_step_reading", "reading"},
    {"cal_s9_plus_30_step_reading", "reading"},
    {"cal_s9_plus_50_step_reading", "reading"},
    {"cal_20db_ref_reading", "reading"},
    {"cal_6db_ref_reading", "reading"},
};
static_assert(std::size(kCalibrationTableFigures) == std::tuple_size_v<Table>);

// The entry's short name in the new-value prompt: "S1   ", "S9+10", "20dB ", "6dB".
std::string_view entry_short_name(int entry);

// A typed new value replaces the entry only when a table byte can hold it; 0, negative values
// and values above 255 leave the entry as it was.
constexpr bool replaces_entry(int value) {
  return value > 0 && value <= 255;
}

// The write word that stores one entry: "w" and the value in upper-case hexadecimal without
// leading zeros ("w40", "wA", "w0").
std::string table_write_word(std::int16_t value);

// What the editor says on row 21 when a save is refused because entries do not fit a byte:
// the item numbers of those entries. Empty when every entry lies within 0 to 255.
std::string out_of_range_notice(const Table& table);

// The editor on the working copy, entered with the screen cleared and its title on rows 1 and 2.
// Item 0 stores all ten entries in the receiver and restarts it; item 11 leaves without writing
// and clears the completion flag.
// For the record: table_after (the ten entries as the editor shows them when it is left) and
// saved (whether they went into the receiver).
void cal_value_editor(Program& p);

// For the record: table_before, the table as last loaded from the receiver during the job (null
// when none was).
void record_table_before(Program& p);

// Item 3 of ADJUST IF AND S-METER: the receiver's table loaded, then the editor.
void view_edit_cal_values(Program& p);

}  // namespace qm::measure
