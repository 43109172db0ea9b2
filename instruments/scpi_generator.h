// Real bench instruments: a signal generator under SCPI as the bench's generator. It never makes
// the program wait: settings go into a queue that a thread of its own works off.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "instruments/scpi.h"
#include "instruments/transport.h"
#include "link/generator.h"
#include "link/trace.h"

namespace qm::instruments {

// How long an instrument has for each answer.
inline constexpr double kAnswerTimeout_s = 2.0;

class ScpiGenerator final : public link::Generator {
 public:
  // Connects, asks *IDN? and switches the RF output off, each within kAnswerTimeout_s. Nothing,
  // and the reason in why, when the address is not one, the instrument cannot be reached or does
  // not answer. name ("--generator") stands before its lines in the trace.
  static std::unique_ptr<ScpiGenerator> connect(const std::string& address, const Limits& limits,
                                                const std::string& name, link::Trace* trace,
                                                std::string& why);

  // For a transport already open (the tests' instruments): asks *IDN? and switches the output
  // off as connect does.
  static std::unique_ptr<ScpiGenerator> start(std::unique_ptr<Transport> transport,
                                              const Limits& limits, const std::string& name,
                                              link::Trace* trace, std::string& why);

  // As close().
  ~ScpiGenerator() override;
  ScpiGenerator(const ScpiGenerator&) = delete;
  ScpiGenerator& operator=(const ScpiGenerator&) = delete;

  void set_frequency(double frequency_hz) override;
  void set_level(double level_dbm) override;
  void set_output(bool on) override;
  // What was last asked for; the output off while a level above the limit or a frequency
  // outside the receiver's range is asked for.
  link::GeneratorSetting setting() const override;
  bool wait_applied(double timeout_s) override { return wait_idle(timeout_s); }
  // Why the last setting asked for is not given: a level above the limit (--generator-max) or a
  // frequency outside 100 kHz to 30 MHz is never sent, the output goes off instead.
  std::string refusal() const override;
  // Empty while the instrument follows; once it has failed, why, and the bench leaves the
  // generator to the technician from then on.
  std::string failure() const override;

  // Stops following and switches the output off (where the instrument still answers, its error
  // queue confirming it), then lets the instrument go. False when its output may still be on
  // (an :OUTP ON went out and no :OUTP OFF was confirmed after it).
  // Once closed, nothing more is sent.
  bool close();
  // The first time the output could not be switched off while it may have been on, why; empty
  // when it never was.
  std::string off_failure() const;

  // The instrument's answer to *IDN?, as it gave it.
  const std::string& identity() const { return identity_; }
  // Blocks until every setting asked for so far has been applied or given up, for timeout_s at
  // most; true when done.
  bool wait_idle(double timeout_s);

 private:
  ScpiGenerator(std::unique_ptr<Transport> transport, const ScpiDialect& dialect,
                std::string identity, const Limits& limits, std::string name, link::Trace* trace);
  void work();
  bool differs() const;
  bool apply(const link::GeneratorSetting& want);
  // One command, then the error queue. False when the instrument failed.
  bool command(const std::string& line);
  void switch_off_at_the_end();
  // The output off, confirmed by the error queue, within a short time (the instrument may be
  // gone).
  bool confirm_off(std::string& why);
  void off_failed(const std::string& why);
  void fail(const std::string& why);
  void note(std::string_view what, std::string_view text);

  std::unique_ptr<Transport> transport_;
  const ScpiDialect& dialect_;
  const std::string identity_;
  const Limits limits_;
  const std::string name_;
  link::Trace* trace_;

  mutable std::mutex m_;
  std::condition_variable changed_;
  std::condition_variable idle_;
  link::GeneratorSetting wanted_;  // as the receiver is to see it
  InstrumentState told_;           // as the instrument was last told (the worker's own)
  bool may_be_on_ = false;  // an :OUTP ON went out, no confirmed :OUTP OFF since (the worker's)
  bool frequency_refused_ = false;  // outside the receiver's range: the output stays off
  bool level_refused_ = false;      // above the limit: the output stays off
  bool busy_ = false;
  bool stop_ = false;
  std::string failure_;
  std::string off_failure_;
  int emergency_slot_ = -1;
  std::thread worker_;
};

// For the way out that has nothing left but async-signal-safe calls (a crash, a second signal):
// writes a prepared output-off line to every instrument reached by a socket or a device file, and
// puts standard error back where the library's messages were taken off it. VXI-11 needs an RPC,
// which such a handler cannot make: that instrument's output stays as it was.
void output_off_in_emergency();

}  // namespace qm::instruments
