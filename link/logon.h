// Logon and receiver identity; the receiver restart and the communication-error notice.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace qm {
struct Program;
}

namespace qm::link {

// Item 1 of LOGON / SETUP / DEBUG: the port question, the logon sequence, then the progress marks
// cleared and the logged-on flag set from the outcome.
void logon_item(Program& p);

// Opens the port, resets the receiver's command interface and reads the eight identity bytes.
// Leaves the completion flag TRUE only when all eight came; gives back the bytes read.
std::string logon_sequence(Program& p);

// The identity bytes as the record keeps them: two upper-case hex digits each.
std::string hex_bytes(std::string_view bytes);

// "Restarting receiver ...": routine 0, then 2.0 s for the receiver to come up again.
void receiver_restart(Program& p);

// A write into the receiver's memory and the restart that belongs to it, both sent whole even
// when an end signal comes in between: the signal takes effect at the restart's pause, once every
// byte has gone to the line. For the short writes only (a table, an option byte, the clock).
void write_then_restart(Program& p, const std::function<void()>& write);

// The notice every procedure shows when a reply wait ended without a byte; clears the
// completion flag.
void comm_error_notice(Program& p);

}  // namespace qm::link
