#pragma once

#include <cstdint>
#include <mutex>

namespace tlk {

// Injectable source of randomness: sampled "(1/N)" logs, identifiers and simulated impairments all
// draw from one of these so that a run is reproducible from its seed.
class RandomSource {
 public:
  virtual ~RandomSource() = default;
  virtual uint64_t nextU64() = 0;

  // Uniform in [0, 1).
  double uniform() { return static_cast<double>(nextU64() >> 11) * 0x1.0p-53; }
  // Uniform in [0, bound); 0 when bound is 0.
  uint64_t below(uint64_t bound);
  // True with probability 1/n (always for n <= 1).
  bool oneIn(uint64_t n) { return n <= 1 || below(n) == 0; }
};

// xoshiro256** seeded through SplitMix64; thread-safe.
class SeededRandom final : public RandomSource {
 public:
  explicit SeededRandom(uint64_t seed);
  // Seeded from the operating system's entropy.
  SeededRandom();
  uint64_t nextU64() override;

 private:
  std::mutex mutex_;
  uint64_t s_[4];
};

}  // namespace tlk
