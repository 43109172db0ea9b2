// Unasked-for bytes on the virtual receiver's line: a seeded, repeatable stream of random bytes.
#pragma once

#include <cstdint>
#include <limits>
#include <random>

namespace qm::sim {

// Bytes at random moments, on average rate_per_s of them per second (a Poisson stream).
class LineNoise {
 public:
  LineNoise() = default;
  LineNoise(double rate_per_s, std::uint32_t seed, double start_s) : rng_(seed) {
    if (rate_per_s > 0.0 && rate_per_s < std::numeric_limits<double>::infinity()) {
      gap_ = std::exponential_distribution<double>(rate_per_s);
      active_ = true;
      next_s_ = start_s + gap_(rng_);
    }
  }

  // When the next byte arrives; infinity for a quiet line.
  double next_s() const { return next_s_; }

  // The byte due at next_s(); the one after it is scheduled.
  std::uint8_t take() {
    auto byte = static_cast<std::uint8_t>(rng_() & 0xFF);
    if (active_) next_s_ += gap_(rng_);
    return byte;
  }

 private:
  std::mt19937 rng_{1};
  std::exponential_distribution<double> gap_{1.0};
  bool active_ = false;
  double next_s_ = std::numeric_limits<double>::infinity();
};

}  // namespace qm::sim
