// The roof. The walk through the run's parts, and the last resort's list.
#include "app/run_part.h"

#include <atomic>
#include <iterator>

#include "link/tty_port.h"

namespace qm::app {

void RunPart::attach(Run&, Program&) {}

RunPart::LastResortStep RunPart::last_resort() const {
  return nullptr;
}

std::string RunPart::close() {
  return {};
}

bool RunPart::left_unsafe() const {
  return false;
}

RunParts run_parts(const Options& options) {
  RunParts parts;
  // First: a limits file with a mistake in it is told before anything is made or opened.
  if (!options.no_records) parts.push_back(limits_part());
  if (!options.trace.empty()) parts.push_back(trace_part());
  if (!options.no_records) parts.push_back(record_part());
  if (!options.workshop.empty()) parts.push_back(workshop_part());
  parts.push_back(cut_short_part());
  if (!options.generator.empty()) parts.push_back(generator_part(0));
  if (!options.generator2.empty()) parts.push_back(generator_part(1));
  if (!options.counter.empty()) parts.push_back(counter_part());
  if (!options.voltmeter.empty()) parts.push_back(voltmeter_part());
  parts.push_back(bench_part());
  return parts;
}

bool open_parts(std::span<const std::unique_ptr<RunPart>> parts, Run& run, std::string& refusal) {
  for (auto part = parts.begin(); part != parts.end(); ++part) {
    if ((*part)->open(run, refusal)) continue;
    // While an instrument's library is in use, standard error is not the terminal: every part
    // opened so far is let go before the refusal is written.
    close_parts({parts.begin(), part});
    return false;
  }
  return true;
}

void attach_parts(std::span<const std::unique_ptr<RunPart>> parts, Run& run, Program& p) {
  for (const auto& part : parts) part->attach(run, p);
}

std::string close_parts(std::span<const std::unique_ptr<RunPart>> parts, bool* left_unsafe) {
  std::vector<std::string> notices(parts.size());
  for (std::size_t i = parts.size(); i-- > 0;) {
    notices[i] = parts[i]->close();
    if (left_unsafe && parts[i]->left_unsafe()) *left_unsafe = true;
  }
  std::string all;
  for (const std::string& notice : notices) all += notice;
  return all;
}

namespace {

// Filled before anything is opened, read by a signal handler: a fixed array and its length.
constexpr int kMaxSteps = 16;
RunPart::LastResortStep g_steps[kMaxSteps];
std::atomic<int> g_step_count{0};

}  // namespace

void add_last_resort_step(RunPart::LastResortStep step) {
  const int n = g_step_count.load();
  if (step == nullptr || n == kMaxSteps) return;
  for (int i = 0; i < n; ++i) {
    if (g_steps[i] == step) return;
  }
  g_steps[n] = step;
  g_step_count.store(n + 1);
}

void prepare_last_resort(std::span<const std::unique_ptr<RunPart>> parts,
                         RunPart::LastResortStep terminal) {
  for (const auto& part : parts) add_last_resort_step(part->last_resort());
  add_last_resort_step(link::release_ports_in_emergency);
  add_last_resort_step(terminal);
}

void last_resort() {
  const int n = g_step_count.load();
  for (int i = 0; i < n; ++i) g_steps[i]();
}

}  // namespace qm::app
