// Records room: list, show, and the JSON and CSV export.
#include "records/export.h"

#include <cstdio>
#include <regex>

#include "shell/results.h"

namespace qm::records {

namespace {

using shell::json_quoted;

std::string json_optional(const std::optional<std::string>& text) {
  return text ? json_quoted(*text) : "null";
}

bool plain_number(std::string_view t) {
  static const std::regex number(R"(-?[0-9]+(\.[0-9]+)?([eE][-+]?[0-9]+)?)");
  return std::regex_match(t.begin(), t.end(), number);
}

std::string outcome_counts(const JobRow& j) {
  std::string out =
      std::to_string(j.completed) + " completed, " + std::to_string(j.failed) + " failed";
  if (j.interrupted > 0) out += ", " + std::to_string(j.interrupted) + " interrupted";
  return out;
}

// Pads UTF-8 text to a width in characters (continuation bytes take no column).
std::string padded(const std::string& text, std::size_t width) {
  std::size_t columns = 0;
  for (const char c : text) columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return columns >= width ? text + " " : text + std::string(width - columns, ' ');
}

// "2026-12-25T09:14:02Z" as "2026-12-25 09:14".
std::string short_time(const std::string& iso) {
  if (iso.size() < 16) return iso;
  return iso.substr(0, 10) + " " + iso.substr(11, 5);
}

// "2026-12-25T09:14:02Z" as "09:14".
std::string clock_time(const std::string& iso) {
  return iso.size() >= 16 ? iso.substr(11, 5) : iso;
}

}  // namespace

std::string terminal_safe(std::string_view utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    if (b < 0x20 || b == 0x7F) {
      out += '?';
    } else if (b == 0xC2 && i + 1 < utf8.size() &&
               static_cast<unsigned char>(utf8[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(utf8[i + 1]) <= 0x9F) {
      out += '?';
      ++i;
    } else {
      out += utf8[i];
    }
  }
  return out;
}

std::string list_heading() {
  return padded("JOB", 7) + padded("DATE (UTC)", 17) + padded("IDENTITY", 17) + padded("UNIT", 13) +
         padded("OPERATOR", 13) + "PROCEDURES\n";
}

std::string list_line(const JobRow& j) {
  std::string line = padded(std::to_string(j.id), 7) + padded(short_time(j.started), 17) +
                     padded(terminal_safe(j.identity), 17) +
                     padded(j.unit ? terminal_safe(*j.unit) : "-", 13) +
                     padded(terminal_safe(j.operator_name), 13) + outcome_counts(j);
  if (j.virtual_receiver) line += " (virtual receiver)";
  return line + "\n";
}

std::string list_text(const std::vector<JobRow>& jobs) {
  std::string out = list_heading();
  for (const JobRow& j : jobs) out += list_line(j);
  return out;
}

std::string show_text(const JobRow& j) {
  std::string out = "Job " + std::to_string(j.id) + "\n";
  const auto field = [&out](const char* name, const std::string& value) {
    out += "  " + padded(name, 18) + terminal_safe(value) + "\n";
  };
  field("started", j.started);
  field("identity", j.identity);
  field("identity bytes", j.identity_bytes);
  field("extended memory", j.extended_memory ? "yes" : "no");
  field("unit", j.unit.value_or("-"));
  field("operator", j.operator_name);
  field("device", j.device);
  field("receiver", j.virtual_receiver ? "virtual (practice, not a service)" : "real");
  field("program version", j.program_version);
  if (j.instrument) field("instrument", *j.instrument);
  field("procedures", outcome_counts(j));
  int n = 0;
  for (const ProcedureRow& p : j.procedures) {
    std::string heading = std::to_string(++n);
    heading += ". " + terminal_safe(p.title) + ": " + terminal_safe(p.outcome);
    heading += " (" + short_time(p.started) + " to " + clock_time(p.ended) + ")";
    out += "\n" + heading + "\n";
    for (const ResultRow& r : p.results) {
      out += "     " + padded(terminal_safe(r.name), 22) + terminal_safe(r.json) + "\n";
    }
  }
  return out;
}

std::string export_json_begin() {
  return "{\"format\": \"qm4620-records\", \"version\": " + std::to_string(kExportVersion) +
         ", \"jobs\": [";
}

std::string export_json_job(const JobRow& j, bool first) {
  std::string out = first ? "\n" : ",\n";
  out += "  {\"id\": " + std::to_string(j.id) + ", \"started\": " + json_quoted(j.started) +
         ", \"identity\": " + json_quoted(j.identity) +
         ", \"identity_bytes\": " + json_quoted(j.identity_bytes) +
         ", \"extended_memory\": " + (j.extended_memory ? "true" : "false") +
         ", \"unit\": " + json_optional(j.unit) +
         ", \"operator\": " + json_quoted(j.operator_name) +
         ", \"device\": " + json_quoted(j.device) +
         ", \"virtual\": " + (j.virtual_receiver ? "true" : "false") +
         ", \"program_version\": " + json_quoted(j.program_version) +
         ", \"instrument\": " + json_optional(j.instrument) + ",\n   \"procedures\": [";
  for (std::size_t k = 0; k < j.procedures.size(); ++k) {
    const ProcedureRow& p = j.procedures[k];
    out += k == 0 ? "\n" : ",\n";
    out += "    {\"title\": " + json_quoted(p.title) + ", \"started\": " + json_quoted(p.started) +
           ", \"ended\": " + json_quoted(p.ended) + ", \"outcome\": " + json_quoted(p.outcome) +
           ", \"results\": {";
    for (std::size_t r = 0; r < p.results.size(); ++r) {
      if (r > 0) out += ", ";
      out += json_quoted(p.results[r].name) + ": " + p.results[r].json;
    }
    out += "}}";
  }
  out += j.procedures.empty() ? "]}" : "\n   ]}";
  return out;
}

std::string export_json_end(bool any) {
  return any ? "\n]}\n" : "]}\n";
}

std::string export_json(const std::vector<JobRow>& jobs) {
  std::string out = export_json_begin();
  for (const JobRow& j : jobs) out += export_json_job(j, &j == &jobs.front());
  return out + export_json_end(!jobs.empty());
}

std::string csv_field(std::string_view text) {
  std::string t(text);
  if (!t.empty() && std::string_view("=+-@\t\r").find(t.front()) != std::string_view::npos &&
      !plain_number(t)) {
    t.insert(t.begin(), '\'');
  }
  if (t.find_first_of(",\"\r\n") == std::string::npos) return t;
  std::string out = "\"";
  for (const char c : t) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string export_csv_heading() {
  return "job,started,identity,unit,operator,procedure,outcome,result,value\r\n";
}

std::string export_csv_rows(const JobRow& j) {
  std::string out;
  const std::string job = std::to_string(j.id) + "," + csv_field(j.started) + "," +
                          csv_field(j.identity) + "," + csv_field(j.unit.value_or("")) + "," +
                          csv_field(j.operator_name) + ",";
  for (const ProcedureRow& p : j.procedures) {
    const std::string procedure = job + csv_field(p.title) + "," + csv_field(p.outcome) + ",";
    if (p.results.empty()) out += procedure + ",\r\n";
    for (const ResultRow& r : p.results) {
      out += procedure + csv_field(r.name) + "," + csv_field(r.plain) + "\r\n";
    }
  }
  return out;
}

std::string export_csv(const std::vector<JobRow>& jobs) {
  std::string out = export_csv_heading();
  for (const JobRow& j : jobs) out += export_csv_rows(j);
  return out;
}

}  // namespace qm::records
