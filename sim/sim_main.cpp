// qm4620-sim: the virtual receiver on a pseudo-terminal, for qm4620 --com1=DEVICE or any tool.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "shell/clock.h"
#include "shell/fault.h"
#include "sim/firmware.h"
#include "sim/panel.h"
#include "sim/pty_server.h"
#include "sim/scpi_server.h"
#include "sim/sim_options.h"
#include "sim/sim_parts.h"
#include "sim/virtual_instruments.h"
#include "sim/virtual_meters.h"

namespace {

// The one server of this process, reached by the signal handler (the only way a handler can).
qm::sim::PtyServer* g_server = nullptr;

extern "C" void on_stop_signal(int) {
  if (g_server) g_server->request_stop();
}

using Input = qm::sim::PtyServer::Input;

// Bench commands typed on the standard input, one per line. On a terminal they are read only while
// the virtual receiver is the terminal's foreground job: started in the background
// (qm4620-sim &), the lines typed there are the shell's, and reading them would stop the job.
class BenchInput {
 public:
  BenchInput(qm::sim::Receiver& receiver, qm::sim::PtyServer& server,
             qm::sim::ScpiServer* scpi = nullptr, qm::sim::ScpiServer* scpi2 = nullptr)
      : receiver_(receiver),
        server_(server),
        scpi_(scpi),
        scpi2_(scpi2),
        on_terminal_(isatty(STDIN_FILENO) != 0) {}
  void serve_meters(qm::sim::ScpiServer* const servers[2],
                    qm::sim::ScpiMeterInstrument* const meters[2]) {
    for (int i = 0; i < 2; ++i) {
      meter_servers_[i] = servers[i];
      meters_[i] = meters[i];
    }
  }

  Input on_readable() {
    if (!ours()) return Input::kNotNow;
    char buf[256];
    ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) return Input::kTaken;
      // Sent to the background between the look and the read: with SIGTTIN ignored the read
      // fails instead of stopping the job.
      if (errno == EIO && on_terminal_) return Input::kNotNow;
      return Input::kEnded;
    }
    if (n == 0) return Input::kEnded;
    line_.append(buf, static_cast<std::size_t>(n));
    std::size_t end;
    while ((end = line_.find('\n')) != std::string::npos) {
      std::string command = line_.substr(0, end);
      line_.erase(0, end + 1);
      if (!command.empty() && command.back() == '\r') command.pop_back();
      bool quit = false;
      std::string reply = scpi_command(command);
      if (reply.empty()) reply = qm::sim::bench_command(receiver_, command, quit);
      if (command == "help" && (scpi_ || scpi2_ || meter_servers_[0] || meter_servers_[1]))
        reply += scpi_help();
      if (!reply.empty()) std::cerr << reply << '\n';
      if (quit) server_.request_stop();
    }
    // A line without an end that grows past any command is thrown away.
    if (line_.size() > 1024) line_.clear();
    return Input::kTaken;
  }

 private:
  // Off a terminal, or on a terminal that is not the process's controlling one, the input is
  // always the receiver's.
  bool ours() const {
    if (!on_terminal_) return true;
    const pid_t foreground = tcgetpgrp(STDIN_FILENO);
    return foreground < 0 || foreground == getpgrp();
  }

  // "scpi WORD" and "scpi2 WORD" go to the SCPI servers, "counter WORD" and "voltmeter WORD" to
  // the measuring instruments' (and "probe counter|voltmeter POINT|auto" to the instruments);
  // "" for any other line.
  std::string scpi_command(const std::string& line) {
    const std::size_t gap = line.find(' ');
    const std::string word = line.substr(0, gap);
    const std::string rest = gap == std::string::npos ? "" : line.substr(gap + 1);
    if (word == "counter" || word == "voltmeter" || word == "probe")
      return meter_command(word, rest);
    qm::sim::ScpiServer* s = word == "scpi" ? scpi_ : word == "scpi2" ? scpi2_ : nullptr;
    if (word != "scpi" && word != "scpi2") return "";
    if (!s) return word + ": not served (--" + word + "=PORT)";
    std::string reply = s->command(rest);
    return reply.empty() ? "? " + word + " " + rest + " (type help)" : reply;
  }
  std::string meter_command(const std::string& word, const std::string& rest) {
    if (word == "probe") {
      const std::size_t gap = rest.find(' ');
      const std::string which = rest.substr(0, gap);
      const std::string at = gap == std::string::npos ? "" : rest.substr(gap + 1);
      const int i = which == "counter" ? 0 : which == "voltmeter" ? 1 : -1;
      if (i < 0 || at.empty()) return "probe counter|voltmeter POINT|auto";
      if (!meters_[i]) return which + ": not served (--scpi-" + which + "=PORT)";
      if (at == "auto") {
        meters_[i]->hold_probe(std::nullopt);
        return "probe " + which + " where the screen names";
      }
      const std::optional<qm::sim::TestPoint> p = qm::sim::point_by_name(at);
      if (!p) return "? probe " + which + " " + at + " (TP7 TP1 TP5 TP3-TP4 TP2 NTP2 AUDIO, auto)";
      meters_[i]->hold_probe(*p);
      return "probe " + which + " on " + std::string(qm::sim::point_name(*p));
    }
    const int i = word == "counter" ? 0 : 1;
    if (!meter_servers_[i]) return word + ": not served (--scpi-" + word + "=PORT)";
    std::string reply = meter_servers_[i]->command(rest);
    return reply.empty() ? "? " + word + " " + rest + " (type help)" : word + ": " + reply;
  }
  static std::string scpi_help() {
    return "\n  scpi [WORD]   the generator on --scpi (scpi2: on --scpi2): its state; output,\n"
           "                last (command), mute, answer, error (the next setting fails), close\n"
           "  counter [WORD], voltmeter [WORD]   the same for --scpi-counter, --scpi-voltmeter\n"
           "                (error: the next reading is no number)\n"
           "  probe counter|voltmeter POINT|auto   the probe held on a test point, or where the\n"
           "                screen's state names (auto)";
  }

  qm::sim::Receiver& receiver_;
  qm::sim::PtyServer& server_;
  qm::sim::ScpiServer* scpi_;
  qm::sim::ScpiServer* scpi2_;
  qm::sim::ScpiServer* meter_servers_[2] = {nullptr, nullptr};
  qm::sim::ScpiMeterInstrument* meters_[2] = {nullptr, nullptr};
  bool on_terminal_;
  std::string line_;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string error;
  std::optional<qm::sim::SimOptions> options = qm::sim::parse_sim_options(args, error);
  if (!options) {
    std::cerr << "qm4620-sim: " << error << '\n' << qm::sim::sim_usage();
    return 2;
  }
  if (options->help) {
    std::cout << qm::sim::sim_usage();
    return 0;
  }

  try {
    // The receiver and its generators are only models until a part or the server uses them.
    qm::sim::Receiver receiver(options->receiver);
    receiver.set_recording(false);
    qm::sim::apply_bench(*options, receiver);
    qm::sim::VirtualInstruments generators(receiver);

    // The parts are opened before the pseudo-terminal is set up, so a refusal changes nothing.
    qm::shell::SteadyClock trace_clock;
    qm::sim::SimRun run{
        .options = *options, .clock = trace_clock, .receiver = receiver, .generators = generators};
    const qm::sim::SimParts parts = qm::sim::sim_parts(*options);
    if (const auto refusal = qm::sim::open_sim_parts(parts, run)) {
      std::cerr << "qm4620-sim: " << refusal->reason << '\n';
      return refusal->status;
    }
    qm::sim::PtyServer server(receiver, options->line);
    for (const auto& part : parts.list) part->attach(run, server);

    g_server = &server;
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
    // In the background of a shell the receiver keeps serving: it neither stops to read the
    // terminal nor, where the terminal asks for it (tostop), to write its device's name.
    if (isatty(STDIN_FILENO)) {
      signal(SIGTTIN, SIG_IGN);
      signal(SIGTTOU, SIG_IGN);
    }

    if (options->panel) {
      // The panel names the device on its own screen; nothing else may write to the terminal.
      qm::sim::Panel panel(receiver, server);
      panel.show_scpi(run.scpi[0], run.scpi[1]);
      panel.show_meters(run.meter_servers, run.meters);
      server.serve(
          STDIN_FILENO, [&panel] { return panel.on_input(); },
          [&panel](double now_s) { return panel.on_wait(now_s); });
    } else {
      std::cout << server.device_path() << std::endl;
      // Each part's address on a line of its own, after the device.
      for (const auto& part : parts.list) {
        if (const std::string line = part->address_line(); !line.empty()) {
          std::cout << line << std::endl;
        }
      }
      std::cerr << "qm4620-sim: virtual receiver on " << server.device_path()
                << " (type help for bench commands, Ctrl-C to stop)\n";
      BenchInput input(receiver, server, run.scpi[0], run.scpi[1]);
      input.serve_meters(run.meter_servers, run.meters);
      server.serve(STDIN_FILENO, [&input] { return input.on_readable(); });
    }
    g_server = nullptr;
  } catch (const qm::Fault& f) {
    g_server = nullptr;
    std::cerr << "qm4620-sim: " << f.what() << (f.where().empty() ? "" : " (" + f.where() + ")")
              << '\n';
    return 1;
  } catch (const std::exception& e) {
    g_server = nullptr;
    std::cerr << "qm4620-sim: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
