// Records room: the service report, one self-contained HTML file with its pictures as inline
// SVG: no script, nothing loaded from elsewhere, made to print on A4.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/query.h"
#include "records/report_svg.h"

namespace qm::records {

// The report of a job; with the unit's earlier job, its figures stand beside today's.
std::string service_report(const JobRow& job, const JobRow* earlier);

// The shapes of result values the pictures need, read from their JSON text; nullopt for any
// other shape.
std::optional<std::vector<double>> json_numbers(std::string_view json);
std::optional<std::vector<LabelledValue>> json_labelled_db(std::string_view json);

}  // namespace qm::records
