// Measure room: a figure a procedure records, as the procedure's header names it. Each procedure
// that records figures names them once, in its header; its own results calls and the roof's list
// of the figures a workshop's limits file may name both take them from there.
#pragma once

#include <string_view>

namespace qm::measure {

struct FigureName {
  std::string_view name;  // in the record: "reference_level_dbm", "if_level_reading"
  std::string_view unit;  // "dBm", "dB", "reading" (the receiver's level-reading units)
};

}  // namespace qm::measure
