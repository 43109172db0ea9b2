// What every fuzz target shares: a broken invariant stops the run with its reason.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace qm::fuzz {

// Prints what does not hold and traps, so libFuzzer keeps the input as a crash.
[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::fflush(stderr);
  __builtin_trap();
}

inline void require(bool holds, const char* what) {
  if (!holds) fail(what);
}

}  // namespace qm::fuzz
