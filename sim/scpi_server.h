// The virtual receiver's generators as bench instruments: a raw SCPI socket on 127.0.0.1, as a
// real signal generator serves one, so the program's real path to an instrument can be worked
// without one.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "link/generator.h"
#include "link/trace.h"

namespace qm::sim {

// Text from a client as the panel and the answers may show it: printable ASCII as it is, every
// other byte as \xNN, 200 bytes at most.
std::string scpi_shown(std::string_view text);

// What every virtual instrument's SCPI shares: text in capitals, text without the blanks around
// it, a header's word against a mnemonic (its short form, the capitals, or its long one), and a
// program message's units apart by ';', each trimmed and handed to unit with the answers so far.
std::string scpi_upper(std::string_view s);
std::string_view scpi_trim(std::string_view s);
bool scpi_mnemonic_matches(std::string_view word, std::string_view mnemonic);
std::vector<std::string> scpi_units(
    std::string_view line,
    const std::function<void(std::string_view unit, std::vector<std::string>& answers)>& unit);

// An instrument's error queue as SCPI keeps it: ten at most, the last then "Queue overflow";
// *CLS empties it, :SYSTem:ERRor? takes the oldest ("0,"No error"" when there is none).
class ScpiErrorQueue {
 public:
  void add(int code, std::string_view text);
  std::string next();
  void clear() { errors_.clear(); }

 private:
  static constexpr std::size_t kMost = 10;
  std::deque<std::string> errors_;
};

// An instrument behind the socket, without the socket: one line in, the answers of its queries
// out, apart by ';' within a line.
class ScpiResponder {
 public:
  virtual ~ScpiResponder() = default;
  virtual std::vector<std::string> take_line(std::string_view line) = 0;
  // What the bench command "scpi" shows of it after the address ("output on, 7100000 Hz, ...").
  virtual std::string state() const = 0;
  // The bench command "scpi error": its next answer or setting fails as the instrument's faults
  // do; the text to show.
  virtual std::string fail_next() = 0;
};

// The generator behind the socket: one line in, the answers of its queries out. It takes *IDN?,
// *RST, *OPC?, *CLS, [:SOURce]:FREQuency[:CW], [:SOURce]:POWer[:LEVel]
// [:IMMediate][:AMPLitude], :OUTPut[:STATe] and their queries, and :SYSTem:ERRor[:NEXT]?, in
// their long and short forms, any case, with units (HZ, KHZ, MHZ, GHZ; DBM), several in a line
// apart by ';'. What it cannot take goes into its error queue, as SCPI has it.
class ScpiInstrument final : public ScpiResponder {
 public:
  explicit ScpiInstrument(link::Generator& generator, std::string identity)
      : generator_(generator), identity_(std::move(identity)) {}

  std::vector<std::string> take_line(std::string_view line) override;
  std::string state() const override;
  std::string fail_next() override {
    fail_next_setting();
    return "scpi error on the next setting";
  }
  bool output_on() const { return generator_.setting().output_on; }

  // The instrument's range (wider than the receiver's: the program must keep to that one).
  static constexpr double kLowest_hz = 9e3;
  static constexpr double kHighest_hz = 3e9;
  static constexpr double kLowest_dbm = -130.0;
  static constexpr double kHighest_dbm = 13.0;

  // The next setting command is answered with an error in the queue (for a fault on the bench).
  void fail_next_setting() { fail_next_ = true; }

 private:
  void unit(std::string_view text, std::vector<std::string>& answers);
  void error(int code, std::string_view text);

  link::Generator& generator_;
  std::string identity_;
  ScpiErrorQueue errors_;
  bool fail_next_ = false;
};

// Listens on 127.0.0.1 only; each connection is an instrument's session. Served from the
// virtual receiver's own loop: fd() is readable whenever a connection or a line waits.
class ScpiServer {
 public:
  // port 0: any free one. Throws qm::Fault when the port cannot be had.
  ScpiServer(link::Generator& generator, int port, std::string name, link::Trace* trace);
  // Another instrument behind the socket (a counter, a voltmeter), the caller's.
  ScpiServer(ScpiResponder& responder, int port, std::string name, link::Trace* trace);
  ~ScpiServer();
  ScpiServer(const ScpiServer&) = delete;
  ScpiServer& operator=(const ScpiServer&) = delete;

  int port() const { return port_; }
  std::string address() const { return "tcp://127.0.0.1:" + std::to_string(port_); }
  int fd() const { return epoll_; }
  // Takes what is waiting: connections, lines, connections that ended.
  void on_readable();

  // A command that came in, with its time of day ("12:00:01.250").
  struct Seen {
    std::string time;
    std::string line;
  };
  const std::deque<Seen>& recent() const { return recent_; }
  static constexpr std::size_t kRecent = 8;
  // Runs after each command that came in.
  void on_command(std::function<void()> f) { on_command_ = std::move(f); }
  std::size_t connections() const { return clients_.size(); }

  // The bench command "scpi WORD": "" (the state: output, frequency, level, connections),
  // "output" (only whether the output is on), "last" (the last command that came in), and the
  // faults "mute" (lines are read, nothing is answered), "answer" (answered again), "error" (the
  // next setting gets an error), "close" (every connection closed; new ones are taken). Returns the
  // text to show; "" for a word it does not know.
  std::string command(std::string_view word);

 private:
  ScpiServer(std::unique_ptr<ScpiInstrument> own, ScpiResponder* responder, int port,
             std::string name, link::Trace* trace);
  struct Client {
    std::string pending;
  };
  void accept_all();
  void read_client(int fd);
  void drop(int fd);
  void note(const std::string& line);

  std::unique_ptr<ScpiInstrument> generator_;  // a generator's own instrument
  ScpiResponder& instrument_;
  std::string name_;
  link::Trace* trace_;
  int listen_ = -1;
  int epoll_ = -1;
  int port_ = 0;
  std::map<int, Client> clients_;
  std::deque<Seen> recent_;
  std::function<void()> on_command_;
  bool mute_ = false;
};

}  // namespace qm::sim
