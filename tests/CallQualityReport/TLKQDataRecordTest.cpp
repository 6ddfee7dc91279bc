/*
 * Drives a data record on a simulated runtime, where each one-second timer tick turns the bytes
 * and frames counted since the last tick into one sample per member and stream. Byte counts become
 * kbit samples (bytes × 8 / 1024, truncated) and frame counts stay as they are. Lost-frame rates
 * divide the lost frames by the shown frames of the same tick. Encode and decode times pair a
 * start with its completion by key, and decode keys are kept apart per member. Stopping on the
 * quality queue takes one last sample for the part second and ends the timer; dropping the record
 * also ends it.
 */
#include "CallQualityReport/Models/TLKQDataRecord.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "CallQualityReport/TLKCallQualityDefine.h"
#include "Runtime/SimRuntime.h"

namespace tlk {
namespace {

// Member ids; the record keys every per-member statistic by these, so two members never share a
// sample.
constexpr int64_t kOwn = 11;
constexpr int64_t kPeer = 22;

class TLKQDataRecordTest : public ::testing::Test {
 protected:
  // One tick of the record's one-second timer.
  void tick() { rt.advance(1000); }

  // Declared before the queue and the record because both are built from it; the record's timer
  // runs on this runtime's virtual clock, which only moves when the test advances it.
  SimRuntime rt;
  std::shared_ptr<Queue> qualityQueue = rt.makeSerialQueue(TLKCallQualityQueueLabel);
  std::shared_ptr<TLKQDataRecord> record = TLKQDataRecord::make(rt, qualityQueue);
};

TEST_F(TLKQDataRecordTest, EachTickTurnsCountersIntoSamplesOfThatTick) {
  using Add = std::function<void(TLKQDataRecord&, int64_t)>;
  using Result = const TLKQDataRecord::Statistics& (TLKQDataRecord::*)() const;
  // Each case pairs an add method with the result getter it feeds; `result` is a member-function
  // pointer, called on a fresh record below.
  const struct {
    const char* name;
    Add add;
    int64_t amount;
    Result result;
    float sample;
  } cases[] = {
      {"audio, 100 kbit", [](auto& r, int64_t n) { r.addAudioData(n, kPeer); }, 12800,
       &TLKQDataRecord::resultAudioDatas, 100},
      {"audio below 1 kbit", [](auto& r, int64_t n) { r.addAudioData(n, kPeer); }, 127,
       &TLKQDataRecord::resultAudioDatas, 0},
      {"thumbnail bytes", [](auto& r, int64_t n) { r.addVideoThumbData(n, kPeer); }, 1280,
       &TLKQDataRecord::resultVideoThumbDatas, 10},
      {"main bytes, truncated", [](auto& r, int64_t n) { r.addVideoMainData(n, kPeer); }, 64255,
       &TLKQDataRecord::resultVideoMainDatas, 501},
      {"thumbnail frames", [](auto& r, int64_t n) { r.addVideoThumbFrame(n, kPeer); }, 15,
       &TLKQDataRecord::resultVideoThumbFrames, 15},
      {"main frames", [](auto& r, int64_t n) { r.addVideoMainFrame(n, kPeer); }, 30,
       &TLKQDataRecord::resultVideoMainFrames, 30},
  };
  // Worked numbers: 12800 bytes × 8 / 1024 = 100 kbit; 127 bytes gives 0.99, truncated to 0; 64255
  // bytes gives 501.99, truncated to 501; frame counts pass through unchanged.
  for (const auto& c : cases) {
    // A fresh record per case keeps samples of earlier cases out; all records share the fixture's
    // runtime and queue.
    auto r = TLKQDataRecord::make(rt, qualityQueue);
    // Adding in two halves checks that adds within one tick accumulate before the tick takes them.
    c.add(*r, c.amount / 2);
    c.add(*r, c.amount - c.amount / 2);
    tick();
    tick();  // nothing new: a zero sample, not the running total again
    // With one real sample and one zero sample, max and total both equal the tick's sample and min
    // is 0.
    const TLKQualityData& samples = ((*r).*c.result)().at(kPeer);
    EXPECT_EQ(samples.max(), c.sample) << c.name;
    EXPECT_EQ(samples.min(), 0) << c.name;
    EXPECT_EQ(samples.total(), c.sample) << c.name;
  }
}

// 6400 bytes gives 6400 × 8 / 1024 = 50 and 128000 bytes gives 1000, each kept under its own
// member and stream.
TEST_F(TLKQDataRecordTest, MembersAndStreamsAreCountedApart) {
  record->addAudioData(12800, kOwn);
  record->addAudioData(6400, kPeer);
  record->addVideoMainData(128000, kOwn);
  tick();
  EXPECT_EQ(record->resultAudioDatas().at(kOwn).total(), 100);
  EXPECT_EQ(record->resultAudioDatas().at(kPeer).total(), 50);
  EXPECT_EQ(record->resultVideoMainDatas().at(kOwn).total(), 1000);
  // A stream that saw no data for a member has no entry for it at all, not a zero entry.
  EXPECT_FALSE(record->resultVideoThumbDatas().contains(kOwn));
  // Totals keep the raw bytes rather than kbit, and `last` holds the most recent add.
  EXPECT_EQ(record->totalAudioDatas().at(kOwn).total, 12800);
  EXPECT_EQ(record->totalAudioDatas().at(kOwn).last, 12800);
  EXPECT_EQ(record->totalAudioDatas().at(kOwn).description(), "total:12800 last:12800");
}

// The rate is lost / shown within one tick and is not capped at 1: 5 of 25 gives 0.2, 5 lost
// against 2 shown gives 2.5, and no shown frames give 0 instead of a division by zero.
TEST_F(TLKQDataRecordTest, LostFrameRateIsTheShareOfLostToShownFramesInTheTick) {
  const struct {
    const char* name;
    int shown;
    int lost;
    float rate;
  } cases[] = {
      {"a fifth lost", 25, 5, 0.2f},        {"fewer lost than shown", 30, 1, safeToFloat(1.0 / 30)},
      {"nothing shown", 0, 3, 0},           {"nothing lost", 10, 0, 0},
      {"more lost than shown", 2, 5, 2.5f},
  };
  for (const auto& c : cases) {
    auto r = TLKQDataRecord::make(rt, qualityQueue);
    r->recordLostFrame(kPeer, 0);  // the member's loss counter exists
    // Shown frames are recorded one call per frame, while lost frames arrive as one count.
    for (int i = 0; i < c.shown; ++i) r->recordFrame(kPeer);
    r->recordLostFrame(kPeer, c.lost);
    tick();
    EXPECT_EQ(r->lostFrameRates().at(kPeer).max(), c.rate) << c.name;
    tick();  // shown and lost were taken: the next tick has none
    EXPECT_EQ(r->lostFrameRates().at(kPeer).min(), 0) << c.name;
    EXPECT_EQ(r->lostFrameRates().at(kPeer).max(), c.rate) << c.name;
  }
}

// In these calls the first flag marks a start, the second success and the third a thumbnail. Key 7
// is a main frame started at 1000 and done at 1033 (33 ms); key 8 is a thumbnail started at 1000
// and done at 1004 (4 ms).
TEST_F(TLKQDataRecordTest, EncodeAndDecodeTimesMatchStartAndCompletionByKey) {
  record->recordVideoEncodeStart(true, false, false, 7, 1000);
  record->recordVideoEncodeStart(true, false, true, 8, 1000);
  record->recordVideoEncodeStart(false, true, true, 8, 1004);
  record->recordVideoEncodeStart(false, true, false, 7, 1033);
  // A failed encode adds nothing and forgets its start.
  record->recordVideoEncodeStart(true, false, false, 9, 2000);
  record->recordVideoEncodeStart(false, false, false, 9, 2010);
  record->recordVideoEncodeStart(false, true, false, 9, 2020);
  // A completion without a start adds nothing.
  record->recordVideoEncodeStart(false, true, false, 10, 3000);
  ASSERT_NE(record->videoMainEncodeTime(), nullptr);
  ASSERT_NE(record->videoThumbEncodeTime(), nullptr);
  EXPECT_EQ(record->videoMainEncodeTime()->total(), 33);
  EXPECT_EQ(record->videoThumbEncodeTime()->total(), 4);

  // The same 16-bit key on two members times two different frames.
  record->recordVideoDecodeStart(true, kPeer, false, -3, 5000);
  record->recordVideoDecodeStart(true, kOwn + 100, false, -3, 5002);
  record->recordVideoDecodeStart(false, kOwn + 100, true, -3, 5010);
  // kPeer's start at 5000 ends at 5020 (20 ms) and the other member's start at 5002 ends at 5010
  // (8 ms), although both use key -3.
  record->recordVideoDecodeStart(false, kPeer, true, -3, 5020);
  record->recordVideoDecodeStart(false, kPeer, true, -3, 5030);  // already completed
  EXPECT_EQ(record->videoDecodeTimes().at(kPeer).total(), 20);
  EXPECT_EQ(record->videoDecodeTimes().at(kOwn + 100).total(), 8);
}

// A failed encode gives no sample, and the getters stay null until the first sample exists rather
// than returning an empty statistic.
TEST(TLKQDataRecordEncodeTest, NoEncodeStatisticBeforeItsFirstSample) {
  SimRuntime rt;
  auto record = TLKQDataRecord::make(rt, rt.makeSerialQueue(TLKCallQualityQueueLabel));
  record->recordVideoEncodeStart(true, false, false, 1, 100);
  record->recordVideoEncodeStart(false, false, false, 1, 120);
  EXPECT_EQ(record->videoMainEncodeTime(), nullptr);
  EXPECT_EQ(record->videoThumbEncodeTime(), nullptr);
}

// Jitter lengths 3, 5 and 7 average to 5.
TEST_F(TLKQDataRecordTest, JitterLengthsAndLossSourceArePerMember) {
  for (int32_t length : {3, 5, 7}) record->recordJitter(kPeer, length);
  EXPECT_EQ(record->jitterStates().at(kPeer).average(), 5);

  std::atomic<int32_t> loss = 4;
  // The loss source is a callback read at each tick. Its value is stored as that tick's sample,
  // not as a difference, so reads of 4 and then 10 give min 4, max 10 and total 14.
  record->registerJitterLostRecord(kPeer, [] { return 99; });
  record->registerJitterLostRecord(kPeer, [&loss] { return loss.load(); });  // replaces the first
  tick();
  loss = 10;
  tick();
  EXPECT_EQ(record->jitterlosts().at(kPeer).min(), 4);
  EXPECT_EQ(record->jitterlosts().at(kPeer).max(), 10);
  EXPECT_EQ(record->jitterlosts().at(kPeer).total(), 14);
}

// The part second after the first tick holds 6400 bytes, sampled as 50 although it lasted only 300
// ms, so the total becomes 100 + 50 = 150.
TEST_F(TLKQDataRecordTest, StopTakesTheLastPartSecondAndEndsTheTick) {
  record->addAudioData(12800, kPeer);
  tick();
  record->addAudioData(6400, kPeer);
  rt.advance(300);
  // stop runs as a task on the quality queue, and advancing 1 ms lets that queued task run.
  qualityQueue->async([this] { record->stop(); });
  rt.advance(1);
  EXPECT_EQ(record->resultAudioDatas().at(kPeer).total(), 150);

  record->addAudioData(12800, kPeer);
  // After stop, further adds and five more seconds produce no new samples.
  rt.advance(5000);
  EXPECT_EQ(record->resultAudioDatas().at(kPeer).total(), 150);
  // runUntilIdle returning true shows that no timer of the record is left running.
  EXPECT_TRUE(rt.runUntilIdle());
}

TEST_F(TLKQDataRecordTest, ATickQueuedBeforeStopTakesNoSample) {
  record->addAudioData(12800, kPeer);
  rt.advance(999);
  // The timer fires and queues its sample while the record stops on the quality queue.
  rt.mainQueue().after(0.001, [this] { record->stop(); });
  rt.advance(1);
  // Only one of the timer's queued sample and stop's last sample lands: a single sample of 100.
  EXPECT_EQ(record->resultAudioDatas().at(kPeer).total(), 100);
  rt.runUntilIdle();
  EXPECT_EQ(record->resultAudioDatas().at(kPeer).min(), 100);  // no extra zero sample
}

// Dropping the only reference ends the record's timer, which is what lets the runtime reach idle.
TEST_F(TLKQDataRecordTest, ADroppedRecordStopsTicking) {
  record.reset();
  EXPECT_TRUE(rt.runUntilIdle());
}

}  // namespace
}  // namespace tlk
