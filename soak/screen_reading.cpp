// How the soak reads the program's screen: the items a menu offers, the values the calibration
// value editor shows, and the screen as text for a report.
#include <charconv>
#include <cstdio>

#include "soak/soak.h"

namespace qm::soak {

namespace {

std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

}  // namespace

std::vector<int> menu_items(const shell::Screen& screen) {
  std::vector<int> items;
  for (int r = 1; r <= shell::Screen::kRows; ++r) {
    const std::string row = screen.row_text(r);
    std::size_t i = row.find_first_not_of(" *");
    if (i == std::string::npos) continue;
    int value = 0;
    const auto [end, ec] = std::from_chars(row.data() + i, row.data() + row.size(), value);
    if (ec != std::errc() || end == row.data() + i || end - (row.data() + i) > 2) continue;
    if (end < row.data() + row.size() && *end == ')') items.push_back(value);
  }
  return items;
}

std::optional<std::array<int, 10>> editor_values(const shell::Screen& screen) {
  constexpr std::size_t kLabelWidth = 36;
  if (screen.row_text(5).find("Cal value for S1 point") == std::string::npos ||
      screen.row_text(14).find("Filter cal 6dB ref") == std::string::npos) {
    return std::nullopt;
  }
  constexpr std::size_t kFieldWidth = 3;  // "###"
  std::array<int, 10> values{};
  for (int k = 0; k < 10; ++k) {
    // The row is not cleared before it is drawn, so text of an earlier screen may follow the
    // field; a value too wide for it stands as "%" and all its digits.
    const std::string rest = screen.row_text(5 + k).substr(kLabelWidth);
    const bool wide = rest[0] == '%';
    const std::string field = wide ? rest.substr(1) : rest.substr(0, kFieldWidth);
    const std::size_t start = field.find_first_not_of(' ');
    if (start == std::string::npos) return std::nullopt;
    const char* end = field.data() + field.size();
    const auto [stop, ec] =
        std::from_chars(field.data() + start, end, values[static_cast<std::size_t>(k)]);
    if (ec != std::errc() || (!wide && stop != end) || (wide && stop == field.data() + start)) {
      return std::nullopt;
    }
  }
  return values;
}

std::string screen_text(const shell::Screen& screen) {
  std::string out;
  for (int r = 1; r <= shell::Screen::kRows; ++r) {
    char number[8];
    std::snprintf(number, sizeof number, "%2d|", r);
    out += number;
    std::string row = trimmed(screen.row_text(r));
    for (char& c : row) {
      const auto b = static_cast<unsigned char>(c);
      if (b < 0x20 || b >= 0x7F) c = '?';
    }
    out += row + "\n";
  }
  return out;
}

}  // namespace qm::soak
