// The receiver's opcodes, memory pages, locations and routines that the procedures work with.
#pragma once

#include <cstdint>

namespace qm::link {

// Operations, in the high nibble of an opcode byte; the low nibble is the operand.
inline constexpr std::uint8_t kOpAddressHigh = 0x10;  // address bits 8 to 11, after kOpSetAddress
inline constexpr std::uint8_t kOpRoutine = 0x20;
inline constexpr std::uint8_t kOpHighNibble = 0x30;
inline constexpr std::uint8_t kOpSetAddress = 0x40;
inline constexpr std::uint8_t kOpSetPage = 0x50;
inline constexpr std::uint8_t kOpWrite = 0x60;
inline constexpr std::uint8_t kOpRead = 0x70;
inline constexpr std::uint8_t kOpLockout = 0x80;
inline constexpr std::uint8_t kOpMask = 0x90;
inline constexpr std::uint8_t kOpButton = 0xA0;

// Routines.
inline constexpr int kRoutineRestart = 0;
inline constexpr int kRoutineLevel = 14;   // answers the level reading
inline constexpr int kRoutineButton = 15;  // answers the code of the front-panel button pressed

// The receiver answers with exactly one byte after a read and after routines 14 and 15.
constexpr bool answers(std::uint8_t opcode) {
  return (opcode & 0xF0) == kOpRead || opcode == kOpRoutine + kRoutineLevel ||
         opcode == kOpRoutine + kRoutineButton;
}

// Pages.
inline constexpr int kPageWorking = 0;    // tuning, measuring state, display, counters
inline constexpr int kPageRam = 1;        // RAM with the real-time clock
inline constexpr int kPageEeprom = 2;     // 512 bytes: calibration table, option byte
inline constexpr int kPageExtended1 = 3;  // additional EEPROM, extended-memory receivers only
inline constexpr int kPageExtended2 = 4;
inline constexpr int kPageIdentity = 15;  // eight identity bytes at 0x000-0x007

// Page 0 locations.
inline constexpr int kTuningWord = 0x01A;  // 24 bits, most significant byte first
inline constexpr int kFilterByte = 0x028;
inline constexpr int kFrontEnd = 0x030;
inline constexpr int kControlCounters = 0x03B;
inline constexpr int kClosingByte = 0x04A;
inline constexpr int kLocalOscillatorWord = 0x05D;  // 32 bits, most significant byte first
inline constexpr int kNotchWord = 0x0DE;

// Page 1: the real-time clock registers.
inline constexpr int kClockControl = 0x000;
inline constexpr int kClockRegisters = 0x002;  // 0x002-0x007

// Page 2: the EEPROM.
inline constexpr int kCalibrationTable = 0x1F4;  // ten bytes, 0x1F4-0x1FD
inline constexpr int kCalibrationEntries = 10;
inline constexpr int kOptionByte = 0x1FF;

inline constexpr int kIdentityBytes = 8;

}  // namespace qm::link
