// Setup room: the memory preset and test of LOGON / SETUP / DEBUG item 2.
#pragma once

namespace qm {
struct Program;
}

namespace qm::setup {

// Writes the memory data's preset into the receiver (its additional EEPROM too, when it has
// one), reads the check list's samples back, and restarts the receiver. The completion flag is
// TRUE only when every sample matched.
void preset_and_test_memory(Program& p);

}  // namespace qm::setup
