/*
 * Checks SeededRandom and uuidString. Equal seeds must give equal streams and different seeds
 * different ones. Bounded draws and oneIn must stay in range and hit the expected rate. A UUID
 * string must match the upper-case version-4 layout and repeat for the same seed.
 */
#include "Runtime/Random.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "Runtime/Uuid.h"

namespace tlk {
namespace {

TEST(Random, SeedDeterminesTheSequence) {
  SeededRandom a(5), b(5), c(6);
  bool allEqual = true, anyDiffers = false;
  for (int i = 0; i < 100; ++i) {
    const uint64_t x = a.nextU64();
    allEqual = allEqual && x == b.nextU64();
    // Generator c, seeded 6, needs to differ from a only once in 100 draws for the test to pass.
    anyDiffers = anyDiffers || x != c.nextU64();
  }
  EXPECT_TRUE(allEqual);
  EXPECT_TRUE(anyDiffers);
}

TEST(Random, BoundedDrawsAndOneInN) {
  SeededRandom r(1);
  std::set<uint64_t> seen;
  int hits = 0;
  for (int i = 0; i < 20000; ++i) {
    const uint64_t v = r.below(6);
    ASSERT_LT(v, 6u);
    seen.insert(v);
    hits += r.oneIn(20);
    const double u = r.uniform();
    ASSERT_GE(u, 0.0);
    ASSERT_LT(u, 1.0);
  }
  EXPECT_EQ(seen.size(), 6u);
  // The standard deviation of the hit count is about sqrt(20000 × 0.05 × 0.95) ≈ 31, so the
  // tolerance of 150 is nearly five of them.
  EXPECT_NEAR(hits, 1000, 150);  // 1/20 of 20000
  EXPECT_TRUE(r.oneIn(1));
  // below(0) is expected to return 0 rather than fail.
  EXPECT_EQ(r.below(0), 0u);
}

TEST(Uuid, VersionFourUpperCaseAndReproducible) {
  SeededRandom a(9), b(9);
  const std::string u = uuidString(a);
  EXPECT_TRUE(
      std::regex_match(u, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
      << u;
  EXPECT_EQ(u, uuidString(b));
  // A second call on a continues its stream, so it must give a different string from the first.
  EXPECT_NE(uuidString(a), u);
}

}  // namespace
}  // namespace tlk
