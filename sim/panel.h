// The bench panel of qm4620-sim: the virtual receiver's state and the bench's controls on a
// screen of their own, drawn with ncurses in the terminal qm4620-sim runs in (the rows and keys
// themselves are panel_view's).
#pragma once

#include <string>
#include <vector>

#include "sim/firmware.h"
#include "sim/panel_view.h"
#include "sim/pty_server.h"
#include "sim/scpi_server.h"
#include "sim/virtual_meters.h"

struct screen;

namespace qm::sim {

// The panel on the terminal: keys from stdin, the rows drawn cell by cell where they changed.
class Panel {
 public:
  // Takes over the terminal on stdin and stdout; throws std::runtime_error when it cannot.
  Panel(Receiver& receiver, PtyServer& server);
  ~Panel();
  Panel(const Panel&) = delete;
  Panel& operator=(const Panel&) = delete;

  // Keys are waiting on stdin: taken, or kEnded when the terminal has gone (the server is then
  // stopped).
  PtyServer::Input on_input();
  // Before the server waits: draws when something changed, at most kFramesPerSecond times a
  // second; gives the time it wants to run again.
  double on_wait(double now_s);
  // Shows the SCPI servers' addresses and the commands that come in (nullptr for none).
  void show_scpi(ScpiServer* first, ScpiServer* second);
  // Shows the counter's and the voltmeter's addresses (servers) and what each was last asked and
  // answered (meters); nullptr for one not served.
  void show_meters(ScpiServer* const servers[2], const ScpiMeterInstrument* const meters[2]);

  static constexpr double kFramesPerSecond = 25.0;

 private:
  void draw();
  void take_scpi_commands();
  // The addresses of every instrument served, in the order of the options.
  void show_addresses();
  // What the counter and the voltmeter were last asked and answered, into the view.
  void take_meter_exchanges();

  ScpiServer* scpi_[2] = {nullptr, nullptr};
  ScpiServer* meter_servers_[2] = {nullptr, nullptr};
  const ScpiMeterInstrument* meters_[2] = {nullptr, nullptr};

  Receiver& receiver_;
  PtyServer& server_;
  PanelControls controls_;
  ::screen* term_ = nullptr;
  bool dirty_ = true;
  bool redraw_all_ = true;
  double last_draw_s_ = -1e9;
  std::vector<std::string> shown_;
  int idle_reads_ = 0;
};

}  // namespace qm::sim
