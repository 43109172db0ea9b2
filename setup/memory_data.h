// Setup room: the memory data of the preset and test, constant, read item after item.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace qm::setup {

// One item of the memory data: a text (a command string, a repeat prefix or the end marker) or a
// whole number (a count, or an expected byte).
struct MemoryItem {
  constexpr MemoryItem(const char* t) : text(t) {}
  constexpr MemoryItem(std::string_view t) : text(t) {}
  constexpr MemoryItem(int n) : number(n), is_number(true) {}

  std::string_view text;
  int number = 0;
  bool is_number = false;
};

inline constexpr std::string_view kEndMarker = "end";

// The two entry points. The preset list: the base section (RTC/RAM and EEPROM) and its end
// marker, then the additional section (pages 3 and 4) and its end marker. The check list: the
// RTC/RAM block (its count, its command string, its expected values), then the EEPROM and the
// additional EEPROM sections (each the number of its blocks, then the blocks).
std::span<const MemoryItem> preset_list();
std::span<const MemoryItem> check_list();

// Takes the items of one entry point in order. Past the last item it gives the end marker and
// 0, so a reader can never run off the data.
class MemoryDataReader {
 public:
  explicit MemoryDataReader(std::span<const MemoryItem> items) : items_(items) {}

  std::string_view text() { return next_ < items_.size() ? items_[next_++].text : kEndMarker; }
  int number() { return next_ < items_.size() ? items_[next_++].number : 0; }

 private:
  std::span<const MemoryItem> items_;
  std::size_t next_ = 0;
};

}  // namespace qm::setup
