// Records room: the HTML service report and its SVG pictures.
#include "records/report.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "records/chart_scale.h"

namespace qm::records {

namespace {

// ---- Reading the values' JSON: only the shapes the pictures use. ----

struct JsonReader {
  std::string_view t;
  // Index of the next unread character. A failed number() or string() may leave it part way
  // through the value, so callers give up or start a new reader.
  std::size_t i = 0;

  void blanks() {
    while (i < t.size() && std::isspace(static_cast<unsigned char>(t[i]))) ++i;
  }
  // Skips blanks and consumes c if it comes next; otherwise c is left for the next attempt. That
  // is how the callers tell a comma from a closing bracket.
  bool take(char c) {
    blanks();
    if (i < t.size() && t[i] == c) {
      ++i;
      return true;
    }
    return false;
  }
  std::optional<double> number() {
    blanks();
    const std::size_t start = i;
    if (i < t.size() && t[i] == '-') ++i;
    // Collects generously and leaves the judgement to strtod, which must use up every character.
    // "1-2" is collected whole, strtod stops after the 1, and the number is refused.
    while (i < t.size() && (std::isdigit(static_cast<unsigned char>(t[i])) || t[i] == '.' ||
                            t[i] == 'e' || t[i] == 'E' || t[i] == '+' || t[i] == '-')) {
      ++i;
    }
    if (i == start) return std::nullopt;
    const std::string text(t.substr(start, i - start));
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // The finite test refuses numbers too large for a double, such as 1e999, which would ruin the
    // axes.
    if (end != text.c_str() + text.size() || !std::isfinite(v)) return std::nullopt;
    return v;
  }
  std::optional<std::string> string() {
    if (!take('"')) return std::nullopt;
    std::string out;
    while (i < t.size() && t[i] != '"') {
      if (t[i] != '\\') {
        out += t[i++];
        continue;
      }
      // A backslash as the last character has nothing to escape.
      if (++i >= t.size()) return std::nullopt;
      const char e = t[i++];
      if (e == 'u') {
        if (i + 4 > t.size()) return std::nullopt;
        // Checked digit by digit because stoul would accept a sign or blanks, and would throw when
        // no digit is found.
        for (std::size_t k = i; k < i + 4; ++k) {
          if (!std::isxdigit(static_cast<unsigned char>(t[k]))) return std::nullopt;
        }
        const unsigned cp =
            static_cast<unsigned>(std::stoul(std::string(t.substr(i, 4)), nullptr, 16));
        i += 4;
        // Only what the program writes: the basic plane, outside the surrogates.
        if (cp >= 0xD800 && cp <= 0xDFFF) return std::nullopt;
        if (cp < 0x80) {
          out += static_cast<char>(cp);
        } else if (cp < 0x800) {
          out += static_cast<char>(0xC0 | (cp >> 6));
          out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
          out += static_cast<char>(0xE0 | (cp >> 12));
          out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
          out += static_cast<char>(0x80 | (cp & 0x3F));
        }
      } else {
        // The two strings run in parallel: the escape letter's place in from is the place of its
        // character in to. For example n is at index 5, where to has the line feed. Keep them in
        // the same order.
        const char* from = "\"\\/bfnrt";
        const char* to = "\"\\/\b\f\n\r\t";
        const char* at = std::strchr(from, e);
        // strchr also finds the terminating zero of from, so a zero byte after the backslash has
        // to be refused by itself.
        if (!at || e == '\0') return std::nullopt;
        out += to[at - from];
      }
    }
    // The text ended before the closing quote.
    if (i >= t.size()) return std::nullopt;
    ++i;
    return out;
  }
  // Lets callers refuse a value with anything but blanks after it.
  bool end() {
    blanks();
    return i == t.size();
  }
};

// ---- HTML pieces ----

std::string fixed(double v, int decimals = 0) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  // A small negative such as -0.4 rounds to "-0" without decimals; the reader should see 0.
  return std::string(text) == "-0" ? "0" : text;
}

// Cuts by position: "2026-12-25T09:14:02Z" becomes "2026-12-25 09:14 UTC". A text under 16
// characters is returned unchanged.
std::string short_time(const std::string& iso) {
  return iso.size() >= 16 ? iso.substr(0, 10) + " " + iso.substr(11, 5) + " UTC" : iso;
}

// A value as a technician reads it: a table of numbers as a row of them, a list of labelled
// changes one to a line, a text as itself, anything else as its JSON.
std::string value_html(const ResultRow& r) {
  if (r.json == "null") return "<span class=\"none\">none</span>";
  if (r.json == "true") return "yes";
  if (r.json == "false") return "no";
  // Tried before the other lists. An empty list of any kind passes as numbers, so "[]" ends here
  // as "none" and does not reach the branches below.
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
      // Negative values bring their own sign from the formatting; a gain needs its plus added.
      if (c.value > 0) out += '+';
      out += fixed(c.value) + " dB";
    }
    return out;
  }
  if (!r.json.empty() && r.json.front() == '[') {
    // A list of texts (buttons, range ends).
    JsonReader in{r.json};
    std::string out;
    if (in.take('[')) {
      bool ok = true;
      if (!in.take(']')) {
        do {
          const auto s = in.string();
          if (!s) {
            // One element that is not a text spoils the whole list. It then falls through to the
            // last line, so that no half list is shown.
            ok = false;
            break;
          }
          if (!out.empty()) out += ", ";
          out += html_escaped(*s);
        } while (in.take(','));
        ok = ok && in.take(']') && in.end();
      }
      if (ok) return out.empty() ? "<span class=\"none\">none</span>" : out;
    }
  }
  // plain is empty for an empty text, for instance; its JSON, a pair of quotes, is shown so that
  // the cell is not blank.
  return html_escaped(r.plain.empty() ? r.json : r.plain);
}

// Turns a stored name into a row heading: "point_readings" reads "point readings".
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
    // A completed run replaces whatever was found; any other replaces just another that is not
    // completed. With completed then failed the first stays, with failed then interrupted the
    // second is taken. The result points into the earlier job, which must outlive it.
    if (p.outcome == "completed" || !found || found->outcome != "completed") found = &p;
  }
  return found;
}

// ---- Pictures ----

constexpr const char* kToday = "#1f4e9a";
// The table the same job started from, not an earlier job's; that one has the grey below.
constexpr const char* kBefore = "#b5651d";
// The caption in service_report calls these colours blue and grey in words, so change them
// together.
constexpr const char* kEarlier = "#9a9a9a";

// The view box equals the size, so drawing coordinates are pixels while the style sheet can still
// shrink the picture to the page. The caller adds the closing tag.
std::string svg_open(int width, int height, const std::string& title) {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) +
         "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " + std::to_string(width) +
         " " + std::to_string(height) + "\" role=\"img\"><title>" + html_escaped(title) +
         "</title>";
}

std::string svg_text(double x, double y, const std::string& text, const char* anchor = "start",
                     const char* extra = "") {
  // The text is escaped, but anchor and extra go into the tag as they are. extra must begin with a
  // blank.
  return "<text x=\"" + fixed(x, 1) + "\" y=\"" + fixed(y, 1) + "\" text-anchor=\"" + anchor +
         "\"" + extra + ">" + html_escaped(text) + "</text>";
}

// style is a run of finished attributes and is not escaped.
std::string svg_line(double x1, double y1, double x2, double y2, const char* style) {
  return "<line x1=\"" + fixed(x1, 1) + "\" y1=\"" + fixed(y1, 1) + "\" x2=\"" + fixed(x2, 1) +
         "\" y2=\"" + fixed(y2, 1) + "\" " + style + "/>";
}

// The calibration points' levels, and the level reading each stands at by a table: entry 0 is
// the S1 reading less 1, entries 1 to 7 the steps from the point before.
constexpr double kPointDbm[8] = {-113, -103, -93, -83, -73, -63, -43, -23};

// Adds the table up into the eight points' readings. A table starting 4, 20, 20 gives 5, 25, 45.
// Ten entries are required, though the last two take no part in the curve. A missing result or
// another shape gives nullopt, and that line is left out.
std::optional<std::vector<double>> curve_readings(const ProcedureRow& p, std::string_view name) {
  const ResultRow* r = p.find(name);
  if (!r) return std::nullopt;
  auto table = json_numbers(r->json);
  if (!table || table->size() != 10) return std::nullopt;
  std::vector<double> readings;
  double reading = (*table)[0] + 1;
  for (int k = 0; k < 8; ++k) {
    if (k > 0) reading += (*table)[static_cast<std::size_t>(k)];
    readings.push_back(reading);
  }
  return readings;
}

// Draws whichever of the two tables and the measured points can be read, and returns an empty text
// when none can. The axes are fitted to everything drawn, so the ranges are gathered before the
// first line goes out.
std::string s_meter_curve(const ProcedureRow& p) {
  const auto before = curve_readings(p, "table_before");
  const auto after = curve_readings(p, "table_after");
  std::optional<std::vector<double>> points;
  if (const ResultRow* r = p.find("point_readings")) points = json_numbers(r->json);
  // The drawing below indexes exactly eight points.
  if (points && points->size() != 8) points.reset();
  if (!before && !after && !points) return {};

  // Start the wrong way round so that the first reading sets both. At least one set is present
  // here, so they do get real values.
  double lo = 1e9, hi = -1e9;
  const std::optional<std::vector<double>>* sets[] = {&before, &after, &points};
  for (const auto* set : sets) {
    if (!*set) continue;
    for (const double v : **set) {
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  }
  const Axis x = nice_axis(-113, -23, 10);
  // Zero is kept on the axis even when all the readings lie above it.
  const Axis y = nice_axis(std::min(lo, 0.0), hi, 8);
  constexpr int kW = 600, kH = 300, kLeft = 50, kRight = 580, kTop = 20, kBottom = 250;
  std::string svg = svg_open(kW, kH, "S-meter conversion: level reading against dBm");
  for (const double t : x.ticks) {
    const double px = to_pixels(t, x, kLeft, kRight);
    svg += svg_line(px, kTop, px, kBottom, "class=\"grid\"");
    svg += svg_text(px, kBottom + 16, fixed(t), "middle");
  }
  for (const double t : y.ticks) {
    // Bottom comes before top, because y grows downwards in SVG and a higher reading must stand
    // higher.
    const double py = to_pixels(t, y, kBottom, kTop);
    svg += svg_line(kLeft, py, kRight, py, "class=\"grid\"");
    svg += svg_text(kLeft - 6, py + 4, fixed(t), "end");
  }
  svg += svg_text((kLeft + kRight) / 2.0, kBottom + 34, "signal level (dBm)", "middle");
  // The rotation centre repeats the text's own position: x is 14 and y is (20 + 250) / 2 = 135. If
  // the chart's top or bottom moves, the 135 has to follow.
  svg += svg_text(14, (kTop + kBottom) / 2.0, "level reading", "middle",
                  " transform=\"rotate(-90 14 135)\"");
  const auto polyline = [&](const std::vector<double>& readings, const char* colour,
                            const char* dash) {
    std::string pts;
    for (int k = 0; k < 8; ++k) {
      pts += fixed(to_pixels(kPointDbm[k], x, kLeft, kRight), 1) + "," +
             fixed(to_pixels(readings[static_cast<std::size_t>(k)], y, kBottom, kTop), 1) + " ";
    }
    return std::string("<polyline fill=\"none\" stroke=\"") + colour + "\" stroke-width=\"2\"" +
           dash + " points=\"" + pts + "\"/>";
  };
  int legend = 0;
  const auto key = [&](const char* colour, const std::string& text) {
    // Each key takes the next row, at y 28, 44 and 60. Rows are counted as they are used, so a
    // missing curve leaves no gap in the legend.
    const double ly = kTop + 8 + 16 * legend++;
    svg += svg_line(kLeft + 12, ly, kLeft + 36, ly,
                    (std::string("stroke=\"") + colour + "\" stroke-width=\"2\"").c_str());
    svg += svg_text(kLeft + 42, ly + 4, text);
  };
  if (before) {
    svg += polyline(*before, kBefore, " stroke-dasharray=\"6 4\"");
    key(kBefore, "before: the table as loaded from the receiver");
  }
  if (after) {
    svg += polyline(*after, kToday, "");
    key(kToday, "after: the table as calibrated");
  }
  if (points) {
    // Drawn after the curves, so that the white circles lie on top of them.
    for (int k = 0; k < 8; ++k) {
      svg += "<circle cx=\"" + fixed(to_pixels(kPointDbm[k], x, kLeft, kRight), 1) + "\" cy=\"" +
             fixed(to_pixels((*points)[static_cast<std::size_t>(k)], y, kBottom, kTop), 1) +
             "\" r=\"4\" fill=\"white\" stroke=\"black\" stroke-width=\"1.5\"/>";
    }
    const double ly = kTop + 8 + 16 * legend++;
    svg += "<circle cx=\"" + fixed(kLeft + 24, 1) + "\" cy=\"" + fixed(ly, 1) +
           "\" r=\"4\" fill=\"white\" stroke=\"black\" stroke-width=\"1.5\"/>";
    svg += svg_text(kLeft + 42, ly + 4, "the eight points as measured");
  }
  return svg + "</svg>";
}

// Horizontal bars from zero, one per labelled change; the earlier job's beside each where it has
// the same label.
std::string level_bars(const std::vector<LabelledValue>& today,
                       const std::optional<std::vector<LabelledValue>>& earlier,
                       const std::string& title) {
  // An empty text means no picture; service_report then leaves out the caption too.
  if (today.empty()) return {};
  // Starting from zero keeps the base line of the bars within the range, even if all the changes
  // have the same sign.
  double lo = 0, hi = 0;
  // The earlier job's values widen the axis too, so its grey bars fit. A null pointer stands for
  // no earlier list.
  for (const auto* set : {&today, earlier ? &*earlier : nullptr}) {
    if (!set) continue;
    for (const auto& v : *set) {
      lo = std::min(lo, v.value);
      hi = std::max(hi, v.value);
    }
  }
  const Axis x = nice_axis(lo, hi, 8);
  constexpr int kW = 600, kLeft = 210, kRight = 580, kTop = 10, kRow = 30;
  // The height grows with the list: three changes give a bottom of 100 and a picture 140 high.
  const int bottom = kTop + kRow * static_cast<int>(today.size());
  std::string svg = svg_open(kW, bottom + 40, title);
  for (const double t : x.ticks) {
    const double px = to_pixels(t, x, kLeft, kRight);
    svg += svg_line(px, kTop, px, bottom, t == 0 ? "class=\"zero\"" : "class=\"grid\"");
    svg += svg_text(px, bottom + 16, fixed(t), "middle");
  }
  svg += svg_text((kLeft + kRight) / 2.0, bottom + 34, "level change (dB)", "middle");
  const double zero = to_pixels(0, x, kLeft, kRight);
  const auto bar = [&](double value, double top, double height, const char* colour) {
    const double end = to_pixels(value, x, kLeft, kRight);
    // A negative change runs left from zero, so the left edge is the smaller of the two ends. At
    // least one pixel of width keeps a change of 0 dB visible.
    return "<rect x=\"" + fixed(std::min(zero, end), 1) + "\" y=\"" + fixed(top, 1) +
           "\" width=\"" + fixed(std::max(std::abs(end - zero), 1.0), 1) + "\" height=\"" +
           fixed(height, 1) + "\" fill=\"" + colour + "\"/>";
  };
  for (std::size_t i = 0; i < today.size(); ++i) {
    const double top = kTop + kRow * static_cast<double>(i);
    svg += svg_text(kLeft - 8, top + 17, today[i].label, "end");
    const LabelledValue* before = nullptr;
    if (earlier) {
      for (const auto& e : *earlier) {
        // There is no break, so of several entries with the same label the last one counts.
        if (e.label == today[i].label) before = &e;
      }
    }
    // With a partner the blue bar covers 4 to 16 of the 30 pixel row and the grey one 17 to 25.
    // Alone it is 20 high.
    svg += bar(today[i].value, top + 4, before ? 12 : 20, kToday);
    // The figure inside a long bar, at its far end; beyond the end of a short one.
    const double end = to_pixels(today[i].value, x, kLeft, kRight);
    const bool inside = std::abs(end - zero) > 50;
    // True when the figure stands left of the bar's end. A long positive bar has it there, inside,
    // and a short positive one has it to the right, outside. For negative bars both are mirrored.
    const bool left = (today[i].value < 0) != inside;
    std::string figure = fixed(today[i].value) + " dB";
    if (today[i].value > 0) figure.insert(0, 1, '+');
    svg += svg_text(left ? end - 4 : end + 4, top + 14, figure, left ? "end" : "start",
                    inside ? " class=\"figure inside\"" : " class=\"figure\"");
    if (before) svg += bar(before->value, top + 17, 8, kEarlier);
  }
  return svg + "</svg>";
}

std::string picture_of(const ProcedureRow& p, const ProcedureRow* earlier) {
  if (p.find("table_after") || p.find("table_before") || p.find("point_readings")) {
    // Tables alone are drawn as a curve just for this title, while measured points are enough for
    // any. Otherwise the search goes on to the bar charts.
    if (p.title == "CALIBRATE S-METER" || p.find("point_readings")) return s_meter_curve(p);
  }
  // The first of the two that reads as labelled changes makes the picture, so steps win over
  // filters.
  for (const char* name : {"steps", "filters"}) {
    const ResultRow* r = p.find(name);
    if (!r) continue;
    const auto today = json_labelled_db(r->json);
    if (!today) continue;
    std::optional<std::vector<LabelledValue>> before;
    if (earlier) {
      // An earlier value that cannot be read counts as none, and today's bars are drawn without
      // partners.
      if (const ResultRow* e = earlier->find(name)) before = json_labelled_db(e->json);
    }
    return level_bars(*today, before,
                      std::string(name) == "steps" ? "Attenuator and pre-amplifier steps"
                                                   : "RF filter level changes");
  }
  return {};
}

// Embedded in the page, so that the report stays one file. service_report uses the outcome words
// themselves as class names, and the pictures use grid, zero, figure and inside; a renamed class
// must be renamed there too.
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

// All or nothing: "[1, 2]" gives two numbers and "[]" an empty list, while "[1,]", a list with a
// text in it, or anything after the bracket gives nullopt. value_html relies on that to choose how
// a value is shown.
std::optional<std::vector<double>> json_numbers(std::string_view json) {
  JsonReader in{json};
  std::vector<double> out;
  if (!in.take('[')) return std::nullopt;
  if (in.take(']')) return in.end() ? std::optional(out) : std::nullopt;
  do {
    const auto v = in.number();
    if (!v) return std::nullopt;
    out.push_back(*v);
  } while (in.take(','));
  if (!in.take(']') || !in.end()) return std::nullopt;
  return out;
}

std::optional<std::vector<LabelledValue>> json_labelled_db(std::string_view json) {
  JsonReader in{json};
  std::vector<LabelledValue> out;
  if (!in.take('[')) return std::nullopt;
  if (in.take(']')) return in.end() ? std::optional(out) : std::nullopt;
  do {
    if (!in.take('{')) return std::nullopt;
    // Declared inside the loop, so that an object lacking a key cannot inherit it from the one
    // before.
    std::optional<std::string> label;
    std::optional<double> db;
    do {
      const auto key = in.string();
      if (!key || !in.take(':')) return std::nullopt;
      if (*key == "label") {
        label = in.string();
        if (!label) return std::nullopt;
      } else if (*key == "db") {
        db = in.number();
        if (!db) return std::nullopt;
      } else {
        // An unknown key refuses the whole value. It is then shown as JSON, and no field is
        // dropped unnoticed.
        return std::nullopt;
      }
    } while (in.take(','));
    // The keys may come in either order, but both must be there.
    if (!in.take('}') || !label || !db) return std::nullopt;
    out.push_back({*label, *db});
  } while (in.take(','));
  if (!in.take(']') || !in.end()) return std::nullopt;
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

// earlier may be null. Both jobs need their procedures loaded, since the tables and pictures are
// made from them.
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
  // The name is escaped here but the value is taken as finished HTML, so each caller escapes its
  // own text.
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
                             html_escaped(earlier->operator_name) + ")");
  }
  h += "</table>\n";

  if (job.procedures.empty()) h += "<p>No procedure was run in this job.</p>\n";
  int n = 0;
  for (const ProcedureRow& p : job.procedures) {
    // Null without an earlier job or a procedure of this title. When it is set, earlier is set
    // too, which the column heading and the caption below rely on.
    const ProcedureRow* before = earlier_procedure(earlier, p.title);
    // The outcome serves both as the shown word and as the class that colours it. The end is cut
    // to hours and minutes, as the start already gives the date.
    h += "<div class=\"procedure\">\n<h2>" + std::to_string(++n) + ". " + html_escaped(p.title) +
         "</h2>\n<p><span class=\"" + html_escaped(p.outcome) + "\">" + html_escaped(p.outcome) +
         "</span>, " + html_escaped(short_time(p.started)) + " to " +
         html_escaped(p.ended.size() >= 16 ? p.ended.substr(11, 5) : p.ended) + "</p>\n";
    if (!p.results.empty()) {
      h += "<table>\n<tr><th>Result</th><th>Today</th>";
      if (before) h += "<th>Job " + std::to_string(earlier->id) + "</th>";
      h += "</tr>\n";
      // The rows follow today's results. One that only the earlier job has is not listed; one that
      // it lacks gets a dash in its column.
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
    // Only the bar charts draw the earlier job. The S-meter curve compares tables of the same job
    // and has its own legend, so it gets no caption.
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
