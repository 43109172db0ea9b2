// Setup room: the memory data. What the preset writes into the receiver's RTC/RAM (page 1), its
// EEPROM (page 2) and its additional EEPROM (pages 3 and 4), and the samples the test reads back.
#include "setup/memory_data.h"

#include <array>

namespace qm::setup {

namespace {

// Sixteen write words of ascending values, 16k to 16k + 15 in lower-case hexadecimal without
// leading zeros: "w0.w1. ... .wf" for k = 0, "w10.w11. ... .w1f" for k = 1.
struct CountingItem {
  std::array<char, 64> chars{};
  std::size_t size = 0;
  constexpr std::string_view text() const { return {chars.data(), size}; }
};

constexpr CountingItem counting_item(int k) {
  constexpr std::string_view kHex = "0123456789abcdef";
  CountingItem item;
  auto put = [&item](char c) { item.chars[item.size++] = c; };
  for (int j = 0; j < 16; ++j) {
    const int value = 16 * k + j;
    if (j > 0) put('.');
    put('w');
    if (value >= 16) put(kHex[value / 16]);
    put(kHex[value % 16]);
  }
  return item;
}

constexpr std::array<CountingItem, 15> kCounting = [] {
  std::array<CountingItem, 15> items{};
  for (int k = 0; k < 15; ++k) items[k] = counting_item(k);
  return items;
}();

constexpr MemoryItem kPresetList[] = {
    // Base section. Lock-out level 3; page 1: 0x000 := 04, 0x008-0x00C := 00 (the clock
    // registers 0x001-0x007 are left as they are).
    "l3.p1.a0.w4.a8.w0.w0.w0.w0.w0",
    "wb0.w2d.w28.w1.wa.w1.w79.w0.w0.w1.w28.wcd.wbe.w1.w20",  // 0x00D-0x01B
    "loop4",
    "w22.w0.w0.w22.w0.w0.w04.w0.w50.w11.w0.w29.w11.w0.w18.w11.w0.w0.w11.w0.w0.wf.w16.w3f.w3f.wb2",
    "w81.w22.w2a.wd6.w2.w55.w5a.wa6.w4.w65.w5a.wa6",  // 0x084-0x08F
    "w88.w95.w5a.wa6.w0.wff.w0.w0.w0.wff.w0.w0",      // 0x090-0x09B
    "loop100",
    "w0",  // 0x09C-0x0FF
    "p2.a0",
    "loop100",
    "w0.w0.w0.w31",  // 0x000-0x18F
    "loop100",
    "w0",  // 0x190-0x1F3
    // The default calibration table (0x1F4-0x1FD), 0x14 at 0x1FE and the option byte 00.
    "w40.wa.wa.wa.wa.wf.w1e.w14.w18.w4.w14.w0",
    kEndMarker,

    // Additional section. The first word, up to its commas, selects page 1 and nothing more; the
    // item then selects page 3, address 0x000.
    "p1,a1a,w71.p3.a0",
    "loop300",
    "w0.w0.w0.w31",  // page 3, 0x000-0x4AF
    "loop10",
    "w0.w0.w1.w1.w0.w0.wf.w0",  // 0x4B0-0x4FF
    "loop176",
    "w0.w0.w2a.w20.w20.w20.w20.w20.w20.w20.w20.w20.w20.w20.w20.w20",  // 0x500-0xFFF
    "p4.a0",
    "loop224",
    "w0.w0.w2a.w20.w20.w20.w20.w20.w20.w20.w20.w20.w20.w20.w20.w20",  // page 4, 0x000-0xDFF
    // 0xE00-0xEEF := 00 to EF ascending, then 0xEF0-0xF8F := 00 to 9F; 0xF90-0xFFF stay.
    kCounting[0].text(),
    kCounting[1].text(),
    kCounting[2].text(),
    kCounting[3].text(),
    kCounting[4].text(),
    kCounting[5].text(),
    kCounting[6].text(),
    kCounting[7].text(),
    kCounting[8].text(),
    kCounting[9].text(),
    kCounting[10].text(),
    kCounting[11].text(),
    kCounting[12].text(),
    kCounting[13].text(),
    kCounting[14].text(),
    kCounting[0].text(),
    kCounting[1].text(),
    kCounting[2].text(),
    kCounting[3].text(),
    kCounting[4].text(),
    kCounting[5].text(),
    kCounting[6].text(),
    kCounting[7].text(),
    kCounting[8].text(),
    kCounting[9].text(),
    kEndMarker,
};

// clang-format off
constexpr MemoryItem kCheckList[] = {
    // RTC/RAM: page 1, 0x00D-0x09B, the bytes of base items 2, 4 (four times), 5 and 6.
    143, "p1.ad",
    176, 45, 40, 1, 10, 1, 121, 0, 0, 1, 40, 205, 190, 1, 32,
    34, 0, 0, 34, 0, 0, 4, 0, 80, 17, 0, 41, 17, 0, 24, 17, 0, 0, 17, 0, 0, 15, 22, 63, 63, 178,
    34, 0, 0, 34, 0, 0, 4, 0, 80, 17, 0, 41, 17, 0, 24, 17, 0, 0, 17, 0, 0, 15, 22, 63, 63, 178,
    34, 0, 0, 34, 0, 0, 4, 0, 80, 17, 0, 41, 17, 0, 24, 17, 0, 0, 17, 0, 0, 15, 22, 63, 63, 178,
    34, 0, 0, 34, 0, 0, 4, 0, 80, 17, 0, 41, 17, 0, 24, 17, 0, 0, 17, 0, 0, 15, 22, 63, 63, 178,
    129, 34, 42, 214, 2, 85, 90, 166, 4, 101, 90, 166,
    136, 149, 90, 166, 0, 255, 0, 0, 0, 255, 0, 0,

    // EEPROM: two blocks.
    2,
    16, "p2.a0",
    0, 0, 0, 49, 0, 0, 0, 49, 0, 0, 0, 49, 0, 0, 0, 49,
    12, "p2.a1f4",
    64, 10, 10, 10, 10, 15, 30, 20, 24, 4, 20, 0,

    // Additional EEPROM: six blocks of 16.
    6,
    16, "p3.a0",
    0, 0, 0, 49, 0, 0, 0, 49, 0, 0, 0, 49, 0, 0, 0, 49,
    16, "a4b0",
    0, 0, 1, 1, 0, 0, 15, 0, 0, 0, 1, 1, 0, 0, 15, 0,
    16, "a500",
    0, 0, 42, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32,
    16, "aff0",
    0, 0, 42, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32,
    16, "p4.a0",
    0, 0, 42, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32,
    16, "ae00",
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
};
// clang-format on

}  // namespace

std::span<const MemoryItem> preset_list() {
  return kPresetList;
}

std::span<const MemoryItem> check_list() {
  return kCheckList;
}

}  // namespace qm::setup
