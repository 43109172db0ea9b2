// Setup room: the clock time setting of LOGON / SETUP / DEBUG item 5 and ADJUST FREQUENCIES
// item 3.
#pragma once

#include <string>

#include "shell/clock.h"

namespace qm {
struct Program;
}

namespace qm::setup {

// The PC's time of day as hh:mm:ss and its date as mm-dd-yyyy.
std::string time_text(const shell::WallTime& t);
std::string date_text(const shell::WallTime& t);
// The same instant as the record keeps it: yyyy-mm-ddThh:mm:ss, the PC's local time.
std::string iso_text(const shell::WallTime& t);

// The command string that sets the receiver's clock registers (page 1, 0x002-0x007) to the
// instant: seconds, minutes, hours, day and month as two decimal digits each, which the receiver
// takes as one BCD byte, then the year modulo 4.
std::string clock_command(const shell::WallTime& t);

// Sets the receiver's clock to the PC's clock and reports it below the calling menu. Reads
// nothing from the receiver, so the completion flag stays TRUE.
void set_clock_time(Program& p);

}  // namespace qm::setup
