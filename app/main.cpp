// The roof. Entry point: options, the terminal, the link to the receiver (real ports or the virtual
// receiver), then the main loop.
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/cut_short_writes.h"
#include "app/main_loop.h"
#include "app/record_file.h"
#include "follow/bench.h"
#include "follow/bench_terminal.h"
#include "instruments/scpi_generator.h"
#include "link/serial_line.h"
#include "link/trace.h"
#include "link/tty_port.h"
#include "shell/clock.h"
#include "shell/console.h"
#include "shell/end_signal.h"
#include "shell/program.h"
#include "shell/terminal_ncurses.h"
#include "sim/sim_port.h"
#include "sim/virtual_bench.h"

namespace {

constexpr const char* kVersion = "QM - 4620  Test and Alignment.    V3.1";

// When the normal way out cannot be taken (a crash, or a second Ctrl-C while the run is ending),
// the serial device and the terminal are still put back, with async-signal-safe calls only.
extern "C" void last_resort() {
  // --- generators: a prepared output-off line to every instrument a write still reaches ---
  qm::instruments::output_off_in_emergency();
  // --- end generators ---
  qm::link::release_ports_in_emergency();
  qm::shell::ncurses_emergency_restore();
}

// After the last resort the crash takes its default course. A crash signal that another process
// sent (kill -SEGV) is no crash: it ends the run as an end signal does, after a short write.
extern "C" void on_crash(int sig, siginfo_t* info, void*) {
  if (info != nullptr && qm::shell::sent_from_outside(*info)) {
    qm::shell::take_as_end_signal(sig);
    return;
  }
  last_resort();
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
  qm::shell::install_end_signal_handlers(last_resort);
  struct sigaction sa {};
  // Nothing else runs beside the last resort; a fault inside it ends the process by default.
  sigfillset(&sa.sa_mask);
  sa.sa_sigaction = on_crash;
  sa.sa_flags = SA_SIGINFO;
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP}) {
    sigaction(sig, &sa, nullptr);
  }
}

// --- generators ---
// The signal generators under SCPI that follow the screens. Each switches its RF output off when
// it is let go, so the end of main() is a way out that leaves them off, whatever way the run ended.
struct Generators {
  std::unique_ptr<qm::instruments::ScpiGenerator> first;
  std::unique_ptr<qm::instruments::ScpiGenerator> second;
  // The instrument's answer to *IDN?, for the service record's job.
  std::string identity() const { return first ? first->identity() : std::string(); }
};

// Connects the generators the options name, before the terminal is touched. False after the
// reason has gone to standard error.
bool connect_generators(const qm::app::Options& options, qm::link::Trace* trace, Generators& g) {
  const qm::instruments::Limits limits{options.generator_offset_db, options.generator_max_dbm};
  for (auto [option, address, into] :
       {std::tuple{"--generator", &options.generator, &g.first},
        std::tuple{"--generator2", &options.generator2, &g.second}}) {
    if (address->empty()) continue;
    std::string why;
    *into = qm::instruments::ScpiGenerator::connect(*address, limits, option + 2, trace, why);
    if (!*into) {
      // The first one let go before the reason is written: while its library is in use,
      // standard error is not the terminal.
      g.first.reset();
      std::fprintf(stderr, "qm4620: %s=%s: %s\n", option,
                   qm::instruments::printable(*address).c_str(),
                   qm::instruments::printable(why, 400).c_str());
      return false;
    }
  }
  return true;
}

// Switches the outputs off and lets the instruments go. An instrument that failed during the run
// was left to the technician; he learns why at the end, once standard error is his terminal's
// again (while liblxi is in use its messages are taken off it).
void release_generators(Generators& g) {
  std::string report;
  for (auto [option, generator] :
       {std::pair{"--generator", g.first.get()}, std::pair{"--generator2", g.second.get()}}) {
    if (!generator) continue;
    const std::string why = generator->failure();
    if (!why.empty()) {
      report += std::string("qm4620: ") + option + ": " + qm::instruments::printable(why, 400) +
                "; from then on the generator was left to the technician\n";
    }
  }
  g.first.reset();
  g.second.reset();
  std::fputs(report.c_str(), stderr);
}
// --- end generators ---

// The run itself; an end signal unwinds out of it as qm::shell::EndSignal.
int run(const qm::app::Options& options, qm::shell::Clock& clock, qm::link::Trace* trace,
        Generators& generators, qm::shell::ResultsSink* results) {
  using namespace qm;
  std::unique_ptr<sim::Receiver> receiver;
  std::unique_ptr<sim::VirtualBench> virtual_bench;
  std::unique_ptr<follow::Bench> bench;
  link::PortOpener opener;
  if (options.sim) {
    sim::ReceiverSettings settings;
    settings.extended_memory = !options.sim_standard_edition;
    receiver = std::make_unique<sim::Receiver>(settings);
    if (options.sim_bench) {
      // The generator stays off until a screen asks for a signal; the trimmers are as a receiver
      // in for service has them.
      sim::trimmers_as_found(receiver->hardware());
      virtual_bench = std::make_unique<sim::VirtualBench>(*receiver);
      bench = std::make_unique<follow::Bench>(virtual_bench->first, &virtual_bench->second,
                                              &virtual_bench->hands, clock);
    } else {
      // A fixed generator on the antenna input: 7.1 MHz at -40 dBm, the calibration point.
      receiver->set_antenna(sim::AntennaSignal::one_tone(7.1e6, -40.0));
    }
    opener = sim::sim_port_opener(clock, *receiver);
  } else {
    opener = link::tty_port_opener(clock, options.com1, options.com2);
    // --- generators: on a real bench the bench's hands are the technician's ---
    if (generators.first) {
      bench = std::make_unique<follow::Bench>(*generators.first, generators.second.get(), nullptr,
                                              clock);
    }
    // --- end generators ---
  }

  shell::NcursesTerminal terminal;
  // With the bench, the terminal's frames pass the bench's eyes on their way.
  std::optional<follow::BenchTerminal> bench_terminal;
  if (bench) bench_terminal.emplace(terminal, *bench, clock);
  shell::Console console(bench_terminal ? static_cast<shell::Terminal&>(*bench_terminal) : terminal,
                         clock);
  link::SerialLine line(clock, opener);
  line.set_trace(trace);
  Program p{State{}, console, line};
  // --- service record: the procedures' results go to the records file (none: nothing kept).
  p.results.attach(results);
  // --- end service record
  app::start_up(p, options.command_line);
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

  // The trace file is opened before the terminal is touched, so a refusal leaves it as it was.
  shell::SteadyClock clock;
  std::unique_ptr<link::Trace> trace;
  if (!options.trace.empty()) {
    std::string why;
    trace = link::Trace::open(options.trace, clock, std::string("qm4620 ") + QM_VERSION, why);
    if (!trace) {
      std::fprintf(stderr, "qm4620: --trace=%s: %s\n", options.trace.c_str(), why.c_str());
      return 2;
    }
  }

  // --- service record: the records file, opened before the terminal is touched like the trace.
  app::RecordFile record_file;
  std::unique_ptr<records::Recorder> recorder;
  {
    std::string why;
    if (!app::open_record_file(options, record_file, why)) {
      std::fprintf(stderr, "qm4620: records file %s: %s\n", record_file.path.c_str(), why.c_str());
      return 2;
    }
    if (record_file.db) {
      link::Trace* note_to = trace.get();
      recorder = std::make_unique<records::Recorder>(
          *record_file.db, app::run_info(options, QM_VERSION), [note_to](std::string_view line) {
            if (note_to) note_to->event(line);
          });
    }
  }
  // --- end service record
  // Writes into the receiver cut short by a fault: into the trace at once, told at the end.
  app::CutShortWrites cut_short(recorder.get(), [note_to = trace.get()](std::string_view line) {
    if (note_to) note_to->event(line);
  });

  // --- generators: connected before the terminal is touched, as the trace file is opened ---
  Generators generators;
  if (!connect_generators(options, trace.get(), generators)) return 2;
  if (recorder && generators.first) recorder->set_instrument(generators.identity());
  // --- end generators ---

  int status = 0;
  // What the technician must be told at the end, once standard error is the terminal again.
  std::string failure;
  try {
    status = run(options, clock, trace.get(), generators, &cut_short);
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
  if (trace && !trace->failure().empty()) {
    failure += "qm4620: --trace=" + options.trace + ": " + trace->failure() + "\n";
  }
  // A signal that came while the run was already ending still gives its status.
  if (const int sig = shell::end_signal()) status = 128 + sig;
  // --- generators: their output off before the program ends, and what went wrong with them ---
  release_generators(generators);
  // --- end generators ---
  // Only now: while a generator's library was in use, standard error was not the terminal.
  std::fputs(failure.c_str(), stderr);
  std::fputs(cut_short.notices().c_str(), stderr);
  // --- service record: writes that failed during the run, now that the terminal is back.
  if (recorder && recorder->failed_writes() > 0) {
    std::fprintf(stderr, "qm4620: records file %s: %d entr%s not written: %s\n",
                 record_file.path.c_str(), recorder->failed_writes(),
                 recorder->failed_writes() == 1 ? "y" : "ies", recorder->first_failure().c_str());
  }
  // --- end service record
  return status;
}
