// Real bench instruments: a frequency counter or a voltmeter under SCPI on the receiver's test
// points. It never makes the program wait: a reading asked for is taken by a thread of its own.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "instruments/scpi.h"
#include "instruments/transport.h"
#include "link/meter.h"
#include "link/trace.h"

namespace qm::instruments {

class ScpiMeter final : public link::Meter {
 public:
  // How long a reading may take: a counter's gate, a period of a second waited for and counted.
  static constexpr double kReadingTimeout_s = 5.0;
  // How long the start's answers may take.
  static constexpr double kAnswerTimeout_s = 2.0;

  // Connects and starts the instrument clean as kind (counter or voltmeter). Nothing, and the
  // reason in why, when the address is not one, the instrument cannot be reached, does not
  // answer or is of another kind. role ("counter", "voltmeter") stands before its lines in the
  // trace and names its readings in the record.
  static std::unique_ptr<ScpiMeter> connect(const std::string& address, InstrumentKind kind,
                                            const std::string& role, link::Trace* trace,
                                            std::string& why);
  // For a transport already open (the tests' instruments).
  static std::unique_ptr<ScpiMeter> start(std::unique_ptr<Transport> transport, InstrumentKind kind,
                                          const std::string& role, link::Trace* trace,
                                          std::string& why,
                                          std::span<const ScpiDialect> table = scpi_dialects());

  ~ScpiMeter() override;
  ScpiMeter(const ScpiMeter&) = delete;
  ScpiMeter& operator=(const ScpiMeter&) = delete;

  bool reads(link::Quantity q) const override;
  std::uint64_t ask(link::Quantity q, std::string_view point) override;
  std::vector<link::MeterReading> take() override;
  bool busy() const override;
  std::string failure() const override;
  std::string_view by() const override { return role_; }
  std::string identity() const override { return identity_; }

  // Blocks until no reading is under way, timeout_s at most; true when none is.
  bool wait_idle(double timeout_s);

 private:
  ScpiMeter(std::unique_ptr<Transport> transport, const ScpiDialect& dialect, std::string identity,
            std::string role, link::Trace* trace);
  struct Wanted {
    std::uint64_t ask;
    link::Quantity quantity;
    std::string point;
  };
  void work();
  link::MeterReading read(const Wanted& w);
  void note(std::string_view what, std::string_view text);

  std::unique_ptr<Transport> transport_;
  const ScpiDialect& dialect_;
  const std::string identity_;
  const std::string role_;
  link::Trace* trace_;
  std::optional<link::Quantity> configured_;  // the worker's own

  mutable std::mutex m_;
  std::condition_variable changed_;
  std::condition_variable idle_;
  std::uint64_t asks_ = 0;
  std::optional<Wanted> wanted_;
  bool working_ = false;
  bool stop_ = false;
  std::vector<link::MeterReading> readings_;
  std::string failure_;
  std::thread worker_;
};

}  // namespace qm::instruments
