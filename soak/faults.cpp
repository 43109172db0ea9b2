// The soak's faults of the line and its own SIGTERM at a byte of the editor's save.
#include "soak/faults.h"

#include <algorithm>
#include <csignal>
#include <string>

#include "shell/fault.h"

namespace qm::soak {

namespace {

constexpr double kMeanFaultGap_s = 60.0;

}  // namespace

Faults::Faults(Dice& dice, shell::Clock& clock, Report& report, bool enabled)
    : dice_(dice), clock_(clock), report_(report), enabled_(enabled) {
  next_fault_s_ = dice_.gap_s(kMeanFaultGap_s);
}

bool Faults::line_troubled() const {
  return std::any_of(ports_.begin(), ports_.end(), [](const SoakPort* p) {
    return p->options.line_cut || p->options.device_gone;
  });
}

void Faults::tick() {
  if (!enabled_) return;
  const double t = clock_.now_s();
  if (fault_active_ && t >= fault_until_s_) end_fault();
  if (!fault_active_ && t >= next_fault_s_) start_fault();
}

void Faults::start_fault() {
  const double t = clock_.now_s();
  next_fault_s_ = t + dice_.gap_s(kMeanFaultGap_s);
  SoakPort* port = ports_.empty() ? nullptr : ports_.back();
  const int roll = dice_.pick(0, 99);
  FaultKind kind = roll < 30   ? FaultKind::kSilent
                   : roll < 60 ? FaultKind::kNoise
                   : roll < 75 ? FaultKind::kBurst
                               : FaultKind::kGone;
  // Without an open port only the device itself can go; mostly the fault waits for a port.
  if (port == nullptr) {
    if (dice_.chance(0.9)) {
      next_fault_s_ = t + dice_.uniform(1.0, 10.0);
      return;
    }
    kind = FaultKind::kGone;
  }
  ++report_.faults[static_cast<std::size_t>(kind)];
  if (kind == FaultKind::kSilent || kind == FaultKind::kGone) ++line_epoch_;
  switch (kind) {
    case FaultKind::kSilent:
      port->options.line_cut = true;
      fault_active_ = true;
      fault_until_s_ = t + dice_.uniform(0.5, 20.0);
      break;
    case FaultKind::kNoise:
    case FaultKind::kBurst: {
      const int n = kind == FaultKind::kNoise
                        ? dice_.pick(1, 8)
                        : dice_.pick(static_cast<int>(sim::kReceiveQueueSize) + 1, 700);
      std::vector<std::uint8_t> bytes(static_cast<std::size_t>(n));
      for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(dice_.pick(0, 255));
      port->inject(bytes);
      ++faults_ended_;
      break;
    }
    case FaultKind::kGone:
      // The cable is unplugged: what was open stays dead, a new opening fails until it is back.
      gone_ = true;
      for (SoakPort* p : ports_) p->options.device_gone = true;
      fault_active_ = true;
      fault_until_s_ = t + dice_.uniform(1.0, 60.0);
      break;
  }
  active_kind_ = kind;
}

void Faults::end_fault() {
  fault_active_ = false;
  ++line_epoch_;
  ++faults_ended_;
  if (active_kind_ == FaultKind::kSilent) {
    for (SoakPort* p : ports_) p->options.line_cut = false;
  }
  if (active_kind_ == FaultKind::kGone) gone_ = false;
}

std::unique_ptr<link::Port> Faults::open_port(int port_number, sim::Receiver& receiver) {
  tick();
  ++report_.logons;
  if (port_number != 1 && port_number != 2) {
    throw Fault(kDeviceUnavailable, "COM" + std::to_string(port_number));
  }
  if (gone_) throw Fault(kDeviceUnavailable, "virtual receiver (unplugged)");
  return std::make_unique<SoakPort>(*this, clock_, receiver);
}

void Faults::byte_sent() {
  if (signal_countdown_ > 0 && --signal_countdown_ == 0) {
    signal_raised_ = true;
    ::raise(SIGTERM);
  }
}

const char* fault_name(FaultKind kind) {
  switch (kind) {
    case FaultKind::kSilent:
      return "receiver silent";
    case FaultKind::kNoise:
      return "noise bytes";
    case FaultKind::kBurst:
      return "bursts past the 512-byte queue";
    case FaultKind::kGone:
      return "device gone and back";
  }
  return "";
}

}  // namespace qm::soak
