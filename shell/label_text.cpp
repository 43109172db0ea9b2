// Outside text for the service record: checked where it is typed, cleaned where it is answered.
#include "shell/label_text.h"

#include "shell/utf8.h"

namespace qm::shell {

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kControlPictures = 0x2400;  // U+2400 is NUL's picture, U+241F US's
constexpr char32_t kDeletePicture = 0x2421;

}  // namespace

bool is_control(char32_t ch) {
  return ch < 0x20 || (ch >= 0x7F && ch <= 0x9F);
}

bool is_bidi_control(char32_t ch) {
  return ch == 0x061C || ch == 0x200E || ch == 0x200F || (ch >= 0x202A && ch <= 0x202E) ||
         (ch >= 0x2066 && ch <= 0x2069);
}

TextFault text_fault(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const std::optional<char32_t> ch = next_utf8(text, pos);
    if (!ch) return TextFault::kNotUtf8;
    if (is_control(*ch)) return TextFault::kControl;
    if (is_bidi_control(*ch)) return TextFault::kBidiControl;
  }
  return TextFault::kNone;
}

std::string record_text(std::string_view outside) {
  std::string out;
  out.reserve(outside.size());
  for (std::size_t pos = 0; pos < outside.size();) {
    const std::optional<char32_t> ch = next_utf8(outside, pos);
    if (!ch || is_bidi_control(*ch) || (*ch >= 0x80 && is_control(*ch))) {
      append_utf8(out, kReplacement);
    } else if (*ch < 0x20) {
      append_utf8(out, kControlPictures + *ch);
    } else if (*ch == 0x7F) {
      append_utf8(out, kDeletePicture);
    } else {
      append_utf8(out, *ch);
    }
  }
  return out;
}

std::string unit_spelling(std::string_view typed) {
  std::string unit;
  for (const char ch : typed) {
    if (ch == ' ') {
      if (!unit.empty() && unit.back() != ' ') unit += ' ';
    } else {
      unit += ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch;
    }
  }
  if (!unit.empty() && unit.back() == ' ') unit.pop_back();
  return unit;
}

}  // namespace qm::shell
