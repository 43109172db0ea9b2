// Pure rules of the console: plain numbers, formatted fields and the typed-line parsers.
#include "shell/text_format.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace qm::shell {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

std::string_view trim_blanks(std::string_view s) {
  const auto first = s.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(' ');
  return s.substr(first, last - first + 1);
}

// One number at the start of s: how many characters it takes (0 when there is none) and its
// value. Values too large for a double come back as infinity.
struct Scanned {
  std::size_t length = 0;
  double value = 0.0;
};

Scanned scan_number(std::string_view s) {
  if (s.size() >= 2 && s[0] == '&' && (s[1] == 'H' || s[1] == 'h' || s[1] == 'O' || s[1] == 'o')) {
    const int base = (s[1] == 'H' || s[1] == 'h') ? 16 : 8;
    std::size_t i = 2;
    double v = 0.0;
    while (i < s.size() && digit_value(s[i]) < base) {
      v = v * base + digit_value(s[i]);
      ++i;
    }
    if (i == 2) return {};
    return {i, v};
  }

  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return {};
  std::size_t end = i;
  // The exponent letter may be E or D (double precision); it only counts with digits behind it.
  if (i < s.size() && (s[i] == 'E' || s[i] == 'e' || s[i] == 'D' || s[i] == 'd')) {
    std::size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    const std::size_t exp_start = j;
    while (j < s.size() && is_digit(s[j])) ++j;
    if (j > exp_start) end = j;
  }

  std::string text(s.substr(0, end));
  for (char& c : text) {
    if (c == 'D' || c == 'd') c = 'E';
  }
  const char* first = text.data();
  if (*first == '+') ++first;
  double v = 0.0;
  const auto [ptr, ec] = std::from_chars(first, text.data() + text.size(), v);
  (void)ptr;
  if (ec == std::errc::result_out_of_range) {
    // Only huge magnitudes matter (tiny ones read as 0 anyway).
    const auto e = text.find_first_of("Ee");
    const bool negative_exponent =
        e != std::string::npos && e + 1 < text.size() && text[e + 1] == '-';
    v = negative_exponent ? 0.0 : std::numeric_limits<double>::infinity();
    if (text[0] == '-') v = -v;
  }
  return {end, v};
}

}  // namespace

std::string plain_number(int value) {
  std::string s = value < 0 ? "-" : " ";
  const long long magnitude = value < 0 ? -static_cast<long long>(value) : value;
  s += std::to_string(magnitude);
  s += ' ';
  return s;
}

std::string format_field(std::string_view tmpl, double value) {
  // The field: an optional leading "+", the run of "#", an optional trailing "+". Text before
  // and after it is printed unchanged.
  const auto hash = tmpl.find('#');
  if (hash == std::string_view::npos) return std::string(tmpl);
  std::size_t begin = hash;
  const bool lead_sign = begin > 0 && tmpl[begin - 1] == '+';
  if (lead_sign) --begin;
  std::size_t end = hash;
  while (end < tmpl.size() && tmpl[end] == '#') ++end;
  const int places = static_cast<int>(end - hash);
  const bool trail_sign = !lead_sign && end < tmpl.size() && tmpl[end] == '+';
  const std::size_t rest = trail_sign ? end + 1 : end;

  std::string digits;
  bool negative = false;
  if (std::isnan(value)) {
    digits = "NaN";
  } else {
    const double r = std::round(value);  // a half away from zero
    negative = r < 0;
    if (std::isinf(r)) {
      digits = "Inf";
    } else {
      char buf[400];
      std::snprintf(buf, sizeof buf, "%.0f", std::fabs(r));
      digits = buf;
    }
  }
  const char sign = negative ? '-' : '+';

  std::string body;
  int width = places;
  if (lead_sign) {
    body = sign + digits;
    width = places + 1;
  } else if (trail_sign) {
    body = digits;
  } else {
    body = negative ? "-" + digits : digits;
  }

  std::string out(tmpl.substr(0, begin));
  if (static_cast<int>(body.size()) > width) {
    out += '%';
  } else {
    out.append(static_cast<std::size_t>(width) - body.size(), ' ');
  }
  out += body;
  if (trail_sign) out += sign;
  out += tmpl.substr(rest);
  return out;
}

double round_half_even(double v) {
  if (!std::isfinite(v)) return v;
  const double down = std::floor(v);
  const double diff = v - down;
  if (diff > 0.5) return down + 1.0;
  if (diff < 0.5) return down;
  return std::fmod(down, 2.0) == 0.0 ? down : down + 1.0;
}

double leading_number(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return 0.0;
  return scan_number(text.substr(first)).value;
}

NumericLine parse_numeric_line(std::string_view line) {
  const std::string_view s = trim_blanks(line);
  if (s.empty()) return {};
  const Scanned n = scan_number(s);
  if (n.length == 0 || n.length != s.size()) return {NumericStatus::kRedo, 0};
  const double r = round_half_even(n.value);
  if (!(r >= -32768.0 && r <= 32767.0)) return {NumericStatus::kOverflow, 0};
  return {NumericStatus::kOk, static_cast<std::int16_t>(r)};
}

std::optional<std::string> parse_text_line(std::string_view line) {
  const std::string_view s = trim_blanks(line);
  if (!s.empty() && s[0] == '"') {
    const auto close = s.find('"', 1);
    if (close == std::string_view::npos) return std::string(s.substr(1));
    // Behind the closing quote only a comma (a second value) makes the line invalid.
    if (s.find(',', close + 1) != std::string_view::npos) return std::nullopt;
    return std::string(s.substr(1, close - 1));
  }
  if (s.find(',') != std::string_view::npos) return std::nullopt;
  return std::string(s);
}

}  // namespace qm::shell
