// The opcode bytes that command strings turn into, to hold against what the receiver took.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "link/command_string.h"

namespace qm::testing {

// The strings' bytes one after the other (no "loop" strings; a pass ends at an empty word).
inline std::vector<std::uint8_t> command_bytes(std::initializer_list<std::string_view> strings) {
  std::vector<std::uint8_t> out;
  for (std::string_view s : strings) {
    while (!s.empty()) {
      const std::size_t dot = s.find('.');
      const std::string_view word = s.substr(0, dot);
      if (word.empty()) break;
      const link::WordBytes wb = link::encode_word(word);
      out.insert(out.end(), wb.bytes.begin(), wb.bytes.begin() + wb.count);
      s = dot == std::string_view::npos ? std::string_view{} : s.substr(dot + 1);
    }
  }
  return out;
}

}  // namespace qm::testing
