// Logon and receiver identity; the receiver restart and the communication-error notice.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "shell/results.h"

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

// A short write into the receiver's memory (a table, an option byte, the clock), sent whole even
// when an end signal comes in between: the signal takes effect once every byte has gone to the
// line. A fault of the line that cuts it short goes on to the main loop as every fault does, but
// the procedure's entry says first what it left half written.
void whole_write(Program& p, const shell::ShortWrite& what, const std::function<void()>& write);

// A short write and the restart that belongs to it, as one whole write; the signal held back
// takes effect at the restart's pause. sent, when given, runs once every byte of both has been
// handed to the line, before that pause.
void write_then_restart(Program& p, const shell::ShortWrite& what,
                        const std::function<void()>& write,
                        const std::function<void()>& sent = nullptr);

// The notice every procedure shows when a reply wait ended without a byte; clears the
// completion flag.
void comm_error_notice(Program& p);

}  // namespace qm::link
