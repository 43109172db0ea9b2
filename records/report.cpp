// Records room: the HTML service report and its SVG pictures.
#include "records/report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "records/export.h"
#include "records/report_svg.h"

namespace qm::records {

namespace {

// ---- Reading the values' JSON ----

// The value's JSON as a document, or a discarded one when it is not JSON at all.
nlohmann::json parsed(std::string_view json) {
  return nlohmann::json::parse(json.begin(), json.end(), nullptr, false);
}

// A list of texts (buttons, range ends); nullopt for any other shape.
std::optional<std::vector<std::string>> json_texts(std::string_view json) {
  const nlohmann::json doc = parsed(json);
  if (!doc.is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const nlohmann::json& v : doc) {
    if (!v.is_string()) return std::nullopt;
    out.push_back(v.get<std::string>());
  }
  return out;
}

// ---- HTML pieces ----

std::string short_time(const std::string& iso) {
  return iso.size() >= 16 ? iso.substr(0, 10) + " " + iso.substr(11, 5) + " UTC" : iso;
}

// A value as a technician reads it: a table of numbers as a row of them, a list of labelled
// changes one to a line, a text as itself, anything else as its JSON.
std::string value_html(const ResultRow& r) {
  if (r.json == "null") return "<span class=\"none\">none</span>";
  if (r.json == "true") return "yes";
  if (r.json == "false") return "no";
  if (const auto numbers = json_numbers(r.json)) {
    std::string out;
    for (const double v : *numbers) {
      if (!out.empty()) out += ' ';
      out += fixed(v);
    }
    return out.empty() ? "<span class=\"none\">none</span>"
                       : "<span class=\"numbers\">" + out + "</span>";
  }
  if (const auto changes = json_labelled_db(r.json)) {
    std::string out;
    for (const auto& c : *changes) {
      if (!out.empty()) out += "<br>";
      out += html_escaped(c.label) + ": ";
      if (c.value > 0) out += '+';
      out += fixed(c.value) + " dB";
    }
    return out;
  }
  if (const auto texts = json_texts(r.json)) {
    std::string out;
    for (const std::string& s : *texts) {
      if (!out.empty()) out += ", ";
      out += html_escaped(s);
    }
    return out.empty() ? "<span class=\"none\">none</span>" : out;
  }
  return html_escaped(r.plain.empty() ? r.json : r.plain);
}

// The units a name's last word stands for, as the record's names end ("reference_dbm").
constexpr std::pair<const char*, const char*> kUnitWords[] = {
    {"dbm", "dBm"}, {"db", "dB"}, {"hz", "Hz"}, {"khz", "kHz"}, {"mhz", "MHz"},
    {"v", "V"},     {"mv", "mV"}, {"s", "s"},   {"ms", "ms"},
};

// A name as a heading, its unit in brackets: "reference_dbm" as "reference (dBm)"; with the unit
// given, a last word that names it is dropped ("preamp_gain_db", "dB": "preamp gain (dB)").
std::string heading_of(const std::string& name, const std::string& unit = {}) {
  std::string words = name, shown = unit;
  const std::size_t last = words.rfind('_');
  if (last != std::string::npos) {
    const std::string tail = words.substr(last + 1);
    for (const auto& [word, symbol] : kUnitWords) {
      if (tail == word && (unit.empty() || unit == symbol)) {
        words.erase(last);
        shown = symbol;
        break;
      }
    }
  }
  std::replace(words.begin(), words.end(), '_', ' ');
  return html_escaped(shown.empty() ? words : words + " (" + shown + ")");
}

// The unit's earlier procedure of the same title: its last completed one, or else its last.
const ProcedureRow* earlier_procedure(const JobRow* earlier, const std::string& title) {
  if (!earlier) return nullptr;
  const ProcedureRow* found = nullptr;
  for (const ProcedureRow& p : earlier->procedures) {
    if (p.title != title) continue;
    // A completed run replaces whatever was found; any other replaces just another that is not
    // completed. With completed then failed the first stays, with failed then interrupted the
    // second is taken. The result points into the earlier job, which must outlive it.
    if (p.outcome == "completed" || !found || found->outcome != "completed") found = &p;
  }
  return found;
}

// The readings of the calibration points by the table a result holds.
std::optional<std::vector<double>> table_readings(const ProcedureRow& p, std::string_view name) {
  const ResultRow* r = p.find(name);
  if (!r) return std::nullopt;
  const auto table = json_numbers(r->json);
  return table ? curve_readings(*table) : std::nullopt;
}

std::string picture_of(const ProcedureRow& p, const ProcedureRow* earlier,
                       const std::string& earlier_name) {
  if (p.find("table_after") || p.find("table_before") || p.find("point_readings")) {
    if (p.title == "CALIBRATE S-METER" || p.find("point_readings")) {
      std::optional<std::vector<double>> points;
      if (const ResultRow* r = p.find("point_readings")) points = json_numbers(r->json);
      return s_meter_curve(table_readings(p, "table_before"), table_readings(p, "table_after"),
                           points, earlier ? table_readings(*earlier, "table_after") : std::nullopt,
                           earlier_name + ": the table as calibrated then");
    }
  }
  for (const char* name : {"steps", "filters"}) {
    const ResultRow* r = p.find(name);
    if (!r) continue;
    const auto today = json_labelled_db(r->json);
    if (!today) continue;
    std::optional<std::vector<LabelledValue>> before;
    if (earlier) {
      if (const ResultRow* e = earlier->find(name)) before = json_labelled_db(e->json);
    }
    return level_bars(*today, before,
                      std::string(name) == "steps" ? "Attenuator and pre-amplifier steps"
                                                   : "RF filter level changes");
  }
  return {};
}

constexpr const char* kStyle = R"css(
@page { size: A4; margin: 15mm 15mm 20mm 15mm;
        @bottom-left { content: "page " counter(page) " of " counter(pages); font-size: 9pt; } }
section.page { break-after: page; page-break-after: always; }
section.page:last-of-type { break-after: auto; page-break-after: auto; }
.page-number { text-align: right; font-size: 9pt; color: #444; margin-top: 6mm; }
body { font-family: "DejaVu Sans", Arial, sans-serif; font-size: 10pt; color: #111;
       max-width: 180mm; margin: 0 auto; }
h1 { font-size: 16pt; margin: 0 0 4mm 0; }
h2 { font-size: 12pt; margin: 6mm 0 2mm 0; border-bottom: 1px solid #888; }
table { border-collapse: collapse; width: 100%; margin: 2mm 0; }
th, td { text-align: left; vertical-align: top; padding: 1mm 2mm; border-bottom: 1px solid #ddd; }
th { background: #eee; }
.receiver th { width: 35%; background: none; font-weight: normal; color: #444; }
.procedure { break-inside: avoid; page-break-inside: avoid; }
.completed { color: #1a6e1a; font-weight: bold; }
.failed { color: #a01010; font-weight: bold; }
.interrupted { color: #a06000; font-weight: bold; }
.virtual { border: 2px solid #a06000; padding: 2mm; margin: 3mm 0; color: #a06000; }
.none { color: #888; }
.numbers { font-family: "DejaVu Sans Mono", monospace; }
.caption { font-size: 9pt; color: #444; margin-top: 0; }
.signature { margin-top: 10mm; }
.signature th { background: none; border-bottom: none; width: 33%; }
.signature td.sign, .signature td { height: 12mm; border-bottom: 1px solid #111; }
.verdict { font-weight: bold; }
.verdict.pass { color: #1a6e1a; }
.verdict.fail { color: #a01010; }
.verdict.not-judged { color: #555; }
.nothing-saved { color: #555; font-weight: bold; }
.reason { color: #a01010; }
.by { color: #666; font-size: 9pt; }
svg { display: block; margin: 2mm 0; max-width: 100%; height: auto; }
svg text { font-family: "DejaVu Sans", Arial, sans-serif; font-size: 11px; fill: #111; }
svg .figure { font-size: 10px; }
svg .inside { fill: #fff; }
svg .grid { stroke: #ddd; stroke-width: 1; }
svg .zero { stroke: #111; stroke-width: 1; }
)css";

}  // namespace

std::optional<std::vector<double>> json_numbers(std::string_view json) {
  const nlohmann::json doc = parsed(json);
  if (!doc.is_array()) return std::nullopt;
  std::vector<double> out;
  for (const nlohmann::json& v : doc) {
    if (!v.is_number() || !std::isfinite(v.get<double>())) return std::nullopt;
    out.push_back(v.get<double>());
  }
  return out;
}

std::optional<std::vector<LabelledValue>> json_labelled_db(std::string_view json) {
  const nlohmann::json doc = parsed(json);
  if (!doc.is_array()) return std::nullopt;
  std::vector<LabelledValue> out;
  for (const nlohmann::json& v : doc) {
    // Exactly a label and a level change in dB, nothing else.
    if (!v.is_object() || v.size() != 2) return std::nullopt;
    const auto label = v.find("label");
    const auto db = v.find("db");
    if (label == v.end() || db == v.end() || !label->is_string() || !db->is_number() ||
        !std::isfinite(db->get<double>())) {
      return std::nullopt;
    }
    out.push_back({label->get<std::string>(), db->get<double>()});
  }
  return out;
}

// Goes character by character, so the ampersands it writes are not escaped again. Both kinds of
// quote are replaced as well, which lets the result stand inside an attribute.
std::string html_escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      // The cast matters where char is signed: the bytes of a UTF-8 sequence would be negative
      // there, count as below 0x20 and turn into question marks.
      default:
        // A control character has no business in the document (and XML forbids most of them).
        out += static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t' ? '?' : c;
    }
  }
  return out;
}

namespace {

std::string verdict_html(Verdict v) {
  const std::string word(verdict_word(v));
  std::string css = word;
  std::replace(css.begin(), css.end(), ' ', '-');
  return "<span class=\"verdict " + css + "\">" + word + "</span>";
}

std::string reading_html(const std::optional<shell::Reading>& r) {
  if (!r) return "<span class=\"none\">-</span>";
  return html_escaped(number_text(r->value)) + " <span class=\"by\">(" + html_escaped(r->by) +
         ")</span>";
}

std::string limit_html(const std::optional<shell::Limit>& l) {
  if (!l) return "<span class=\"none\">none</span>";
  return html_escaped(limit_text(*l)) + " <span class=\"by\">(" + html_escaped(l->origin) +
         ")</span>";
}

const FigureRow* figure_named(const ProcedureRow* p, const std::string& name) {
  if (!p) return nullptr;
  for (const FigureRow& f : p->figures) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

std::string page_end(int page, int pages) {
  return "<p class=\"page-number\">page " + std::to_string(page) + " of " + std::to_string(pages) +
         "</p>\n";
}

}  // namespace

std::string service_report(const JobRow& job, const JobRow* earlier) {
  const std::string unit = job.unit.value_or("(not given)");
  // The first page: the job, its bench and its verdict, the summary and the signatures; then a
  // page for each procedure.
  const int pages = 1 + static_cast<int>(job.procedures.size());
  std::string h = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" +
                  html_escaped("Service report: " + job.identity + ", unit " + unit + ", " +
                               job.started.substr(0, 10)) +
                  "</title>\n<style>" + kStyle + "</style>\n</head>\n<body>\n";
  h += "<section class=\"page\">\n<h1>QM-4620 service report</h1>\n";
  if (job.virtual_receiver) {
    h += "<p class=\"virtual\">Practice run on the virtual receiver: this is not a service of a "
         "real receiver.</p>\n";
  }
  h += "<table class=\"receiver\">\n";
  const auto row = [&h](const std::string& name, const std::string& value_html) {
    h += "<tr><th>" + html_escaped(name) + "</th><td>" + value_html + "</td></tr>\n";
  };
  row("Receiver",
      html_escaped(job.identity) + (job.extended_memory ? " (with the additional memory)" : ""));
  row("Identity bytes", "<span class=\"numbers\">" + html_escaped(job.identity_bytes) + "</span>");
  row("Unit (serial number)", html_escaped(unit));
  row("Technician", html_escaped(job.operator_name));
  row("Date", html_escaped(short_time(job.started)));
  row("Job",
      std::to_string(job.id) + " <span class=\"numbers\">" + html_escaped(job.uuid) + "</span>");
  if (job.bench) row("Bench", html_escaped(*job.bench));
  row("Device",
      html_escaped(job.device + (job.device_kind ? " (" + *job.device_kind + ")" : std::string())));
  row("Program", "qm4620 " + html_escaped(job.program_version));
  row("Procedures",
      std::to_string(job.completed) + " completed, " + std::to_string(job.failed) + " failed" +
          (job.interrupted ? ", " + std::to_string(job.interrupted) + " interrupted"
                           : std::string()) +
          (job.nothing_saved ? ", " + std::to_string(job.nothing_saved) + " nothing saved"
                             : std::string()));
  row("Verdict", verdict_html(job.verdict));
  if (earlier) {
    row("Compared with", "job " + std::to_string(earlier->id) + " of " +
                             html_escaped(short_time(earlier->started)) + " (" +
                             html_escaped(earlier->operator_name) + "), " +
                             (earlier->virtual_receiver ? "practice on the virtual receiver"
                                                        : "a service of the real receiver"));
  } else {
    // Said, so that a checker does not wonder whether an earlier service was left out.
    row("Compared with",
        !job.unit ? std::string("nothing: the job has no unit")
                  : "nothing: the record holds no earlier " +
                        std::string(job.virtual_receiver ? "practice on" : "service of") +
                        " unit " + html_escaped(*job.unit));
  }
  h += "</table>\n";

  h += "<h2>Instruments</h2>\n";
  if (job.instruments.empty() && !job.instrument) {
    h += "<p>No bench instrument was used: the figures are the receiver's own readings and what "
         "the screens showed.</p>\n";
  } else {
    h += "<table>\n<tr><th>Role</th><th>Identity</th></tr>\n";
    for (const Instrument& i : job.instruments) {
      h += "<tr><td>" + html_escaped(i.role) + "</td><td>" + html_escaped(i.identity) +
           "</td></tr>\n";
    }
    if (job.instruments.empty()) {
      h += "<tr><td>generator 1</td><td>" + html_escaped(*job.instrument) + "</td></tr>\n";
    }
    h += "</table>\n";
  }
  h += "<h2>Settings</h2>\n";
  if (job.settings.empty()) {
    h += "<p>No setting that bears on the figures was in force.</p>\n";
  } else {
    h += "<table>\n<tr><th>Setting</th><th>Value</th></tr>\n";
    for (const auto& [name, value] : job.settings) {
      h += "<tr><td>" + heading_of(name) + "</td><td>" + html_escaped(number_text(value)) +
           "</td></tr>\n";
    }
    h += "</table>\n";
  }
  if (!job.limits.empty()) {
    h += "<h2>The workshop's limits file</h2>\n<table>\n<tr><th>Figure</th><th>Limit</th></tr>\n";
    for (const auto& [name, limit] : job.limits) {
      h += "<tr><td>" + heading_of(name) + "</td><td>" + html_escaped(limit_text(limit)) +
           "</td></tr>\n";
    }
    h += "</table>\n";
  }

  h += "<h2>Summary</h2>\n";
  if (job.procedures.empty()) {
    h += "<p>No procedure was run in this job.</p>\n";
  } else {
    h += "<table>\n<tr><th>Procedure</th><th>Outcome</th><th>Verdict</th><th>Reason</th>"
         "<th>Page</th></tr>\n";
    int n = 0;
    for (const ProcedureRow& p : job.procedures) {
      ++n;
      h += "<tr><td>" + std::to_string(n) + ". " + html_escaped(p.title) +
           "</td><td><span class=\"" +
           html_escaped(p.outcome == "nothing saved" ? "nothing-saved" : p.outcome) + "\">" +
           html_escaped(p.outcome) + "</span></td><td>" + verdict_html(p.verdict) + "</td><td>" +
           (p.reason ? html_escaped(*p.reason) : std::string()) + "</td><td>" +
           std::to_string(n + 1) + "</td></tr>\n";
    }
    h += "</table>\n";
  }
  h += "<table class=\"signature\">\n"
       "<tr><th>Technician</th><th>Signature</th><th>Date</th></tr>\n"
       "<tr><td>" +
       html_escaped(job.operator_name) +
       "</td><td class=\"sign\"></td><td class=\"sign\"></td></tr>\n"
       "<tr><th>Checked by</th><th>Signature</th><th>Date</th></tr>\n"
       "<tr><td class=\"sign\"></td><td class=\"sign\"></td><td class=\"sign\"></td></tr>\n"
       "</table>\n";
  h += page_end(1, pages) + "</section>\n";

  int n = 0;
  for (const ProcedureRow& p : job.procedures) {
    const ProcedureRow* before = earlier_procedure(earlier, p.title);
    const std::string earlier_name = earlier ? "job " + std::to_string(earlier->id) : "";
    h += "<section class=\"page procedure\">\n<h2>" + std::to_string(++n) + ". " +
         html_escaped(p.title) + "</h2>\n<p><span class=\"" +
         html_escaped(p.outcome == "nothing saved" ? "nothing-saved" : p.outcome) + "\">" +
         html_escaped(p.outcome) + "</span>, verdict " + verdict_html(p.verdict) + ", " +
         html_escaped(short_time(p.started)) + " to " +
         html_escaped(p.ended.size() >= 16 ? p.ended.substr(11, 5) : p.ended) + "</p>\n";
    if (p.reason) h += "<p class=\"reason\">Reason: " + html_escaped(*p.reason) + "</p>\n";
    if (!p.notes.empty()) {
      h += "<ul class=\"notes\">\n";
      for (const std::string& note : p.notes) h += "<li>" + html_escaped(note) + "</li>\n";
      h += "</ul>\n";
    }
    if (!p.figures.empty()) {
      h += "<table class=\"figures\">\n<tr><th>Figure</th><th>As found</th><th>As left</th>"
           "<th>Limit</th><th>Verdict</th>";
      if (before) h += "<th>Job " + std::to_string(earlier->id) + " as left</th>";
      h += "</tr>\n";
      for (const FigureRow& f : p.figures) {
        h += "<tr><td>" + heading_of(f.name, f.unit) + "</td>";
        if (!f.as_found && !f.as_left) {
          h += "<td colspan=\"2\"><span class=\"none\">not measured</span></td>";
        } else {
          h += "<td>" + reading_html(f.as_found) + "</td><td>" + reading_html(f.as_left) + "</td>";
        }
        h += "<td>" + limit_html(f.limit) + "</td><td>" + verdict_html(f.verdict) + "</td>";
        if (before) {
          const FigureRow* e = figure_named(before, f.name);
          h += "<td>" +
               (e ? reading_html(e->as_left ? e->as_left : e->as_found)
                  : std::string("<span class=\"none\">-</span>")) +
               "</td>";
        }
        h += "</tr>\n";
      }
      h += "</table>\n";
    }
    if (!p.results.empty()) {
      h += "<table>\n<tr><th>Result</th><th>Today</th>";
      if (before) h += "<th>Job " + std::to_string(earlier->id) + "</th>";
      h += "</tr>\n";
      for (const ResultRow& r : p.results) {
        h += "<tr><td>" + heading_of(r.name) + "</td><td>" + value_html(r) + "</td>";
        if (before) {
          const ResultRow* e = before->find(r.name);
          h += "<td>" + (e ? value_html(*e) : std::string("<span class=\"none\">-</span>")) +
               "</td>";
        }
        h += "</tr>\n";
      }
      h += "</table>\n";
    }
    const std::string picture = picture_of(p, before, earlier_name);
    h += picture;
    if (!picture.empty() && before) {
      h += "<p class=\"caption\">" +
           std::string(p.find("steps") || p.find("filters") ? "Blue: today. Grey: "
                                                            : "Grey: the table of ") +
           earlier_name + " of " + html_escaped(short_time(earlier->started)) + ".</p>\n";
    }
    h += page_end(n + 1, pages) + "</section>\n";
  }
  h += "</body>\n</html>\n";
  return h;
}

}  // namespace qm::records
