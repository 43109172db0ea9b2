// Records room: list, show, and the JSON and CSV export.
#include "records/export.h"

#include <charconv>
#include <cmath>

#include "shell/results.h"

namespace qm::records {

namespace {

// Text as a JSON string. A file may hold bytes that are not UTF-8 (a record written before the
// writer made its texts so, or by hand): each such byte stands as U+FFFD, so the document stays
// JSON.
std::string json_quoted(std::string_view text) {
  std::string utf8;
  utf8.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    const std::size_t length = b < 0x80           ? 1
                               : (b >> 5) == 0x6  ? 2
                               : (b >> 4) == 0xE  ? 3
                               : (b >> 3) == 0x1E ? 4
                                                  : 0;
    bool whole = length > 0 && i + length <= text.size();
    for (std::size_t k = 1; whole && k < length; ++k)
      whole = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    // Neither an overlong form of a shorter sequence nor a surrogate nor beyond U+10FFFF.
    if (whole && length > 1) {
      char32_t ch = b & (0x7F >> length);
      for (std::size_t k = 1; k < length; ++k)
        ch = (ch << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
      static constexpr char32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
      whole = ch >= kLeast[length] && ch <= 0x10FFFF && (ch < 0xD800 || ch > 0xDFFF);
    }
    if (whole) {
      utf8.append(text.substr(i, length));
      i += length;
    } else {
      utf8 += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return shell::json_quoted(utf8);
}

// -?[0-9]+(\.[0-9]+)?([eE][-+]?[0-9]+)?
bool plain_number(std::string_view t) {
  std::size_t i = 0;
  const auto digits = [&] {
    const std::size_t from = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    return i > from;
  };
  if (i < t.size() && t[i] == '-') ++i;
  if (!digits()) return false;
  if (i < t.size() && t[i] == '.' && (++i, !digits())) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
    if (!digits()) return false;
  }
  return i == t.size();
}

std::string outcome_counts(const JobRow& j) {
  std::string out =
      std::to_string(j.completed) + " completed, " + std::to_string(j.failed) + " failed";
  if (j.interrupted > 0) out += ", " + std::to_string(j.interrupted) + " interrupted";
  if (j.nothing_saved > 0) out += ", " + std::to_string(j.nothing_saved) + " nothing saved";
  return out;
}

// Pads UTF-8 text to a width in characters (continuation bytes take no column).
std::string padded(const std::string& text, std::size_t width) {
  std::size_t columns = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx, so the two bytes of an accented letter count
  // as one column.
  for (const char c : text) columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  // Text that fills or exceeds the width is not cut but still gets one space, so that it never
  // runs into the next column.
  return columns >= width ? text + " " : text + std::string(width - columns, ' ');
}

// "2026-12-25T09:14:02Z" as "2026-12-25 09:14".
std::string short_time(const std::string& iso) {
  // A text without the full date and minutes is shown as it stands; substr(11, 5) would throw on
  // one shorter than 11.
  if (iso.size() < 16) return iso;
  return iso.substr(0, 10) + " " + iso.substr(11, 5);
}

// "2026-12-25T09:14:02Z" as "09:14".
std::string clock_time(const std::string& iso) {
  return iso.size() >= 16 ? iso.substr(11, 5) : iso;
}

std::string reading_text(const std::optional<shell::Reading>& r) {
  return r ? number_text(r->value) + " (" + r->by + ")" : "-";
}

std::string instruments_text(const JobRow& j) {
  std::string out;
  for (const Instrument& i : j.instruments) {
    if (!out.empty()) out += "; ";
    out += i.role + ": " + i.identity;
  }
  return out;
}

// The JSON is written as text, a job at a time: the record's texts are UTF-8 already (the writer
// made them so), and the results' values are JSON text as kept.
std::string json_number(double v) {
  if (!std::isfinite(v)) return "null";
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, v).ptr;
  return std::string(text, end);
}

std::string json_text(const std::optional<std::string>& text) {
  return text ? json_quoted(*text) : "null";
}

std::string json_number(const std::optional<double>& v) {
  return v ? json_number(*v) : "null";
}

// An object's members from name and JSON text pairs.
std::string json_object(std::initializer_list<std::pair<const char*, std::string>> members) {
  std::string out = "{";
  for (const auto& [name, value] : members) {
    if (out.size() > 1) out += ",";
    out += json_quoted(name) + ":" + value;
  }
  return out + "}";
}

// An item of a list or object begun with its bracket: after a comma where it is not the first.
void next_item(std::string& list, const std::string& item) {
  if (list.size() > 1) list += ',';
  list += item;
}

std::string reading_json(const std::optional<shell::Reading>& r) {
  return r ? json_object({{"value", json_number(r->value)}, {"by", json_quoted(r->by)}}) : "null";
}

std::string limit_json(const std::optional<shell::Limit>& l) {
  return l ? json_object({{"low", json_number(l->low)},
                          {"high", json_number(l->high)},
                          {"origin", json_quoted(l->origin)}})
           : "null";
}

std::string verdict_json(Verdict v) {
  return json_quoted(verdict_word(v));
}

std::string job_json(const JobRow& j) {
  std::string instruments = "[";
  for (const Instrument& i : j.instruments) {
    if (instruments.size() > 1) instruments += ",";
    instruments +=
        json_object({{"role", json_quoted(i.role)}, {"identity", json_quoted(i.identity)}});
  }
  std::string settings = "{";
  for (const auto& [name, value] : j.settings) {
    if (settings.size() > 1) settings += ",";
    settings += json_quoted(name) + ":" + json_number(value);
  }
  std::string limits = "{";
  for (const auto& [name, l] : j.limits) {
    if (limits.size() > 1) limits += ",";
    limits += json_quoted(name) + ":" +
              json_object({{"low", json_number(l.low)}, {"high", json_number(l.high)}});
  }
  std::string procedures = "[";
  for (const ProcedureRow& p : j.procedures) {
    std::string notes = "[", results = "{", figures = "[";
    for (const std::string& n : p.notes) next_item(notes, json_quoted(n));
    for (const ResultRow& r : p.results) next_item(results, json_quoted(r.name) + ":" + r.json);
    for (const FigureRow& f : p.figures) {
      next_item(figures, json_object({{"name", json_quoted(f.name)},
                                      {"unit", json_quoted(f.unit)},
                                      {"as_found", reading_json(f.as_found)},
                                      {"as_left", reading_json(f.as_left)},
                                      {"limit", limit_json(f.limit)},
                                      {"verdict", verdict_json(f.verdict)}}));
    }
    if (procedures.size() > 1) procedures += ",";
    procedures += json_object({{"uuid", json_quoted(p.uuid)},
                               {"title", json_quoted(p.title)},
                               {"started", json_quoted(p.started)},
                               {"ended", json_quoted(p.ended)},
                               {"outcome", json_quoted(p.outcome)},
                               {"reason", json_text(p.reason)},
                               {"notes", notes + "]"},
                               {"verdict", verdict_json(p.verdict)},
                               {"results", results + "}"},
                               {"figures", figures + "]"}});
  }
  const auto boolean = [](bool b) { return std::string(b ? "true" : "false"); };
  return json_object({{"id", std::to_string(j.id)},
                      {"uuid", json_quoted(j.uuid)},
                      {"started", json_quoted(j.started)},
                      {"identity", json_quoted(j.identity)},
                      {"identity_bytes", json_quoted(j.identity_bytes)},
                      {"extended_memory", boolean(j.extended_memory)},
                      {"unit", json_text(j.unit)},
                      {"operator", json_quoted(j.operator_name)},
                      {"device", json_quoted(j.device)},
                      {"device_kind", json_text(j.device_kind)},
                      {"virtual", boolean(j.virtual_receiver)},
                      {"bench", json_text(j.bench)},
                      {"program_version", json_quoted(j.program_version)},
                      {"instrument", json_text(j.instrument)},
                      {"instruments", instruments + "]"},
                      {"settings", settings + "}"},
                      {"limits", limits + "}"},
                      {"verdict", verdict_json(j.verdict)},
                      {"procedures", procedures + "]"}});
}

}  // namespace

std::string number_text(double v) {
  if (std::isfinite(v) && v == std::round(v) && std::abs(v) < 1e15) {
    return std::to_string(static_cast<long long>(v));
  }
  // As few digits as read back to the same number: a counter's 74999999.44 Hz stays judgeable
  // against its window of 74999970 to 75000030, and the CSV says what the JSON says.
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, v).ptr;
  return std::string(text, end);
}

std::string limit_text(const shell::Limit& l) {
  if (l.low && l.high) return number_text(*l.low) + " to " + number_text(*l.high);
  if (l.low) return "at least " + number_text(*l.low);
  if (l.high) return "at most " + number_text(*l.high);
  return "none";
}

// Goes byte by byte. C1 controls are the pairs C2 80 to C2 9F in UTF-8 and become a single "?"; C2
// A0 and above pass unchanged. Line ends are replaced too, so callers add their own after the
// call.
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
         padded("OPERATOR", 13) + padded("VERDICT", 11) + "PROCEDURES\n";
}

std::string list_line(const JobRow& j) {
  std::string line = padded(std::to_string(j.id), 7) + padded(short_time(j.started), 17) +
                     padded(terminal_safe(j.identity), 17) +
                     padded(j.unit ? terminal_safe(*j.unit) : "-", 13) +
                     padded(terminal_safe(j.operator_name), 13) +
                     padded(std::string(verdict_word(j.verdict)), 11) + outcome_counts(j);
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
  field("uuid", j.uuid);
  field("started", j.started);
  field("identity", j.identity);
  field("identity bytes", j.identity_bytes);
  field("extended memory", j.extended_memory ? "yes" : "no");
  field("unit", j.unit.value_or("-"));
  field("operator", j.operator_name);
  field("device", j.device + (j.device_kind ? " (" + *j.device_kind + ")" : ""));
  if (j.bench) field("bench", *j.bench);
  field("receiver", j.virtual_receiver ? "virtual (practice, not a service)" : "real");
  field("program version", j.program_version);
  for (const Instrument& i : j.instruments) field("instrument", i.role + ": " + i.identity);
  if (j.instruments.empty() && j.instrument) field("instrument", *j.instrument);
  for (const auto& [name, value] : j.settings) field("setting", name + " = " + number_text(value));
  for (const auto& [name, l] : j.limits) field("limits file", name + ": " + limit_text(l));
  field("verdict", std::string(verdict_word(j.verdict)));
  field("procedures", outcome_counts(j));
  int n = 0;
  for (const ProcedureRow& p : j.procedures) {
    std::string heading = std::to_string(++n);
    heading += ". " + terminal_safe(p.title) + ": " + terminal_safe(p.outcome) + ", " +
               std::string(verdict_word(p.verdict));
    heading += " (" + short_time(p.started) + " to " + clock_time(p.ended) + ")";
    out += "\n" + heading + "\n";
    const auto line = [&out](const std::string& name, const std::string& value) {
      out += "     " + padded(terminal_safe(name), 22) + terminal_safe(value) + "\n";
    };
    if (p.reason) line("reason", *p.reason);
    for (const std::string& note : p.notes) line("note", note);
    for (const FigureRow& f : p.figures) {
      std::string v = "as found " + reading_text(f.as_found) + ", as left " +
                      reading_text(f.as_left) + "; limit " +
                      (f.limit ? limit_text(*f.limit) + " (" + f.limit->origin + ")" : "none") +
                      ": " + std::string(verdict_word(f.verdict));
      if (!f.as_found && !f.as_left) v = "not measured";
      line(f.name + " (" + f.unit + ")", v);
    }
    for (const ResultRow& r : p.results) line(r.name, r.json);
  }
  return out;
}

std::string export_json_begin() {
  return "{\"format\": \"qm4620-records\", \"version\": " + std::to_string(kExportVersion) +
         ", \"jobs\": [";
}

std::string export_json_job(const JobRow& j, bool first) {
  return (first ? "\n  " : ",\n  ") + job_json(j);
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
  // The apostrophe goes in before the quoting, so that it ends up inside the quotes: =A1,B1
  // becomes "'=A1,B1", while -5 stays -5.
  if (!t.empty() && std::string_view("=+-@\t\r").find(t.front()) != std::string_view::npos &&
      !plain_number(t)) {
    t.insert(t.begin(), '\'');
  }
  if (t.find_first_of(",\"\r\n") == std::string::npos) return t;
  std::string out = "\"";
  for (const char c : t) {
    // A quote inside a quoted field is doubled: a"b becomes "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string export_csv_heading() {
  return "job,uuid,started,identity,unit,operator,virtual,device,instruments,bench,job_verdict,"
         "procedure,outcome,reason,notes,procedure_verdict,kind,name,value,unit,as_found,found_by,"
         "as_left,left_by,low,high,limit_origin,verdict\r\n";
}

std::string export_csv_rows(const JobRow& j) {
  std::string out;
  const auto fields = [](std::initializer_list<std::string> values) {
    std::string row;
    for (const std::string& v : values) row += csv_field(v) + ",";
    return row;
  };
  const auto optional = [](const std::optional<double>& v) {
    return v ? number_text(*v) : std::string();
  };
  const std::string job =
      fields({std::to_string(j.id), j.uuid, j.started, j.identity, j.unit.value_or(""),
              j.operator_name, j.virtual_receiver ? "true" : "false", j.device,
              j.instruments.empty() ? j.instrument.value_or("") : instruments_text(j),
              j.bench.value_or(""), std::string(verdict_word(j.verdict))});
  for (const ProcedureRow& p : j.procedures) {
    std::string notes;
    for (const std::string& n : p.notes) notes += (notes.empty() ? "" : " | ") + n;
    const std::string procedure = job + fields({p.title, p.outcome, p.reason.value_or(""), notes,
                                                std::string(verdict_word(p.verdict))});
    if (p.results.empty() && p.figures.empty()) out += procedure + ",,,,,,,,,,,\r\n";
    for (const ResultRow& r : p.results) {
      out += procedure + fields({"result", r.name, r.plain}) + ",,,,,,,,\r\n";
    }
    for (const FigureRow& f : p.figures) {
      std::string row = procedure + fields({"figure", f.name, "", f.unit});
      row +=
          fields({f.as_found ? number_text(f.as_found->value) : "",
                  f.as_found ? f.as_found->by : "", f.as_left ? number_text(f.as_left->value) : "",
                  f.as_left ? f.as_left->by : "", f.limit ? optional(f.limit->low) : "",
                  f.limit ? optional(f.limit->high) : "", f.limit ? f.limit->origin : ""});
      out += row + csv_field(verdict_word(f.verdict)) + "\r\n";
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
