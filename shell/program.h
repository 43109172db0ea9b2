// The one program context: program-wide state, the console and the link to the receiver.
#pragma once

#include "link/serial_line.h"
#include "shell/console.h"
#include "shell/state.h"

namespace qm {

struct Program {
  State state;
  shell::Console& console;
  link::SerialLine& line;
};

}  // namespace qm
