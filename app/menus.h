// The roof. The four sub-menus of the main menu; each runs until the operator enters 0.
#pragma once

namespace qm {
struct Program;
}

namespace qm::app {

void logon_setup_debug_menu(Program& p);
void adjust_frequencies_menu(Program& p);
void adjust_if_smeter_menu(Program& p);
void rf_stage_check_menu(Program& p);

// The memory preset warning below the LOGON / SETUP / DEBUG prompt; true when confirmed with "1".
bool confirm_memory_preset(Program& p);

}  // namespace qm::app
