// Records room: the jobs as text for the terminal, as JSON and as CSV.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "records/query.h"

namespace qm::records {

// Text from the file made safe for a terminal: control characters (C0, DEL and C1) become "?".
std::string terminal_safe(std::string_view utf8);

// One line per job under a heading: id, date, identity, unit, operator, and the procedures
// completed and failed (and interrupted, where there were any).
std::string list_text(const std::vector<JobRow>& jobs);
// The same a line at a time: the heading, then each job's line.
std::string list_heading();
std::string list_line(const JobRow& job);

// The job with every procedure and result.
std::string show_text(const JobRow& job);

// {"format": "qm4620-records", "version": 1, "jobs": [...]}, times in ISO 8601 UTC.
inline constexpr int kExportVersion = 1;
std::string export_json(const std::vector<JobRow>& jobs);
// The same a job at a time, so that an export of any size holds one job in memory: the opening,
// each job (first: the first written), and the close (any: whether a job was written).
std::string export_json_begin();
std::string export_json_job(const JobRow& job, bool first);
std::string export_json_end(bool any);

// One row per result (a procedure without results has one row with the result empty) under a
// heading: job, started, identity, unit, operator, procedure, outcome, result, value.
std::string export_csv(const std::vector<JobRow>& jobs);
// The same a job at a time: the heading, then each job's rows.
std::string export_csv_heading();
std::string export_csv_rows(const JobRow& job);

// A CSV field: quoted where it holds a comma, a quote or a line end; a text that a spreadsheet
// would take for a formula (beginning with =, +, -, @, a tab or a CR) gets a leading apostrophe,
// a plain number does not.
std::string csv_field(std::string_view text);

}  // namespace qm::records
