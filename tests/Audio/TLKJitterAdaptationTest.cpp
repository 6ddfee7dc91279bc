#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Audio/JitterFixture.h"
#include "Audio/TLKJitterBuffer.h"

namespace tlk {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Optional;

class JitterAdaptationTest : public test::JitterFixture {
 protected:
  // Fills the buffer until it plays, then drains it into a rebuffer.
  void playThenRebuffer() {
    while (jb->isWaiting()) put(next++);
    rebuffer();
  }

  int32_t next = 1;
};

TEST_F(JitterAdaptationTest, UnderrunsRepeatTheLastFrameThenRebufferWithAGrowingTarget) {
  putRange(1, 3);
  for (int i = 0; i < 3; ++i) jb->getFrame();

  EXPECT_THAT(pullSeq(), Optional(3));
  EXPECT_EQ(symbol(3), "1-");
  EXPECT_THAT(pullSeq(), Optional(3));
  EXPECT_EQ(pullSeq(), std::nullopt);  // third empty pull: repeat limit and rebuffer
  EXPECT_EQ(symbol(3), "1--");
  EXPECT_TRUE(jb->isWaiting());
  EXPECT_EQ(jb->bufferLength(), 7);

  // Playing again, a second rebuffer before the next tick grows by two.
  putRange(4, 6);
  ASSERT_FALSE(jb->isWaiting());
  rebuffer();
  EXPECT_EQ(jb->bufferLength(), 9);

  // The tick forgets the rebuffers: the next one grows by one again.
  rt.advance(5000);
  playThenRebuffer();
  EXPECT_EQ(jb->bufferLength(), 10);

  settle();
  EXPECT_THAT(*journal,
              ElementsAre("data.recordJitter(77,7)", "data.recordJitter(77,9)", "data.recordJitter(77,10)"));
}

TEST_F(JitterAdaptationTest, LongWaitResetsTheTarget) {
  putRange(1, 3);
  rebuffer();
  ASSERT_EQ(jb->bufferLength(), 7);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(jb->getFrame(), nullptr);
  EXPECT_EQ(jb->bufferLength(), 7);
  jb->getFrame();  // the 101st
  EXPECT_EQ(jb->bufferLength(), 6);
  EXPECT_EQ(symbol(3), "1w_____");  // waits counted up to 127

  settle();
  EXPECT_THAT(*journal, ElementsAre("data.recordJitter(77,7)", "data.recordJitter(77,6)"));
}

TEST_F(JitterAdaptationTest, GrowthIsCappedByTheMaximumPlusTheVideoExtra) {
  const struct {
    int32_t mode;
    int32_t extra;
    int16_t cap;
  } cases[] = {
      {0, 0, 30},   // default mode
      {0, 20, 50},  // the largest extra
      {0, 25, 50},  // taken as 20
      {3, 25, 65},  // mode 3: 45
      {2, 4, 24},   // mode 2: 20
  };
  for (const auto& c : cases) {
    remake();
    jb->setAudioPreferredMode(c.mode);
    jb->setExtraForVideoDelay(c.extra);
    int16_t last = 0;
    while (jb->bufferLength() != last) {
      last = jb->bufferLength();
      playThenRebuffer();
    }
    EXPECT_EQ(jb->bufferLength(), c.cap) << c.mode << "/" << c.extra;
  }
}

TEST_F(JitterAdaptationTest, VideoExtraIsCheckedAndOnlyTheTimerLowersIt) {
  jb->setExtraForVideoDelay(25);
  EXPECT_TRUE(log.has(TLKLogLevelWarning, "too large jitter buffer extra:25 for video delay, max = 20"));
  EXPECT_EQ(jb->extraForVideoDelay(), 20);

  jb->setExtraForVideoDelay(-1);
  EXPECT_TRUE(log.has(TLKLogLevelWarning, "incorrect jitter buffer extra:-1 for video delay"));
  jb->setExtraForVideoDelay(5);
  EXPECT_EQ(jb->extraForVideoDelay(), 20);

  rt.advance(5000);
  EXPECT_EQ(jb->extraForVideoDelay(), 19);
  jb->setExtraForVideoDelay(19);
  rt.advance(5000 * 25);
  EXPECT_EQ(jb->extraForVideoDelay(), 0);
}

TEST_F(JitterAdaptationTest, TimerRunsEveryCheckIntervalAndStopsWithTheBuffer) {
  jb->setExtraForVideoDelay(10);
  rt.advance(4999);
  EXPECT_EQ(jb->extraForVideoDelay(), 10);
  rt.advance(1);
  EXPECT_EQ(jb->extraForVideoDelay(), 9);

  jb->setAudioPreferredMode(2);  // 3 s from the next tick on
  rt.advance(5000);
  EXPECT_EQ(jb->extraForVideoDelay(), 8);
  rt.advance(3000);
  EXPECT_EQ(jb->extraForVideoDelay(), 7);

  std::weak_ptr<TLKJitterBuffer> weak = jb;
  jb.reset();
  EXPECT_TRUE(weak.expired());
  EXPECT_TRUE(rt.runUntilIdle(1000));
}

TEST_F(JitterAdaptationTest, ModesSetTheParameters) {
  const struct {
    int32_t mode;
    int32_t maxLength, minLength, maxNumNotReady, checkInterval;
  } cases[] = {
      {1, 30, 2, 4, 4},  // mode 1
      {2, 20, 2, 5, 3},  // mode 2
      {3, 45, 4, 3, 5},  // mode 3
      {0, 45, 4, 3, 5},  // unknown modes leave the values of the last mode
      {4, 45, 4, 3, 5},  // unknown
  };
  EXPECT_EQ(jb->maxJitterBufferLength(), 30);
  EXPECT_EQ(jb->minJitterBufferLength(), 2);
  EXPECT_EQ(jb->maxNumNotReady(), 3);
  EXPECT_EQ(jb->checkInterval(), 5);
  for (const auto& c : cases) {
    jb->setAudioPreferredMode(c.mode);
    EXPECT_EQ(jb->maxJitterBufferLength(), c.maxLength) << c.mode;
    EXPECT_EQ(jb->minJitterBufferLength(), c.minLength) << c.mode;
    EXPECT_EQ(jb->maxNumNotReady(), c.maxNumNotReady) << c.mode;
    EXPECT_EQ(jb->checkInterval(), c.checkInterval) << c.mode;
  }
}

TEST_F(JitterAdaptationTest, EmptyPullsNeededForARebufferFollowTheMode) {
  jb->setAudioPreferredMode(2);  // 5 empty pulls
  putRange(1, 3);
  for (int i = 0; i < 3; ++i) jb->getFrame();
  for (int i = 0; i < 4; ++i) jb->getFrame();
  EXPECT_FALSE(jb->isWaiting());
  jb->getFrame();
  EXPECT_TRUE(jb->isWaiting());
}

// The timer shrinks a target that stayed comfortably fed: by the smallest run of ready frames seen
// at a pull since the last tick.
TEST_F(JitterAdaptationTest, TimerShrinksTheTargetByTheSmallestReadyRun) {
  const struct {
    int32_t rebuffers;  // 0: target 6, 1: 7, 3: 12
    int32_t readyRun;   // 0: no pull in the period
    int32_t mode, extra;
    int16_t target;
  } cases[] = {
      {0, 3, 0, 0, 5},   // below 10: by one
      {1, 3, 0, 0, 6},   // below 10: by one
      {3, 2, 0, 0, 11},  // 10 or more, m 2: by (m - 2) / 2 + 1
      {3, 3, 0, 0, 11},  // m 3: by 1
      {3, 4, 0, 0, 10},  // m 4: by 2
      {3, 5, 0, 0, 10},  // m 5: by 2
      {3, 6, 0, 0, 9},   // m 6: by 3
      {3, 7, 0, 0, 9},   // m 7: by 3
      {3, 8, 0, 0, 9},   // above 7: by three
      {3, 1, 0, 0, 12},  // a pull found one frame or none
      {3, 0, 0, 0, 12},  // no pull in the period
      {0, 3, 3, 2, 6},   // at the floor: mode 3's 4 + extra 2
      {0, 3, 3, 1, 5},   // above the floor
  };
  for (const auto& c : cases) {
    remake();
    next = 1;
    for (int32_t i = 0; i < c.rebuffers; ++i) playThenRebuffer();
    jb->setAudioPreferredMode(c.mode);
    rt.advance(5000);  // a tick clears the rebuffers' record
    jb->setExtraForVideoDelay(c.extra);
    const int16_t before = jb->bufferLength();
    if (c.readyRun > 0) {
      // A run of `readyRun` frames, a gap, then enough frames to play without accelerating.
      putRange(next, next + c.readyRun - 1);
      putRange(next + c.readyRun + 1, next + std::max(c.readyRun, before / 2) + 1);
      ASSERT_FALSE(jb->isWaiting());
      jb->getFrame();
      ASSERT_FALSE(jb->isAccelerating());
    }
    settle();
    journal->clear();
    log.clear();
    rt.advance(5000);
    EXPECT_EQ(jb->bufferLength(), c.target) << c.rebuffers << "/" << c.readyRun;
    const bool shrunk = c.target != before;
    EXPECT_EQ(jb->isAccelerating(), shrunk) << c.rebuffers << "/" << c.readyRun;
    if (shrunk) {
      EXPECT_THAT(*journal, Contains("data.recordJitter(77," + std::to_string(c.target) + ")"));
      EXPECT_TRUE(log.has(TLKLogLevelInfo, "decrease bufferlength of 77 -->: " + std::to_string(c.target) +
                                               ". extraVideo:" + std::to_string(c.extra) + " (1/3)"));
    } else {
      EXPECT_THAT(*journal, IsEmpty());
    }
  }
}

TEST_F(JitterAdaptationTest, ShrinkLogIsSampled) {
  random.value = 1;  // never the one in three
  putRange(1, 4);
  jb->getFrame();
  rt.advance(5000);
  EXPECT_EQ(jb->bufferLength(), 5);
  EXPECT_TRUE(log.texts(TLKLogLevelInfo).empty());
}

TEST_F(JitterAdaptationTest, LossRateIsASmoothedShareOfTheLastHundredNumbers) {
  // 60 pulls before anything arrives, then frames 1..40: at the 100th pull the window reaches back
  // over 60 numbers before the stream began, which count as lost.
  for (int i = 0; i < 60; ++i) jb->getFrame();
  putRange(1, 40);
  for (int i = 0; i < 40; ++i) jb->getFrame();
  EXPECT_EQ(jb->lostRate(), 12);  // (60 + 4 * 0) / 5

  // Every tenth number lost: the window 50..149 at the 200th pull holds ten of them.
  for (int32_t s = 41; s <= 200; ++s) {
    if (s % 10 != 0) put(s);
  }
  for (int i = 0; i < 99; ++i) jb->getFrame();
  EXPECT_EQ(jb->lostRate(), 12);
  jb->getFrame();
  EXPECT_EQ(jb->lostRate(), 11);  // (10 + 4 * 12) / 5

  // The quality side reads it through the registered callback, which outlives the buffer.
  ASSERT_TRUE(data->jitterLostBlock);
  EXPECT_EQ(data->jitterLostBlock(), 11);
  jb.reset();
  EXPECT_EQ(data->jitterLostBlock(), 0);
}

}  // namespace
}  // namespace tlk
