// Records room: the jobs as text for the terminal, as JSON and as CSV.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "records/query.h"

namespace qm::records {

// Text from the file made safe for a terminal: control characters (C0, DEL and C1) become "?".
std::string terminal_safe(std::string_view utf8);

// One line per job under a heading: id, date, identity, unit, operator, verdict, and the
// procedures by outcome.
std::string list_text(const std::vector<JobRow>& jobs);
// The same a line at a time: the heading, then each job's line.
std::string list_heading();
std::string list_line(const JobRow& job);

// The job with every procedure, figure and result.
std::string show_text(const JobRow& job);

// A number as the record's texts show it: a whole number without decimals, another with as few
// digits as read back to the same number (the JSON's).
std::string number_text(double v);
// "-3 to 3", "at least 20", "at most -10".
std::string limit_text(const shell::Limit& limit);

// {"format": "qm4620-records", "version": 2, "jobs": [...]}, one job a line, times in ISO 8601
// UTC. Version 2 keeps every member of version 1 as it was and adds to it (README, the manual and
// records/qm4620-records.schema.json say what).
inline constexpr int kExportVersion = 2;
std::string export_json(const std::vector<JobRow>& jobs);
// The same a job at a time, so that an export of any size holds one job in memory: the opening,
// each job (first: the first written), and the close (any: whether a job was written).
std::string export_json_begin();
std::string export_json_job(const JobRow& job, bool first);
std::string export_json_end(bool any);

// One row per result and per figure (a procedure with neither has one row with them empty) under
// a heading: the job (id, uuid, started, identity, unit, operator, virtual, device, instruments,
// bench, its verdict), the procedure (title, outcome, reason, notes, verdict), then the kind of
// row ("result" or "figure"), its name, a result's value, a figure's unit, readings as found and
// as left with what took them, its limit in force (low, high, origin) and verdict.
std::string export_csv(const std::vector<JobRow>& jobs);
// The same a job at a time: the heading, then each job's rows.
std::string export_csv_heading();
std::string export_csv_rows(const JobRow& job);

// A CSV field: quoted where it holds a comma, a quote or a line end; a text that a spreadsheet
// would take for a formula (beginning with =, +, -, @, a tab or a CR) gets a leading apostrophe,
// a plain number does not.
std::string csv_field(std::string_view text);

}  // namespace qm::records
