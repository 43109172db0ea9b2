// Records room: the HTML service report and its SVG pictures.
#include "records/report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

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

std::string result_name(const std::string& name) {
  std::string out = name;
  std::replace(out.begin(), out.end(), '_', ' ');
  return html_escaped(out);
}

// The unit's earlier procedure of the same title: its last completed one, or else its last.
const ProcedureRow* earlier_procedure(const JobRow* earlier, const std::string& title) {
  if (!earlier) return nullptr;
  const ProcedureRow* found = nullptr;
  for (const ProcedureRow& p : earlier->procedures) {
    if (p.title != title) continue;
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

std::string picture_of(const ProcedureRow& p, const ProcedureRow* earlier) {
  if (p.find("table_after") || p.find("table_before") || p.find("point_readings")) {
    if (p.title == "CALIBRATE S-METER" || p.find("point_readings")) {
      std::optional<std::vector<double>> points;
      if (const ResultRow* r = p.find("point_readings")) points = json_numbers(r->json);
      return s_meter_curve(table_readings(p, "table_before"), table_readings(p, "table_after"),
                           points);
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
@page { size: A4; margin: 15mm; }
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
.signature { margin-top: 12mm; }
.signature td { border: none; padding-top: 10mm; border-top: 1px solid #111; width: 50%; }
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
      default:
        // A control character has no business in the document (and XML forbids most of them).
        out += static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t' ? '?' : c;
    }
  }
  return out;
}

std::string service_report(const JobRow& job, const JobRow* earlier) {
  const std::string unit = job.unit.value_or("(not given)");
  std::string h = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" +
                  html_escaped("Service report: " + job.identity + ", unit " + unit + ", " +
                               job.started.substr(0, 10)) +
                  "</title>\n<style>" + kStyle + "</style>\n</head>\n<body>\n";
  h += "<h1>QM-4620 service report</h1>\n";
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
  row("Job", std::to_string(job.id));
  row("Device", html_escaped(job.device));
  if (job.instrument) row("Signal generator", html_escaped(*job.instrument));
  row("Program", "qm4620 " + html_escaped(job.program_version));
  row("Procedures", std::to_string(job.completed) + " completed, " + std::to_string(job.failed) +
                        " failed" +
                        (job.interrupted ? ", " + std::to_string(job.interrupted) + " interrupted"
                                         : std::string()));
  if (earlier) {
    row("Compared with", "job " + std::to_string(earlier->id) + " of " +
                             html_escaped(short_time(earlier->started)) + " (" +
                             html_escaped(earlier->operator_name) + "), " +
                             (earlier->virtual_receiver ? "practice on the virtual receiver"
                                                        : "a service of the real receiver"));
  }
  h += "</table>\n";

  if (job.procedures.empty()) h += "<p>No procedure was run in this job.</p>\n";
  int n = 0;
  for (const ProcedureRow& p : job.procedures) {
    const ProcedureRow* before = earlier_procedure(earlier, p.title);
    h += "<div class=\"procedure\">\n<h2>" + std::to_string(++n) + ". " + html_escaped(p.title) +
         "</h2>\n<p><span class=\"" + html_escaped(p.outcome) + "\">" + html_escaped(p.outcome) +
         "</span>, " + html_escaped(short_time(p.started)) + " to " +
         html_escaped(p.ended.size() >= 16 ? p.ended.substr(11, 5) : p.ended) + "</p>\n";
    if (!p.results.empty()) {
      h += "<table>\n<tr><th>Result</th><th>Today</th>";
      if (before) h += "<th>Job " + std::to_string(earlier->id) + "</th>";
      h += "</tr>\n";
      for (const ResultRow& r : p.results) {
        h += "<tr><td>" + result_name(r.name) + "</td><td>" + value_html(r) + "</td>";
        if (before) {
          const ResultRow* e = before->find(r.name);
          h += "<td>" + (e ? value_html(*e) : std::string("<span class=\"none\">-</span>")) +
               "</td>";
        }
        h += "</tr>\n";
      }
      h += "</table>\n";
    }
    const std::string picture = picture_of(p, before);
    h += picture;
    if (!picture.empty() && before && (p.find("steps") || p.find("filters"))) {
      h += "<p class=\"caption\">Blue: today. Grey: job " + std::to_string(earlier->id) + " of " +
           html_escaped(short_time(earlier->started)) + ".</p>\n";
    }
    h += "</div>\n";
  }
  h += "<table class=\"signature\"><tr><td>Technician</td><td>Checked</td></tr></table>\n";
  h += "</body>\n</html>\n";
  return h;
}

}  // namespace qm::records
