// soak: runs the soak for a stretch of wall time and prints what it covered; the exit status is
// 1 when a check failed, with the seed that repeats the run.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "shell/end_signal.h"
#include "soak/soak.h"

namespace {

void usage() {
  std::fputs("usage: soak --seconds=N [--seed=S]\n", stderr);
}

}  // namespace

int main(int argc, char** argv) {
  qm::soak::Options options;
  options.seed = 1;
  // Each pass that reaches the check below has set end through strtod or strtoull. An unknown word
  // leaves at once with status 2, before any run starts.
  for (int i = 1; i < argc; ++i) {
    char* end = nullptr;
    if (std::strncmp(argv[i], "--seconds=", 10) == 0) {
      options.wall_seconds = std::strtod(argv[i] + 10, &end);
    } else if (std::strncmp(argv[i], "--seed=", 7) == 0) {
      options.seed = std::strtoull(argv[i] + 7, &end, 10);
    } else {
      usage();
      return 2;
    }
    // The number must take up the whole word: "--seconds=10s" leaves end at the "s" and is
    // refused. The test is !(x > 0) and not x <= 0 because strtod also accepts "nan", which
    // compares false either way. With --seed alone the default of 20 s passes.
    if (end == nullptr || *end != '\0' || !(options.wall_seconds > 0)) {
      usage();
      return 2;
    }
  }
  std::printf("soak: seed %llu, %.0f s of wall time\n",
              static_cast<unsigned long long>(options.seed), options.wall_seconds);
  // Flushed before the long run, so that the seed is already out if the process dies or hangs in
  // it, even when stdout is a pipe.
  std::fflush(stdout);

  // The soak's own SIGTERMs at the editor's saves are noted like a user's; a user's ends the soak.
  qm::shell::install_end_signal_handlers();
  const qm::soak::Report r = qm::soak::run_soak(options);

  std::printf("virtual time covered          %10.2f h\n", r.virtual_s / 3600.0);
  std::printf("keys typed                    %10ld\n", r.keys);
  std::printf(
      "runs of the program           %10ld (%ld ended by End program, %ld by a second fault, "
      "%ld by SIGTERM during an editor's save)\n",
      r.runs, r.runs_ended, r.runs_by_fault, r.runs_by_signal);
  std::printf("port openings (logons)        %10ld\n", r.logons);
  std::printf("procedures entered            %10ld\n", r.procedures);
  for (const auto& [title, n] : r.by_title) std::printf("  %8ld  %s\n", n, title.c_str());
  long faults = 0;
  for (long n : r.faults) faults += n;
  std::printf("faults injected               %10ld\n", faults);
  // The kind is both the index into r.faults and the enumerator named, so FaultKind must keep
  // counting from 0 and kFaultKinds must follow a new kind.
  for (int k = 0; k < qm::soak::kFaultKinds; ++k) {
    std::printf("  %8ld  %s\n", r.faults[static_cast<std::size_t>(k)],
                qm::soak::fault_name(static_cast<qm::soak::FaultKind>(k)));
  }
  std::printf("faults survived               %10ld\n", r.faults_survived);
  std::printf("editor saves checked          %10ld (%ld skipped for a fault of the line)\n",
              r.editor_saves_checked, r.editor_saves_skipped);
  std::printf("longest wait of a typed key   %10.1f s of virtual time\n", r.longest_key_wait_s);
  std::printf(
      "heap at the start of a run    %10zu samples, first third at most %zu bytes, last "
      "third at least %zu\n",
      r.heap.samples, r.heap.early_max, r.heap.late_min);
  // Status 0 or 1 is the verdict of the soak; 2 is kept for a command line that started none.
  if (r.passed) {
    std::printf("soak: passed\n");
    return 0;
  }
  std::printf("soak FAILED: %s\nseed %llu\nlast keys:", r.failure.c_str(),
              static_cast<unsigned long long>(options.seed));
  for (const std::string& k : r.last_keys) std::printf(" %s", k.c_str());
  std::printf("\nscreen:\n%s", r.screen.c_str());
  return 1;
}
