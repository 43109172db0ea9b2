// Records room: the report's pictures, written as SVG: the S-meter's conversion curve and the bars
// of level changes, each on the scale and axes of chart_scale.
#include "records/report_svg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "records/chart_scale.h"

namespace qm::records {

std::string fixed(double v, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return std::string(text) == "-0" ? "0" : text;
}

namespace {

constexpr const char* kToday = "#1f4e9a";
constexpr const char* kBefore = "#b5651d";
constexpr const char* kEarlier = "#9a9a9a";

std::string svg_open(int width, int height, const std::string& title) {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) +
         "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " + std::to_string(width) +
         " " + std::to_string(height) + "\" role=\"img\"><title>" + html_escaped(title) +
         "</title>";
}

std::string svg_text(double x, double y, const std::string& text, const char* anchor = "start",
                     const char* extra = "") {
  return "<text x=\"" + fixed(x, 1) + "\" y=\"" + fixed(y, 1) + "\" text-anchor=\"" + anchor +
         "\"" + extra + ">" + html_escaped(text) + "</text>";
}

std::string svg_line(double x1, double y1, double x2, double y2, const char* style) {
  return "<line x1=\"" + fixed(x1, 1) + "\" y1=\"" + fixed(y1, 1) + "\" x2=\"" + fixed(x2, 1) +
         "\" y2=\"" + fixed(y2, 1) + "\" " + style + "/>";
}

// The calibration points' levels, and the level reading each stands at by a table: entry 0 is
// the S1 reading less 1, entries 1 to 7 the steps from the point before.
constexpr double kPointDbm[8] = {-113, -103, -93, -83, -73, -63, -43, -23};

}  // namespace

std::optional<std::vector<double>> curve_readings(const std::vector<double>& table) {
  if (table.size() != 10) return std::nullopt;
  std::vector<double> readings;
  double reading = table[0] + 1;
  for (std::size_t k = 0; k < 8; ++k) {
    if (k > 0) reading += table[k];
    readings.push_back(reading);
  }
  return readings;
}

std::string s_meter_curve(const std::optional<std::vector<double>>& before,
                          const std::optional<std::vector<double>>& after,
                          std::optional<std::vector<double>> points,
                          const std::optional<std::vector<double>>& earlier,
                          const std::string& earlier_label) {
  if (points && points->size() != 8) points.reset();
  if (!before && !after && !points) return {};

  double lo = 1e9, hi = -1e9;
  const std::optional<std::vector<double>>* sets[] = {&before, &after, &points, &earlier};
  for (const auto* set : sets) {
    if (!*set) continue;
    for (const double v : **set) {
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  }
  const Axis x = nice_axis(-113, -23, 10);
  const Axis y = nice_axis(std::min(lo, 0.0), hi, 8);
  constexpr int kW = 600, kH = 300, kLeft = 50, kRight = 580, kTop = 20, kBottom = 250;
  std::string svg = svg_open(kW, kH, "S-meter conversion: level reading against dBm");
  for (const double t : x.ticks) {
    const double px = to_pixels(t, x, kLeft, kRight);
    svg += svg_line(px, kTop, px, kBottom, "class=\"grid\"");
    svg += svg_text(px, kBottom + 16, fixed(t), "middle");
  }
  for (const double t : y.ticks) {
    const double py = to_pixels(t, y, kBottom, kTop);
    svg += svg_line(kLeft, py, kRight, py, "class=\"grid\"");
    svg += svg_text(kLeft - 6, py + 4, fixed(t), "end");
  }
  svg += svg_text((kLeft + kRight) / 2.0, kBottom + 34, "signal level (dBm)", "middle");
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
    const double ly = kTop + 8 + 16 * legend++;
    svg += svg_line(kLeft + 12, ly, kLeft + 36, ly,
                    (std::string("stroke=\"") + colour + "\" stroke-width=\"2\"").c_str());
    svg += svg_text(kLeft + 42, ly + 4, text);
  };
  if (earlier) {
    svg += polyline(*earlier, kEarlier, "");
    key(kEarlier, earlier_label);
  }
  if (before) {
    svg += polyline(*before, kBefore, " stroke-dasharray=\"6 4\"");
    key(kBefore, "before: the table as loaded from the receiver");
  }
  if (after) {
    svg += polyline(*after, kToday, "");
    key(kToday, "after: the table as calibrated");
  }
  if (points) {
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
  if (today.empty()) return {};
  double lo = 0, hi = 0;
  for (const auto* set : {&today, earlier ? &*earlier : nullptr}) {
    if (!set) continue;
    for (const auto& v : *set) {
      lo = std::min(lo, v.value);
      hi = std::max(hi, v.value);
    }
  }
  const Axis x = nice_axis(lo, hi, 8);
  constexpr int kW = 600, kLeft = 210, kRight = 580, kTop = 10, kRow = 30;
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
        if (e.label == today[i].label) before = &e;
      }
    }
    svg += bar(today[i].value, top + 4, before ? 12 : 20, kToday);
    // The figure inside a long bar, at its far end; beyond the end of a short one.
    const double end = to_pixels(today[i].value, x, kLeft, kRight);
    const bool inside = std::abs(end - zero) > 50;
    const bool left = (today[i].value < 0) != inside;
    std::string figure = fixed(today[i].value) + " dB";
    if (today[i].value > 0) figure.insert(0, 1, '+');
    svg += svg_text(left ? end - 4 : end + 4, top + 14, figure, left ? "end" : "start",
                    inside ? " class=\"figure inside\"" : " class=\"figure\"");
    if (before) svg += bar(before->value, top + 17, 8, kEarlier);
  }
  return svg + "</svg>";
}

}  // namespace qm::records
