/*
 * Tests TLKJitterBuffer through JitterFixture. The cases cover when playing starts, ordering and
 * de-duplication, codes left by late frames, gap handling by repeat, concealment and rebuild from
 * redundancy, the frame cap, and acceleration with its fast levels. Tests put frames by sequence
 * number and pull with getFrame or pullSeq. They then read the per-number log through seqlog,
 * symbol or symbols. Table-driven tests call remake() so each case starts from a fresh buffer.
 */
#include "Audio/TLKJitterBuffer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Audio/JitterFixture.h"

namespace tlk {
namespace {

using ::testing::ElementsAre;
using ::testing::Optional;

class JitterBufferTest : public test::JitterFixture {};

// With the target of 6, three buffered frames start playback, and lastSeq stays 0 until the first
// release.
TEST_F(JitterBufferTest, StartsPlayingWhenHalfTheTargetIsBuffered) {
  put(1);
  put(2);
  EXPECT_TRUE(jb->isWaiting());
  put(3);
  EXPECT_EQ(jb->getState(), TLKJitterStatePlaying);
  EXPECT_EQ(jb->lastSeq(), 0);

  auto first = jb->getFrame();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->seqid, 1);
  EXPECT_FALSE(first->isPreviousFrameLost);
  EXPECT_THAT(pullSeq(), Optional(2));
  EXPECT_THAT(pullSeq(), Optional(3));
  EXPECT_EQ(symbols(1, 3), "1 1 1");
}

TEST_F(JitterBufferTest, OrdersFramesAndDropsDuplicates) {
  // The duplicates 3 and 9 are kept once and the rest come out sorted.
  for (int32_t s : {5, 3, 9, 4, 3, 7, 9, 6, 8}) put(s);
  EXPECT_THAT(jb->bufferedSeqids(), ElementsAre(3, 4, 5, 6, 7, 8, 9));
}

// Once 10 is released, a number behind it is discarded and logged with its negative distance. A
// frame that was already released keeps its code 1.
TEST_F(JitterBufferTest, LateFramesAreDiscardedAndLeaveTheirLatenessInTheLog) {
  putRange(1, 12);
  for (int i = 0; i < 10; ++i) jb->getFrame();
  ASSERT_EQ(jb->lastSeq(), 10);

  const struct {
    const char* name;
    int32_t seq;
    int8_t code;
  } cases[] = {
      {"never seen, 11 behind", 0, -11},
      {"far behind: capped", 65000, -127},
      {"the last released", 10, 1},
      {"released earlier", 4, 1},
  };
  for (const auto& c : cases) {
    put(c.seq);
    // The log is indexed by the 16-bit number, so 65000 is 546 behind 10 across the wrap and its
    // -546 is capped to -127.
    EXPECT_EQ(jb->seqlog(uint16_t(c.seq)), c.code) << c.name;
  }
  // Any negative code shows as "O".
  EXPECT_EQ(symbol(0), "O");
  EXPECT_THAT(jb->bufferedSeqids(), ElementsAre(11, 12));
}

// 4 is missing, so the pull after 3 returns 5 flagged isPreviousFrameLost and logs "f" at 4.
TEST_F(JitterBufferTest, SingleMissingFrameIsRebuiltFromTheNextOnesRedundancy) {
  putRange(1, 3);
  put(5);
  put(6);
  for (int i = 0; i < 3; ++i) jb->getFrame();

  auto f = jb->getFrame();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->seqid, 5);
  EXPECT_TRUE(f->isPreviousFrameLost);
  EXPECT_EQ(symbol(4), "f");

  put(4);  // arrives after all
  // A late arrival of a rebuilt number turns "f" into "F" and is not queued.
  EXPECT_EQ(symbol(4), "F");
  EXPECT_THAT(jb->bufferedSeqids(), ElementsAre(6));
}

// The gap 4..8 before head 9 is handled as repeat 3 twice, one null pull (concealment), skip 7,
// then 9 rebuilding 8.
TEST_F(JitterBufferTest, GapOfFiveRepeatsTwiceThenConcealsThenUsesRedundancy) {
  putRange(1, 3);
  putRange(9, 10);
  for (int i = 0; i < 2; ++i) jb->getFrame();
  auto three = jb->getFrame();
  ASSERT_EQ(three->seqid, 3);

  // Repeats return the same shared frame object, whose repeatTimes counts them.
  EXPECT_EQ(jb->getFrame(), three);
  EXPECT_EQ(jb->getFrame(), three);
  EXPECT_EQ(three->repeatTimes, 2);
  EXPECT_EQ(jb->getFrame(), nullptr);
  auto nine = jb->getFrame();
  ASSERT_TRUE(nine);
  EXPECT_EQ(nine->seqid, 9);
  EXPECT_TRUE(nine->isPreviousFrameLost);
  EXPECT_EQ(symbols(4, 9), "r r n 0 f 1");

  put(6);
  put(7);
  // A late concealed number becomes "N". A late skipped one gets a negative code and shows as "O".
  EXPECT_EQ(symbols(6, 7), "N O");
}

// Space-joined "0" symbols, matching the format of symbols().
std::string zeros(int32_t count) {
  std::string s;
  for (int32_t i = 0; i < count; ++i) s += i ? " 0" : "0";
  return s;
}

// After 3 is released, a head 2 ahead gets one repeat and a head 5 ahead gets repeat, repeat,
// null. Further gaps are skipped as "0" up to the number before the head, which is rebuilt. At 11
// or more ahead of 3 (head 14), everything up to the head is skipped.
TEST_F(JitterBufferTest, GapHandlingDependsOnTheDistanceToTheHead) {
  const struct {
    int32_t head;
    std::vector<std::optional<int32_t>> pulls;  // after 1, 2, 3 were released
    std::string log;                            // numbers 4 .. head
  } cases[] = {
      {5, {5}, "f 1"},
      {6, {3, 6}, "r f 1"},
      {8, {3, 3, std::nullopt, 8}, "r r n f 1"},
      {13, {3, 3, std::nullopt, 13}, "r r n " + zeros(5) + " f 1"},
      // 11 or more ahead: straight to the head.
      {14, {14}, zeros(10) + " 1"},
      {40, {40}, zeros(36) + " 1"},
  };
  for (const auto& c : cases) {
    remake();
    putRange(1, 3);
    put(c.head);
    for (int i = 0; i < 3; ++i) jb->getFrame();
    for (const auto& expected : c.pulls) EXPECT_EQ(pullSeq(), expected) << "head " << c.head;
    EXPECT_EQ(symbols(4, c.head), c.log) << "head " << c.head;
  }
}

// The 201st frame trims the 20 oldest, leaving 200 - 20 + 1 = 181 frames from 21 to 201.
TEST_F(JitterBufferTest, BufferKeepsAtMostTwoHundredFrames) {
  putRange(1, 200);
  EXPECT_EQ(jb->bufferedSeqids().size(), 200u);
  put(201);
  const auto seqids = jb->bufferedSeqids();
  ASSERT_EQ(seqids.size(), 181u);
  EXPECT_EQ(seqids.front(), 21);
  EXPECT_EQ(seqids.back(), 201);
}

// The cases show that the backlog must exceed twice the target and also reach 16. With target 10,
// 20 frames do not accelerate but 21 do, logging 21 / 20 + 2 = 3.
TEST_F(JitterBufferTest, AcceleratesWhenTheBacklogReachesTwiceTheTargetAndSixteenFrames) {
  const struct {
    int32_t rebuffersBeforeTick, rebuffersAfterTick;  // target 6 -> 7 -> 9; a tick; -> 10
    int16_t target;
    int32_t frames;
    bool accelerating;
    const char* log;  // of the released frame: fast level (frames / 20) + 2 while accelerating
  } cases[] = {
      {0, 0, 6, 15, false, "1"},  // more than twice the target, but fewer than 16
      {0, 0, 6, 16, true, "2"},
      {2, 1, 10, 20, false, "1"},
      {2, 1, 10, 21, true, "3"},
  };
  for (const auto& c : cases) {
    remake();
    int32_t next = 1;
    const auto rebufferTimes = [&](int32_t times) {
      for (int32_t i = 0; i < times; ++i) {
        while (jb->isWaiting()) put(next++);
        rebuffer();
      }
    };
    rebufferTimes(c.rebuffersBeforeTick);
    // The clock advance splits the table's rebuffers before and after its tick.
    rt.advance(5000);
    rebufferTimes(c.rebuffersAfterTick);
    ASSERT_EQ(jb->bufferLength(), c.target);

    putRange(next, next + c.frames - 1);
    auto f = jb->getFrame();
    ASSERT_TRUE(f);
    EXPECT_EQ(jb->isAccelerating(), c.accelerating) << c.target << "/" << c.frames;
    EXPECT_EQ(symbol(f->seqid), c.log) << c.target << "/" << c.frames;
  }
}

TEST_F(JitterBufferTest, AcceleratingFallsBackToPlayingWhenTheBacklogIsGone) {
  putRange(1, 16);
  std::string states;
  for (int i = 0; i < 16; ++i) {
    jb->getFrame();
    states += char('0' + jb->getState());
  }
  // Releases find 16, 15, ... frames; at 5 (below the target of 6) playing resumes.
  EXPECT_EQ(states, "2222222222211111");
  // Only the first 11 releases are accelerated at level 2, and the 12th is logged as plain play.
  EXPECT_EQ(symbols(1, 12), "2 2 2 2 2 2 2 2 2 2 2 1");
}

// The level is backlog / 20, capped at 6 (200 frames give 6, logged 8). Three-byte or empty
// payloads are thinned: at level 0 when the number is a multiple of 15, at level 1 a multiple of
// 5, at level 2 even, and at level 3 any. A dropped frame gets level 0 and logs "d", while larger
// payloads are never dropped.
TEST_F(JitterBufferTest, FastLevelFollowsTheBacklogAndThinsSilence) {
  const struct {
    const char* name;
    int32_t backlog;  // frames when the head is released; target 6: level = backlog / 20
    int32_t seq;
    size_t bytes;
    bool droppable;
    int32_t fastLevel;
    const char* log;
  } cases[] = {
      {"level 0, silence, multiple of 15", 16, 30, 3, true, 0, "d"},
      {"level 0, silence", 16, 31, 3, false, 0, "2"},
      {"level 1, silence, multiple of 5", 30, 10, 3, true, 0, "d"},
      {"level 1, silence", 30, 11, 3, false, 1, "3"},
      {"level 2, silence, even", 45, 2, 3, true, 0, "d"},
      {"level 2, silence, odd", 45, 3, 3, false, 2, "4"},
      {"level 2, empty payload, even", 45, 4, 0, true, 0, "d"},
      {"level 2, speech, even", 45, 2, 4, false, 2, "4"},
      {"level 3, silence, odd", 60, 31, 3, true, 0, "d"},
      {"level 3, speech", 60, 31, 40, false, 3, "5"},
      {"capped at 6", 200, 1, 40, false, 6, "8"},
  };
  for (const auto& c : cases) {
    remake();
    // The third argument is the payload size of every frame.
    putRange(c.seq, c.seq + c.backlog - 1, c.bytes);
    auto f = jb->getFrame();
    ASSERT_TRUE(f) << c.name;
    ASSERT_TRUE(jb->isAccelerating()) << c.name;
    EXPECT_EQ(f->isDroppable, c.droppable) << c.name;
    EXPECT_EQ(f->fastLevel, c.fastLevel) << c.name;
    EXPECT_EQ(symbol(c.seq), c.log) << c.name;
  }
}

// While accelerating, 21 and 22 are skipped ("0") with no repeat or null pull.
TEST_F(JitterBufferTest, AcceleratingPlaysThroughGapsWithoutRepeats) {
  putRange(1, 20);
  putRange(23, 30);
  for (int i = 0; i < 20; ++i) jb->getFrame();
  ASSERT_TRUE(jb->isAccelerating());
  auto f = jb->getFrame();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->seqid, 23);
  EXPECT_EQ(symbols(21, 22), "0 0");
}

TEST_F(JitterBufferTest, EmptyPayloadIsAcceptedLikeASilencePacket) {
  putRange(1, 3, 0);
  auto f = jb->getFrame();
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->data.empty());
  // Three frames do not accelerate, so even an empty frame is not droppable.
  EXPECT_FALSE(f->isDroppable);  // not accelerating
}

TEST_F(JitterBufferTest, NullFrameIsIgnored) {
  // A null put neither queues anything nor starts playback.
  jb->putFrame(nullptr);
  EXPECT_TRUE(jb->bufferedSeqids().empty());
  EXPECT_TRUE(jb->isWaiting());
}

}  // namespace
}  // namespace tlk
