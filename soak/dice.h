// The soak's one source of chance: every key, fault and receiver of a run comes from it, so that
// a seed repeats the run.
#pragma once

#include <cstdint>
#include <random>

namespace qm::soak {

class Dice {
 public:
  explicit Dice(std::uint64_t seed) : rng_(seed) {}

  double uniform(double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(rng_);
  }
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  bool chance(double p) { return uniform(0.0, 1.0) < p; }
  // The time to the next of events that come at random, mean_s apart on average.
  double gap_s(double mean_s) { return std::exponential_distribution<double>(1.0 / mean_s)(rng_); }

 private:
  std::mt19937_64 rng_;
};

}  // namespace qm::soak
