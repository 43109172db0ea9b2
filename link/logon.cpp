// Logon, receiver restart and the communication-error notice.
#include "link/logon.h"

#include <string>

#include "link/command_string.h"
#include "link/receiver_map.h"
#include "link/serial_line.h"
#include "shell/end_signal.h"
#include "shell/fault.h"
#include "shell/program.h"

namespace qm::link {

namespace {

// Brings up the connection to a receiver, reads who it is, and handles restarts and lost replies.
// Logon runs from the port number through the identity read to the job record, and the completion
// flag carries the outcome: it is set before the reads, and the error notice clears it.
constexpr std::uint8_t kButtonQuery = kOpRoutine + kRoutineButton;  // 0x2F
constexpr std::uint8_t kExtendedEdition = 0x42;                     // "B"

}  // namespace

void logon_item(Program& p) {
  State& s = p.state;
  while (s.port_number != 1 && s.port_number != 2) {
    p.console.print_line();
    p.console.print_line("     Enter COM port to use for communication with the radio.");
    s.port_number = p.console.input_number("     1 or 2 ", true);
  }
  const std::string identity_bytes = logon_sequence(p);
  reset_progress_marks(s);
  s.logged_on = s.completion;
  // A successful logon begins the job with this receiver.
  if (s.logged_on) {
    p.results.job_begins({s.identity, hex_bytes(identity_bytes), s.extended_memory != 0,
                          s.port_number, p.line.port_kind()});
  }
}

std::string hex_bytes(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : bytes) {
    // Through unsigned char, since a byte such as 0xA3 may be negative as a plain char and would
    // index outside the digits.
    const auto b = static_cast<unsigned char>(ch);
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

std::string logon_sequence(Program& p) {
  State& s = p.state;
  p.line.open(s.port_number);
  // Two button queries bring the receiver's command interface into a known state; whatever they
  // and anything before them made the receiver send is drained.
  p.line.send(kButtonQuery);
  p.line.send(kButtonQuery);
  // A reply wait takes a byte already queued at once, so a leftover button code would pass for the
  // first identity byte.
  p.line.drain();
  s.extended_memory = kFalse;
  send_command(p, "pf.a0");
  s.completion = kTrue;
  s.identity = "QM-";
  std::string bytes;
  for (int i = 1; i <= kIdentityBytes; ++i) {
    // No address is sent between reads, so the loop relies on the receiver stepping on from
    // location 0 by itself.
    send_command(p, "r1");
    if (s.last_reply == kNoReply) {
      s.identity = kNotIdentified;
      comm_error_notice(p);
      p.line.close();
      return bytes;
    }
    bytes += static_cast<char>(s.last_reply);
    s.identity += static_cast<char>(s.last_reply);
    // The separators are not received: bytes "1234512B" become "QM-12345V1.2 B".
    if (i == 5) s.identity += 'V';
    if (i == 6) s.identity += '.';
    if (i == 7) s.identity += ' ';
    if (i == 8 && s.last_reply == kExtendedEdition) s.extended_memory = kTrue;
  }
  return bytes;
}

namespace {

void restart_line(Program& p) {
  p.console.print_line();
  p.console.print_line("Restarting receiver ...");
  send_command(p, "x0");
}

}  // namespace

void receiver_restart(Program& p) {
  {
    const shell::EndSignalHeldBack whole;
    restart_line(p);
  }
  p.console.pause(2.0);
}

void whole_write(Program& p, const shell::ShortWrite& what, const std::function<void()>& write) {
  const shell::EndSignalHeldBack whole;
  try {
    write();
  } catch (const Fault& f) {
    p.results.write_cut_short(what, f);
    throw;
  }
}

void write_then_restart(Program& p, const shell::ShortWrite& what,
                        const std::function<void()>& write, const std::function<void()>& sent) {
  whole_write(p, what, [&] {
    write();
    restart_line(p);
    if (sent) sent();
  });
  p.console.pause(2.0);
}

void comm_error_notice(Program& p) {
  constexpr const char* kNotice = "Error in receiver communication.";
  p.state.completion = kFalse;
  p.results.failure_reason(kNotice);
  for (int i = 0; i < 3; ++i) p.console.print_line(std::string(60, ' '));
  p.console.bell();
  p.console.print_line();
  p.console.print_line(kNotice);
  p.console.enter_prompt();
}

}  // namespace qm::link
