// The virtual receiver's firmware: addressing, reads and writes, routines, memory, panel.
#include "sim/firmware.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Feeds opcode bytes and collects every answer.
Bytes run(Receiver& rx, const Bytes& opcodes) {
  Bytes answers;
  for (std::uint8_t op : opcodes) {
    // Only some opcodes answer, so the result can be shorter than the input; the answers carry no
    // mark of their opcode and are matched by order alone.
    if (auto a = rx.take(op)) answers.push_back(*a);
  }
  return answers;
}

// The bytes of "a" for a 12-bit address: 0x30+H, 0x40+L, and 0x10+X when X > 0.
Bytes set_address(int address) {
  Bytes b{static_cast<std::uint8_t>(0x30 + ((address >> 4) & 0xF)),
          static_cast<std::uint8_t>(0x40 + (address & 0xF))};
  // The 0x40+L byte sets bits 8 to 11 to 0, so addresses up to 0xFF need no third byte, and 0x10+X
  // has to come last: 0x1FF goes out as 3F 4F 11.
  if (address > 0xFF) b.push_back(static_cast<std::uint8_t>(0x10 + ((address >> 8) & 0xF)));
  return b;
}

// Builds the writes of consecutive bytes. 0x30+H only holds the high nibble; 0x60+L completes the
// byte, stores it and advances the address, so 0xB6 goes out as 3B 66. Page and address must be
// set beforehand.
Bytes write_bytes(const Bytes& values) {
  Bytes b;
  for (std::uint8_t v : values) {
    b.push_back(static_cast<std::uint8_t>(0x30 + (v >> 4)));
    b.push_back(static_cast<std::uint8_t>(0x60 + (v & 0xF)));
  }
  return b;
}

// Takes the left side by value, so a sequence such as the button query can be joined to itself and
// used again.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(SimFirmware, AddressRegister) {
  struct Case {
    const char* what;
    Bytes opcodes;
    int address;
  };
  // In the case of the high nibble, 0x45 uses up the A held by 0x3A, so 0x47 finds a high nibble
  // of 0 and gives 0x007, not 0x0A7.
  const Case cases[] = {
      {"a1ff", {0x3F, 0x4F, 0x11}, 0x1FF},
      {"a28 leaves bits 8-11 at 0", {0x3F, 0x4F, 0x11, 0x32, 0x48}, 0x028},
      {"a100", {0x30, 0x40, 0x11}, 0x100},
      {"afff", {0x3F, 0x4F, 0x1F}, 0xFFF},
      {"0x10+X alone keeps the low byte", {0x32, 0x48, 0x13}, 0x328},
      {"high nibble is used once", {0x3A, 0x45, 0x47}, 0x007},
      {"write advances", {0x3F, 0x4E, 0x11, 0x30, 0x61}, 0x1FF},
      {"r1 advances", {0x3F, 0x4F, 0x11, 0x71}, 0x200},
      {"r0 stays", {0x3F, 0x4F, 0x11, 0x70, 0x70}, 0x1FF},
      {"12-bit address wraps", {0x3F, 0x4F, 0x1F, 0x71}, 0x000},
  };
  for (const Case& c : cases) {
    Receiver rx;
    run(rx, c.opcodes);
    EXPECT_EQ(rx.address(), c.address) << c.what;
  }
}

TEST(SimFirmware, ReadWithAndWithoutAdvance) {
  Receiver rx;
  // The three writes leave the address at 0x43, so it is set back to 0x40 before reading. 0x70
  // reads in place and 0x71 reads, then advances, which is why 0x12 comes three times.
  run(rx, Bytes{0x51} + set_address(0x40) + write_bytes({0x12, 0x34, 0x56}) + set_address(0x40));
  EXPECT_EQ(run(rx, {0x70, 0x70, 0x71, 0x71, 0x70, 0x71}),
            (Bytes{0x12, 0x12, 0x12, 0x34, 0x56, 0x56}));
  EXPECT_EQ(rx.peek(kPageRam, 0x42), 0x56);
}

TEST(SimFirmware, WriteUnderMaskServesOneWrite) {
  Receiver rx;
  rx.poke(kPageWorking, 0x25, 0xB6);
  // "a25.k4f.w1f.w80": only the bits of 0x4F take the new value; the next write is plain.
  run(rx, Bytes{0x50} + set_address(0x25) + Bytes{0x34, 0x9F} + write_bytes({0x1F, 0x80}));
  // 0x34 0x9F sets the mask 0x4F. The old 0xB6 keeps its bits outside the mask, 0xB0, and the new
  // 0x1F gives those inside, 0x0F: together 0xBF.
  EXPECT_EQ(rx.peek(kPageWorking, 0x25), 0xBF);
  EXPECT_EQ(rx.peek(kPageWorking, 0x26), 0x80);
  EXPECT_EQ(rx.mask(), 0xFF);
}

TEST(SimFirmware, AnswersExactlyReadsAndRoutines14And15) {
  for (int op = 0; op < 256; ++op) {
    // A new receiver for each opcode keeps the page, address or mask set by one from affecting the
    // next.
    Receiver rx;
    bool answers = (op & 0xF0) == 0x70 || op == 0x2E || op == 0x2F;
    EXPECT_EQ(rx.take(static_cast<std::uint8_t>(op)).has_value(), answers) << std::hex << op;
  }
}

TEST(SimFirmware, CalibrationTableWrittenKeptAcrossRestartAndReadBack) {
  Receiver rx;
  const Bytes table{0x41, 0x0B, 0x0C, 0x0D, 0x0E, 0x10, 0x1F, 0x15, 0x19, 0x05};
  // Pages 2, 1 and 3 are written first, then the working page 0. The restart has to keep the first
  // three and set up the last one again.
  run(rx, Bytes{0x82, 0x52} + set_address(0x1F4) + write_bytes(table));
  run(rx, Bytes{0x51} + set_address(0x0D) + write_bytes({0xB0, 0x2D}));
  run(rx, Bytes{0x53} + set_address(0xFF0) + write_bytes({0x2A}));
  run(rx, Bytes{0x50} + set_address(0x1A) + write_bytes({0x3E, 0xDF, 0x45}));
  run(rx, {0x20});  // routine 0: restart

  EXPECT_EQ(rx.page(), 0);
  EXPECT_EQ(rx.lock_out_level(), 0);
  // The restart went back to page 0, so each read selects its page and address anew. Ten 0x71 step
  // through the table from 0x1F4 to 0x1FD.
  EXPECT_EQ(run(rx, Bytes{0x52} + set_address(0x1F4) + Bytes(10, 0x71)), table);
  EXPECT_EQ(run(rx, Bytes{0x51} + set_address(0x0D) + Bytes{0x71, 0x71}), (Bytes{0xB0, 0x2D}));
  EXPECT_EQ(run(rx, Bytes{0x53} + set_address(0xFF0) + Bytes{0x70}), Bytes{0x2A});
  // The working page starts afresh, tuned to 7.1 MHz.
  EXPECT_EQ(run(rx, Bytes{0x50} + set_address(0x1A) + Bytes(3, 0x71)), (Bytes{0x28, 0xCD, 0xBE}));
}

TEST(SimFirmware, NewReceiverHoldsPresetTableAndOptionByte) {
  ReceiverSettings settings;
  settings.option_byte = 0x07;
  Receiver rx(settings);
  // The default table the memory preset writes: S1 at 64, the steps 10 10 10 10 15 30 20, the
  // filter references 24 and 4.
  const Bytes preset{0x40, 0x0A, 0x0A, 0x0A, 0x0A, 0x0F, 0x1E, 0x14, 0x18, 0x04};
  EXPECT_EQ(run(rx, Bytes{0x52} + set_address(0x1F4) + Bytes(10, 0x71)), preset);
  // Page 2 is still selected from the read above. The address is set again because those ten reads
  // ended at 0x1FE, one short of the option byte.
  EXPECT_EQ(run(rx, set_address(0x1FF) + Bytes{0x71}), Bytes{0x07});
}

TEST(SimFirmware, AdditionalMemoryDecidesPagesThreeAndFourAndTheIdentity) {
  struct Case {
    bool extended_memory;
    const char* identity;
    bool extra_pages;
  };
  const Case cases[] = {{true, "4620R24B", true}, {false, "4620R24A", false}};
  for (const Case& c : cases) {
    ReceiverSettings settings;
    settings.extended_memory = c.extended_memory;
    Receiver rx(settings);
    // 0x5F selects the identity page, 0x30 0x40 sets address 0, and eight advancing reads fetch
    // the text.
    Bytes id = run(rx, Bytes{0x5F, 0x30, 0x40} + Bytes(8, 0x71));
    EXPECT_EQ(std::string(id.begin(), id.end()), c.identity);
    // The identity is in ROM.
    run(rx, Bytes{0x5F} + set_address(0) + write_bytes({0x00}));
    EXPECT_EQ(rx.peek(kPageIdentity, 0), '4');

    for (std::uint8_t page : {0x53, 0x54}) {
      // Neither value written is 0xFF, so a page that stores nothing cannot pass for one that
      // does.
      Bytes back = run(rx, Bytes{page} + set_address(0xE00) + write_bytes({0x5A, 0x00}) +
                               set_address(0xE00) + Bytes{0x71, 0x71});
      EXPECT_EQ(back, c.extra_pages ? (Bytes{0x5A, 0x00}) : (Bytes{0xFF, 0xFF}));
    }
    EXPECT_EQ(rx.has_page(kPageExtended2), c.extra_pages);
  }
}

TEST(SimFirmware, AddressesWithoutMemoryReadFF) {
  Receiver rx;
  // Three places without memory: just past the option byte at 0x1FF, where the 0x00 written must
  // not stick, just past the eight identity bytes, and page 7.
  EXPECT_EQ(run(rx, Bytes{0x52} + set_address(0x200) + write_bytes({0x00}) + set_address(0x200) +
                        Bytes{0x71, 0x5F} + set_address(0x008) + Bytes{0x71, 0x57, 0x70}),
            (Bytes{0xFF, 0xFF, 0xFF}));
}

TEST(SimFirmware, IdentitySetting) {
  ReceiverSettings settings;
  settings.identity = Identity{'1', '2', '3', '4', '5', '6', '7', '8'};
  Receiver rx(settings);
  Bytes id = run(rx, Bytes{0x5F, 0x30, 0x40} + Bytes(8, 0x71));
  EXPECT_EQ(std::string(id.begin(), id.end()), "12345678");
}

TEST(SimFirmware, ButtonQuery) {
  Receiver rx;
  // The query clears the latch and then runs routine 15, so its answer shows what was pressed
  // since the clear, not an older press.
  const Bytes query = Bytes{0x50} + set_address(kButtonLatch) + write_bytes({0}) + Bytes{0x2F};
  EXPECT_EQ(run(rx, query), Bytes{kNoButton});

  rx.press_button(0x35);
  // A held button fills the latch again after each clear, so both queries see it.
  EXPECT_EQ(run(rx, query + query), (Bytes{0x35, 0x35}));
  rx.release_button();
  EXPECT_EQ(run(rx, query), Bytes{kNoButton});

  rx.tap_button(0x39);
  // A tap is reported once; the second query's clear removes it for good.
  EXPECT_EQ(run(rx, query + query), (Bytes{0x39, kNoButton}));

  // "b3" operates button 3 from the line: latched until the program clears the latch.
  EXPECT_EQ(run(rx, {0xA3, 0x2F, 0x2F}), (Bytes{0x33, 0x33}));
  EXPECT_EQ(run(rx, query), Bytes{kNoButton});
}

TEST(SimFirmware, ControlCountersCountFromOutside) {
  Receiver rx;
  run(rx, Bytes{0x50} + set_address(kSpinWheelCounter) + write_bytes({0, 0, 0}));
  rx.turn_spin_wheel(-1);
  rx.turn_volume(5);
  rx.turn_tuning(300);
  rx.turn_tuning(-20);
  // The counters are three neighbouring bytes that wrap at 256: one step back from 0 reads 0xFF,
  // and 300 - 20 = 280 reads 24. Page 0 is still selected from the clearing write.
  EXPECT_EQ(run(rx, set_address(kSpinWheelCounter) + Bytes{0x71, 0x71, 0x71}),
            (Bytes{0xFF, 0x05, static_cast<std::uint8_t>(280 % 256)}));
}

// Tuned to 7.1 MHz, front end straight through: the S-meter's curve at the calibration points,
// the receiver's own noise with the generator off.
TEST(SimFirmware, RoutineFourteenAnswersTheLevelReading) {
  // The reading rises by 40 over the 40 dB from -113 to -73 dBm, but by 48 over the next 33 dB, so
  // points on one stretch alone would not pin down the curve.
  const struct {
    double level_dbm;  // at 7.1 MHz; below -200 the generator is off
    int reading;
  } cases[] = {{-113.0, 65}, {-73.0, 105}, {-40.0, 153}, {-23.0, 170}, {-300.0, 51}};
  for (const auto& c : cases) {
    Receiver rx;
    rx.set_antenna(c.level_dbm < -200.0 ? AntennaSignal::off()
                                        : AntennaSignal::one_tone(7.1e6, c.level_dbm));
    EXPECT_EQ(run(rx, {0x2E}), Bytes{static_cast<std::uint8_t>(c.reading)}) << c.level_dbm;
  }
}

TEST(SimFirmware, SwitchedOffTakesAndAnswersNothingAndKeepsMemory) {
  Receiver rx;
  run(rx, Bytes{0x52} + set_address(0x1FF) + write_bytes({0x03}));
  rx.set_powered(false);
  // Drops the bytes of the write above, so that an empty record proves the bytes sent while
  // switched off were not taken.
  rx.clear_received();
  EXPECT_TRUE(run(rx, {0x71, 0x2E, 0x2F}).empty());
  EXPECT_TRUE(rx.received().empty());
  rx.set_powered(true);
  EXPECT_EQ(run(rx, Bytes{0x52} + set_address(0x1FF) + Bytes{0x70}), Bytes{0x03});
}

TEST(SimFirmware, RecordsTheBytesItTook) {
  Receiver rx;
  run(rx, {0x52, 0x3F, 0x4F, 0x11, 0x71});
  EXPECT_EQ(rx.received(), (Bytes{0x52, 0x3F, 0x4F, 0x11, 0x71}));
}

// The oscillator word, the range bytes and the notch word reach the hardware at their routines
// only; a restart leaves what the hardware holds.
TEST(SimFirmware, RoutinesLoadTheOscillatorRangeAndNotchWords) {
  Receiver rx;
  run(rx, Bytes{0x50} + set_address(0x5D) + write_bytes({0x02, 0x05, 0x3A, 0xD2}) +
              set_address(0x28) + write_bytes({0x00, 0x08, 0xDE}) + set_address(0xDE) +
              write_bytes({0x4C, 0xCD}));
  // Writing to the working page alone must load nothing, so all three words are still 0 here.
  EXPECT_EQ(rx.loaded().local_oscillator_word, 0u);
  EXPECT_EQ(rx.loaded().range_bytes, 0u);
  EXPECT_EQ(rx.loaded().notch_word, 0u);
  run(rx, {0x2A, 0x29, 0x26});
  // The word is put together with the byte at the lowest address highest: 02 05 3A D2 from 0x5D
  // on.
  EXPECT_EQ(rx.loaded().local_oscillator_word, 0x02053AD2u);
  EXPECT_NEAR(local_oscillator_hz(rx.loaded().local_oscillator_word), 45.0e6, 1.0);
  EXPECT_EQ(rx.loaded().range_bytes, 0x0008DEu);
  EXPECT_EQ(rx.loaded().notch_word, 0x4CCDu);
  EXPECT_NEAR(notch_hz(rx.loaded().notch_word), 3000.0, 0.1);
  // Bit 15 of the notch word is not part of it.
  run(rx, set_address(0xDE) + write_bytes({0xC0, 0x00}) + Bytes{0x26});
  // The bytes C0 00 have bits 15 and 14 set; without bit 15, 0x4000 remains.
  EXPECT_EQ(rx.loaded().notch_word, 0x4000u);
  run(rx, {0x20});
  EXPECT_EQ(rx.loaded().local_oscillator_word, 0x02053AD2u);
  // The restart cleared the 0x02 in memory while the loaded word stayed, so the two differ until
  // the routine runs again.
  EXPECT_EQ(rx.peek(kPageWorking, 0x5D), 0x00);
}

}  // namespace
}  // namespace qm::sim
