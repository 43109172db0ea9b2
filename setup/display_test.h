// Setup room: the display and controls test of LOGON / SETUP / DEBUG item 4.
#pragma once

#include <array>
#include <cstdint>

namespace qm {
struct Program;
}

namespace qm::setup {

// The front-panel buttons in screen order (rows 8 to 16), with the code routine 15 answers for
// each. Every label is 22 characters long.
struct ButtonLine {
  std::uint8_t code;
  const char* label;
};
inline constexpr std::array<ButtonLine, 9> kButtonLines{{
    {0x39, "   Buttons :-  Power  "},
    {0x38, "               Menu   "},
    {0x37, "               [*]    "},
    {0x36, "               Memory "},
    {0x35, "               RF-IF  "},
    {0x34, "               Filter "},
    {0x33, "               Fast   "},
    {0x32, "               Mode < "},
    {0x31, "               Mode > "},
}};

// A control counter's reply byte as the signed 8-bit count it is.
constexpr int signed_counter(int reply) {
  return reply > 127 ? reply - 256 : reply;
}

// The tuning counter counts ten steps to one place of the indicator, rounded toward minus
// infinity: -1 gives -1, 9 gives 0, 10 gives 1.
constexpr int tuning_places(int count) {
  return count >= 0 ? count / 10 : -((-count + 9) / 10);
}

// Blanks the receiver's display, then lights every segment, then shows live which button the
// receiver reports and its three control counters until ENTER; restarts the receiver at the end.
// The completion flag is FALSE only after a missing reply.
void test_display_and_controls(Program& p);

}  // namespace qm::setup
