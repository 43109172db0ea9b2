// The roof. Entry point: options, the run's parts, the terminal and the link to the receiver, then
// the main loop.
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/main_loop.h"
#include "app/run_part.h"
#include "follow/following_terminal.h"
#include "follow/point_reader.h"
#include "follow/reading_terminal.h"
#include "link/serial_line.h"
#include "shell/clock.h"
#include "shell/console.h"
#include "shell/end_signal.h"
#include "shell/program.h"
#include "shell/terminal_ncurses.h"

namespace {

constexpr const char* kVersion = "QM - 4620  Test and Alignment.    V3.1";

// After the last resort (what the run's parts hold, the serial device and the terminal put back)
// the crash takes its default course. A crash signal that another process sent (kill -SEGV) is no
// crash: it ends the run as an end signal does, after a short write.
extern "C" void on_crash(int sig, siginfo_t* info, void*) {
  if (info != nullptr && qm::shell::sent_from_outside(*info)) {
    qm::shell::take_as_end_signal(sig);
    return;
  }
  qm::app::last_resort();
  signal(sig, SIG_DFL);
  raise(sig);
  // Blocked while its handler runs: let in now, it ends the process by its default action.
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
}

void install_signal_handlers() {
  // Ctrl-C, SIGTERM, SIGHUP and every other signal that would end the process end the run as End
  // program does, by the normal way out: the port is given back as it was found, the terminal
  // with the last screen left standing.
  qm::shell::install_end_signal_handlers(qm::app::last_resort);
  struct sigaction sa {};
  // Nothing else runs beside the last resort; a fault inside it ends the process by default.
  sigfillset(&sa.sa_mask);
  sa.sa_sigaction = on_crash;
  sa.sa_flags = SA_SIGINFO;
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP}) {
    sigaction(sig, &sa, nullptr);
  }
}

// The run itself, with its parts attached; an end signal unwinds out of it as
// qm::shell::EndSignal.
int run(qm::app::Run& run, const qm::app::RunParts& parts) {
  using namespace qm;
  shell::NcursesTerminal terminal;
  // With the bench, the frames pass the bench's eyes on their way, and with a counter or a
  // voltmeter, before them, the point reader, which is told of each key once the bench has let it
  // through: the readings go on while the bench works, and a reading as left is one the bench
  // has done with.
  std::optional<follow::PointReader> reader;
  std::optional<follow::ReadingTerminal> reading_terminal;
  std::optional<follow::FollowingTerminal> following_terminal;
  const std::array<link::Meter*, 2> meter_list{run.meters[0], run.meters[1]};
  shell::Terminal* outer = &terminal;
  if (run.follower) outer = &following_terminal.emplace(*outer, *run.follower, run.clock);
  if (run.meters[0] || run.meters[1]) {
    reader.emplace(meter_list, run.clock, run.trace);
    outer = &reading_terminal.emplace(*outer, *reader, run.clock);
  }
  shell::Console console(*outer, run.clock);
  link::SerialLine line(run.clock, run.opener);
  Program p{State{}, console, line};
  app::attach_parts(parts, run, p);
  p.results.attach(run.results);
  if (reader) reader->record_into(&p.results);
  app::start_up(p, run.options.command_line);
  const int status = app::main_loop(p);
  console.flush();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace qm;
  // Before anything can wait: the terminal's constructor already may, for a window too small.
  install_signal_handlers();
  const app::Options options = app::parse_options(std::vector<std::string>(argv + 1, argv + argc));
  if (!options.error.empty()) {
    std::fprintf(stderr, "qm4620: %s\n\n%s", options.error.c_str(), app::usage());
    return 2;
  }
  if (options.help) {
    std::fputs(app::usage(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("%s\nqm4620 %s\n", kVersion, QM_VERSION);
    return 0;
  }

  // Every part is opened before the terminal is touched, so a refusal leaves it as it was.
  shell::SteadyClock clock;
  const app::RunParts parts = app::run_parts(options);
  app::prepare_last_resort(parts, shell::ncurses_emergency_restore);
  app::Run the_run{.options = options, .clock = clock, .program_version = QM_VERSION};
  if (std::string refusal; !app::open_parts(parts, the_run, refusal)) {
    std::fprintf(stderr, "qm4620: %s\n", refusal.c_str());
    return 2;
  }

  int status = 0;
  // What the technician must be told at the end, once standard error is the terminal again.
  std::string failure;
  try {
    status = run(the_run, parts);
  } catch (const shell::EndSignal& e) {
    status = 128 + e.signal;
    if (e.notice != nullptr) failure = std::string("qm4620: ") + e.notice + "\n";
  } catch (const shell::TerminalRefused& e) {
    failure = std::string("qm4620: ") + e.what() + "\n";
    status = 2;
  } catch (const std::exception& e) {
    // Anything but a receiver fault (those end in the main loop) is a failure of the program's
    // surroundings, such as a terminal that cannot be driven.
    failure = std::string("qm4620: ") + e.what() + "\n";
    status = 1;
  }
  // A signal that came while the run was already ending still gives its status.
  if (const int sig = shell::end_signal()) status = 128 + sig;
  // The generators' outputs off before the program ends; only then is standard error the
  // terminal again (while a generator's library was in use, it was not).
  bool left_unsafe = false;
  const std::string notices = app::close_parts(parts, &left_unsafe);
  std::fputs(failure.c_str(), stderr);
  std::fputs(notices.c_str(), stderr);
  // An RF output that may still be on outweighs every other way the run ended.
  return left_unsafe ? app::kExitOutputMayBeOn : status;
}
