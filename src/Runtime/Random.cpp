/*
 * Gives every random source a bounded draw, and implements a seeded generator whose four state
 * words come from a SplitMix64 sequence. nextU64 holds a lock for each state step, so concurrent
 * callers never share one output.
 */
#include "Runtime/Random.h"

#include <random>

namespace tlk {

uint64_t RandomSource::below(uint64_t bound) {
  if (bound == 0) return 0;
  // Rejection sampling keeps the result unbiased.
  const uint64_t limit = UINT64_MAX - UINT64_MAX % bound;
  uint64_t v;
  do {
    v = nextU64();
  } while (v >= limit);
  return v % bound;
}

namespace {
uint64_t splitMix64(uint64_t& x) {
  uint64_t z = (x += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}
uint64_t rotl(uint64_t x, int k) {
  return (x << k) | (x >> (64 - k));
}
uint64_t entropySeed() {
  std::random_device rd;
  // Two random_device results are combined, the first shifted into the high half.
  return (static_cast<uint64_t>(rd()) << 32) ^ rd();
}
}  // namespace

SeededRandom::SeededRandom(uint64_t seed) {
  // Each state word takes the next SplitMix64 output as the seed is stepped in place.
  for (auto& s : s_) s = splitMix64(seed);
}

SeededRandom::SeededRandom() : SeededRandom(entropySeed()) {}

uint64_t SeededRandom::nextU64() {
  std::lock_guard lock(mutex_);
  const uint64_t result = rotl(s_[1] * 5, 7) * 9;
  const uint64_t t = s_[1] << 17;
  s_[2] ^= s_[0];
  s_[3] ^= s_[1];
  s_[1] ^= s_[2];
  s_[0] ^= s_[3];
  s_[2] ^= t;
  s_[3] = rotl(s_[3], 45);
  return result;
}

}  // namespace tlk
