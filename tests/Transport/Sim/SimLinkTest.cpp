/*
 * Drives one SimLink directly on a fresh SimRuntime and checks that measured loss, duplication,
 * delay, jitter, ordering, bandwidth pacing, outage drops and seed determinism match the
 * LinkConditions given. The helper run schedules evenly spaced sends on the main queue, runs the
 * runtime until idle, and returns the arrival order, the delay of each arrival and the link's
 * counters. Each test then compares those against numbers derived from the settings.
 */
#include "Transport/Sim/SimLink.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "Runtime/SimRuntime.h"

namespace tlk::sim {
namespace {

// One entry is recorded per delivery, so a duplicated packet appears twice in order and delaysMs
// and a lost one not at all.
struct Trace {
  std::vector<int> order;        // packet numbers in arrival order
  std::vector<double> delaysMs;  // one per arrival
  LinkCounters counters;
};

// Sends `count` packets of `bytes`, one every `intervalMs`, through one link.
Trace run(const LinkConditions& conditions, int count, double intervalMs = 10, size_t bytes = 200,
          uint64_t seed = 7) {
  SimRuntime rt;
  SeededRandom random(seed);
  auto queue = rt.makeSerialQueue("link");
  SimLink link(*queue, rt.clock(), random);
  link.setConditions(conditions);
  Trace trace;
  for (int i = 0; i < count; ++i) {
    // Packet i is sent at i * intervalMs ms, so with the default 10 ms, 20000 packets span 200 s
    // of simulated time. The callbacks capture trace, link and rt by reference, which works
    // because runUntilIdle below drains every event before they go out of scope.
    rt.mainQueue().after(i * intervalMs / 1000.0, [&, i] {
      const int64_t sentUs = rt.nowUs();
      link.transmit(bytes, [&, i, sentUs] {
        trace.order.push_back(i);
        // Delay is delivery time minus the time the packet entered the link, converted from
        // microseconds to ms.
        trace.delaysMs.push_back((rt.nowUs() - sentUs) / 1000.0);
      });
    });
  }
  rt.runUntilIdle();
  // Read after runUntilIdle, so the counters cover every one of the count sends.
  trace.counters = link.counters();
  return trace;
}

double mean(const std::vector<double>& v) {
  return std::accumulate(v.begin(), v.end(), 0.0) / v.size();
}
double stddev(const std::vector<double>& v) {
  const double m = mean(v);
  double sum = 0;
  for (double x : v) sum += (x - m) * (x - m);
  // Population deviation: the sum is divided by n, not n - 1.
  return std::sqrt(sum / v.size());
}

TEST(SimLink, MeasuredImpairmentsMatchTheSettings) {
  constexpr int kPackets = 20000;
  struct Case {
    const char* name;
    LinkConditions conditions;
    double wantLoss;  // share of packets that never arrive
    double wantDuplicates;
  };
  LinkConditions burst;
  burst.burst = GilbertElliott{.pGoodToBad = 0.02, .pBadToGood = 0.2, .lossInGood = 0, .lossInBad = 0.8};
  const Case cases[] = {
      {"clean", {}, 0.0, 0.0},
      {"random 5%", {.lossRate = 0.05}, 0.05, 0.0},
      {"random 30%", {.lossRate = 0.30}, 0.30, 0.0},
      // Stationary bad share 0.02 / (0.02 + 0.2), times the loss there.
      {"burst", burst, 0.02 / 0.22 * 0.8, 0.0},
      {"duplicates", {.duplicateRate = 0.1}, 0.0, 0.1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Trace t = run(c.conditions, kPackets);
    const double lost = double(t.counters.lost) / kPackets;
    // The tolerance grows with the expected loss. For "random 5%" it is 0.01 + 0.005, about 300 of
    // 20000 packets. For "burst" the target 0.02 / 0.22 * 0.8 ≈ 0.073 gets about ±0.017.
    EXPECT_NEAR(lost, c.wantLoss, 0.01 + c.wantLoss * 0.1);
    EXPECT_NEAR(double(t.counters.duplicated) / kPackets, c.wantDuplicates, 0.01);
    // Every send yields one arrival unless it is lost, plus one more per duplicate, so arrivals =
    // sent − lost + duplicated.
    EXPECT_EQ(t.order.size(), kPackets - t.counters.lost + t.counters.duplicated);
  }
}

TEST(SimLink, BurstLossComesInRuns) {
  LinkConditions burst;
  burst.burst = GilbertElliott{.pGoodToBad = 0.01, .pBadToGood = 0.25, .lossInGood = 0, .lossInBad = 1};
  const Trace t = run(burst, 20000);
  // Mean run of consecutive losses: 1 / pBadToGood = 4 packets.
  int runs = 0, lostInRuns = 0;
  for (size_t i = 1; i < t.order.size(); ++i) {
    // With no reordering or duplication the order only increases, so a jump from 10 to 14 means
    // packets 11 to 13 were lost, which is one run of length 3.
    const int gap = t.order[i] - t.order[i - 1] - 1;
    if (gap > 0) {
      ++runs;
      lostInRuns += gap;
    }
  }
  // Entries into the bad state are expected about 20000 × 0.01 × (0.25 / 0.26) ≈ 190 times, so
  // this floor leaves a wide margin.
  ASSERT_GT(runs, 20);
  EXPECT_NEAR(double(lostInRuns) / runs, 4.0, 0.8);
}

TEST(SimLink, DelayAndJitterMatchAndOrderIsKeptUnlessReorderingIsAllowed) {
  const Trace plain = run({.delayMs = 80}, 500);
  EXPECT_NEAR(mean(plain.delaysMs), 80.0, 0.01);

  const LinkConditions jittery{.delayMs = 100, .jitterMs = 15, .reorder = true};
  const Trace reordered = run(jittery, 5000);
  EXPECT_NEAR(mean(reordered.delaysMs), 100.0, 1.5);
  EXPECT_NEAR(stddev(reordered.delaysMs), 15.0, 1.5);
  // With 15 ms of jitter on a 10 ms send spacing, later packets often overtake earlier ones when
  // reordering is allowed.
  EXPECT_FALSE(std::is_sorted(reordered.order.begin(), reordered.order.end()));

  LinkConditions ordered = jittery;
  ordered.reorder = false;
  const Trace fifo = run(ordered, 5000);
  // FIFO keeps send order even when a later packet draws a shorter jittered delay.
  EXPECT_TRUE(std::is_sorted(fifo.order.begin(), fifo.order.end()));
  EXPECT_GE(mean(fifo.delaysMs), 100.0);  // holding back only ever adds delay
}

TEST(SimLink, BandwidthCapPacesAndTailDrops) {
  // 1000-byte packets every 4 ms offer 2 Mbit/s to a 1 Mbit/s link with an 8 KiB queue.
  const LinkConditions capped{.delayMs = 10, .bandwidthKbps = 1000, .queueLimitBytes = 8192};
  const Trace t = run(capped, 2000, 4, 1000);
  const double deliveredShare = double(t.order.size()) / 2000;
  // The link carries about half of what is offered, and every missing packet must show up as a
  // tail drop rather than as random loss.
  EXPECT_NEAR(deliveredShare, 0.5, 0.03);
  EXPECT_EQ(t.counters.queueDropped, 2000 - t.order.size());
  // Queueing delay never exceeds what the queue holds: 8 KiB at 1 Mbit/s is ~65 ms.
  EXPECT_LE(*std::max_element(t.delaysMs.begin(), t.delaysMs.end()), 10 + 66 + 8);

  // 20 ms spacing lets each 1000-byte packet finish before the next arrives, so none waits behind
  // another.
  const Trace underCap = run(capped, 500, 20, 1000);  // 400 kbit/s
  EXPECT_EQ(underCap.counters.queueDropped, 0u);
  EXPECT_NEAR(mean(underCap.delaysMs), 18.0, 0.1);  // 10 ms + 8 ms serialisation
}

TEST(SimLink, OutageDropsExactlyItsWindow) {
  const LinkConditions c{.delayMs = 5, .outages = {{1000, 2000}}};
  const Trace t = run(c, 300, 10);  // sent at 0..2990 ms
  // Sends at i × 10 ms fall in [1000, 2000) for i = 100..199, exactly 100 packets. The one sent at
  // 2000 ms (i = 200) must arrive, so the window includes its start but not its end.
  EXPECT_EQ(t.counters.outageDropped, 100u);
  for (int i : t.order) EXPECT_TRUE(i < 100 || i >= 200) << i;
}

TEST(SimLink, SameSeedSameTraceOtherSeedOtherTrace) {
  const LinkConditions c{
      .delayMs = 40, .jitterMs = 10, .reorder = true, .lossRate = 0.1, .duplicateRate = 0.05};
  const Trace a = run(c, 2000, 10, 200, 11), b = run(c, 2000, 10, 200, 11), other = run(c, 2000, 10, 200, 12);
  EXPECT_EQ(a.order, b.order);
  EXPECT_EQ(a.delaysMs, b.delaysMs);
  // A different seed must change at least the arrival order, so the outcome depends on the seed
  // and not on fixed draws.
  EXPECT_NE(a.order, other.order);
}

}  // namespace
}  // namespace tlk::sim
