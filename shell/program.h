// The one program context: program-wide state, the console and the link to the receiver.
#pragma once

#include "shell/console.h"
#include "shell/results.h"
#include "shell/state.h"

namespace qm {

// The link to the receiver stands a floor above; the context only names it.
namespace link {
class SerialLine;
}

struct Program {
  State state;
  shell::Console& console;
  link::SerialLine& line;
  // Where the procedures' results go; none attached keeps nothing.
  shell::Results results{};
};

}  // namespace qm
