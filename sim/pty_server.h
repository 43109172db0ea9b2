// The virtual receiver on a pseudo-terminal, paced like a 1200 bit/s line.
#pragma once

#include <termios.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "link/trace.h"
#include "shell/clock.h"
#include "sim/firmware.h"
#include "sim/line_noise.h"
#include "sim/sim_port.h"

namespace qm::sim {

// Opens a pseudo-terminal whose far end (device_path()) a serial program opens as its port. The
// server keeps a far-end descriptor of its own, so a client can close and come back. Bytes from
// the client reach the receiver one byte time apart at the soonest, however fast the client
// writes; each answer is written one byte time after its opcode has arrived, so the exchange
// runs no faster than the real line.
class PtyServer {
 public:
  // Throws Fault when the pseudo-terminal cannot be set up.
  explicit PtyServer(Receiver& receiver, LineOptions line = {});
  ~PtyServer();
  PtyServer(const PtyServer&) = delete;
  PtyServer& operator=(const PtyServer&) = delete;

  const std::string& device_path() const { return path_; }

  // What on_input made of a readable input descriptor: taken (watch it on), not the server's to
  // read at the moment (look again a little later), or ended (watch it no more).
  enum class Input { kTaken, kNotNow, kEnded };

  // Serves until request_stop(). When input_fd is not -1, on_input runs whenever it is readable.
  // on_wait, when given, runs before every wait and gives the time (on clock()) by which it wants
  // to run again, +inf when the next event is soon enough.
  void serve(int input_fd = -1, const std::function<Input()>& on_input = {},
             const std::function<double(double now_s)>& on_wait = {});

  // Runs for every opcode byte the powered receiver takes, with the time it arrived.
  void watch_opcodes(std::function<void(std::uint8_t opcode, double arrival_s)> watch) {
    watch_ = std::move(watch);
  }
  const shell::Clock& clock() const { return clock_; }

  // Safe from a signal handler and from another thread.
  void request_stop();

  // Another descriptor served in the same loop (a bench instrument's socket): on_readable runs
  // whenever it is readable. Called before serve().
  void watch_also(int fd, std::function<void()> on_readable) {
    also_.push_back({fd, std::move(on_readable)});
  }

  // Runs each time the terminal has been put back after the last program on it went away.
  void watch_put_back(std::function<void()> watch) { put_back_watch_ = std::move(watch); }

  // From now on every byte from the program (at its arrival) and to it (when written), noise
  // included, goes to trace as well; nullptr for none. The trace must outlive the server.
  void set_trace(link::Trace* trace);

 private:
  struct Incoming {
    std::uint8_t byte;
    double arrival_s;
  };
  void act(double now_s);
  void read_client(double now_s);
  double next_event_s() const;
  void read_notices();
  bool last_one_gone();
  void put_back();

  Receiver& receiver_;
  LineOptions line_;
  shell::SteadyClock clock_;
  int master_ = -1;
  int slave_ = -1;
  int stop_read_ = -1;
  int stop_write_ = -1;
  std::string path_;
  // The server's own settings of the terminal, given back whenever a program leaves it.
  termios settings_{};
  // Opens and closes of the far end (inotify).
  int notices_ = -1;
  std::function<void()> put_back_watch_;

  std::deque<Incoming> incoming_;
  struct Outgoing {
    std::uint8_t byte;
    bool noise;  // unasked for
  };
  std::multimap<double, Outgoing> outgoing_;  // write time -> byte
  link::Trace* trace_ = nullptr;
  double in_free_s_ = 0.0;
  double out_free_s_ = 0.0;
  double master_quiet_until_s_ = 0.0;
  LineNoise noise_;
  std::function<void(std::uint8_t, double)> watch_;
  struct Also {
    int fd;
    std::function<void()> on_readable;
  };
  std::vector<Also> also_;
};

}  // namespace qm::sim
