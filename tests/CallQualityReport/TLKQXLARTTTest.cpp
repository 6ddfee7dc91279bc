/*
 * Checks the per-minute share of good round trips that a round-trip record keeps for each member,
 * played on a simulated runtime. A member's active span runs while audio or video is on. Each
 * minute the share is (active seconds − high round trips) / active seconds × 100, where a round
 * trip of 400 ms or more is high and only round trips inside a span count. A minute yields a
 * marker instead of a share: -1 with no active time, 0 with more than 50 unknown (-1) round trips,
 * and -2 when the member has left. Stopping reports the part minute and ends the timers.
 */
#include "CallQualityReport/Models/TLKQXLARTT.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "CallQualityReport/TLKCallQualityDefine.h"
#include "Runtime/SimRuntime.h"

namespace tlk {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::Matcher;
using ::testing::VariantWith;

constexpr int64_t kUid = 9;

// An event at a virtual time (ms since the start); it gets the wall time.
struct Event {
  // Virtual time in ms at which `play` applies the event.
  int64_t atMs;
  std::function<void(TLKQXLARTT&, int64_t wallMs)> apply;
};
// Each helper binds one record call to member kUid; where the call takes a time, it gets the wall
// time from the simulated clock.
Event audio(int64_t atMs, bool on) {
  return {atMs, [on](auto& r, int64_t t) { r.startAudio(on, t, kUid); }};
}
Event video(int64_t atMs, bool on) {
  return {atMs, [on](auto& r, int64_t t) { r.startVideo(on, t, kUid); }};
}
Event rtts(int64_t atMs, int32_t rttMs, int count) {
  return {atMs, [=](auto& r, int64_t) {
            for (int i = 0; i < count; ++i) r.saveRTT(rttMs, kUid);
          }};
}
Event leave(int64_t atMs) {
  return {atMs, [](auto& r, int64_t t) { r.leavedTime(t, kUid); }};
}
Event join(int64_t atMs) {
  return {atMs, [](auto& r, int64_t) { r.joinUid(kUid); }};
}

// A minute's result is a variant holding either an int32 marker or a float percentage; percentages
// match within 1e-4.
Matcher<const TLKXLAResult&> marker(int32_t value) {
  return VariantWith<int32_t>(value);
}
Matcher<const TLKXLAResult&> percent(float value) {
  return VariantWith<float>(::testing::FloatNear(value, 1e-4f));
}

// A round-trip record on its own simulated runtime.
struct Scene {
  // Starts the member's minute timer at time 0, plays the events and runs until `untilMs`.
  void play(const std::vector<Event>& events, int64_t untilMs) {
    // The 60 starts the member's minute timer at virtual time 0, so minutes close at 60 s, 120 s
    // and so on.
    rtt.startTimerFirst(60, kUid);
    for (const Event& e : events) {
      // Runs the runtime up to the event's time first, so the timer ticks before the event happen
      // in order.
      rt.runUntil(e.atMs);
      e.apply(rtt, rt.clock().wallMs());
    }
    rt.runUntil(untilMs);
  }
  const std::vector<TLKXLAResult>& minutes() { return rtt.dic().at(kUid)->array(); }

  SimRuntime rt;
  std::shared_ptr<Queue> qualityQueue = rt.makeSerialQueue(TLKCallQualityQueueLabel);
  TLKQXLARTT rtt{rt, qualityQueue};
};

// Mixing in Scene gives each test body its own runtime and record through play, minutes and rtt.
class TLKQXLARTTTest : public ::testing::Test, protected Scene {};

// First case: 30 s active with five at 400 ms and one at 900 ms high while 399 is not, giving (30
// − 6) / 30 = 80%. Unbroken video from 10 s gives 50 s with 5 high (90%), then 60 s with 6 high
// (90%). Less than a second active counts as one second, so one high round trip makes it 0%. A
// member who left at 30 s reads -2 for the first minute despite 30 s of audio.
TEST_F(TLKQXLARTTTest, GoodRoundTripShareOfEachMinute) {
  const struct {
    const char* name;
    std::vector<Event> events;
    int64_t untilMs;
    std::vector<Matcher<const TLKXLAResult&>> minutes;
  } cases[] = {
      {"30 s active with 6 high round trips",
       {audio(10'000, true), rtts(20'000, 400, 5), rtts(21'000, 900, 1), rtts(22'000, 399, 3),
        audio(40'000, false)},
       60'000,
       {percent(80)}},
      {"51 unknown round trips",
       {audio(1'000, true), rtts(2'000, -1, 51), audio(59'000, false)},
       60'000,
       {marker(0)}},
      {"50 unknown round trips",
       {audio(1'000, true), rtts(2'000, -1, 50), audio(59'000, false)},
       60'000,
       {percent(100)}},
      {"no active time", {rtts(2'000, 900, 3)}, 60'000, {marker(-1)}},
      {"round trips outside a span do not count",
       {rtts(1'000, 900, 10), audio(10'000, true), audio(40'000, false), rtts(41'000, -1, 60)},
       60'000,
       {percent(100)}},
      {"playing without a break counts every minute",
       {video(10'000, true), rtts(30'000, 500, 5), rtts(70'000, 500, 6)},
       120'000,
       {percent(90), percent(90)}},
      {"less than a second active", {audio(1'000, true), audio(1'500, false)}, 60'000, {percent(100)}},
      {"less than a second with a high round trip",
       {audio(1'000, true), rtts(1'200, 450, 1), audio(1'500, false)},
       60'000,
       {percent(0)}},
      {"audio and video share one span",
       {audio(10'000, true), video(20'000, true), video(30'000, false), audio(50'000, false)},
       60'000,
       {percent(100)}},
      {"a member who left reads -2 until it joins",
       {audio(0, true), leave(30'000), join(130'000), audio(150'000, true)},
       180'000,
       {marker(-2), marker(-2), percent(100)}},
  };
  for (const auto& c : cases) {
    // A Scene per case, so each starts at virtual time 0 with no earlier spans.
    Scene scene;
    scene.play(c.events, c.untilMs);
    EXPECT_THAT(scene.minutes(), ElementsAreArray(c.minutes)) << c.name;
  }
}

// The first minute has 59 active seconds with no high round trip. Stopping at 90 s closes the part
// minute from 60 to 90 s: 30 s with the 600 ms round trip high, giving 29 / 30.
TEST_F(TLKQXLARTTTest, StopReportsTheLastPartMinuteAndEndsTheTimers) {
  play({audio(1'000, true)}, 90'000);
  rtt.saveRTT(600, kUid);
  rtt.stop();
  // 59 s in the first minute; 30 s with one high round trip in the last part.
  EXPECT_THAT(minutes(), ElementsAre(percent(100), percent(100.0f * 29 / 30)));
  // Even far past further minute marks, no minute is added once the record is stopped.
  rt.runUntil(600'000);
  EXPECT_EQ(minutes().size(), 2u);
  EXPECT_TRUE(rt.runUntilIdle());
  float last = 0;
  // lastLowRTTRate hands each member's latest minute share to the callback.
  rtt.lastLowRTTRate([&](int64_t uid, float rate) {
    EXPECT_EQ(uid, kUid);
    last = rate;
  });
  EXPECT_NEAR(last, 100.0f * 29 / 30, 1e-4f);
}

// Calls for a member without a model do not make one, and uid 0 is never given one; startAudio on
// a new nonzero uid does make a model.
TEST_F(TLKQXLARTTTest, UnknownMembersAndUidZeroAreIgnored) {
  rtt.saveRTT(900, 5);  // no model made
  rtt.leavedTime(1000, 5);
  rtt.joinUid(5);
  rtt.startAudio(true, 1000, 0);
  rtt.startTimerFirst(60, 0);
  EXPECT_THAT(rtt.dic(), IsEmpty());
  float last = -1;
  rtt.startAudio(true, 1000, 6);
  rtt.lastLowRTTRate([&](int64_t, float rate) { last = rate; });
  EXPECT_EQ(last, 0.0f);  // no minute yet
}

// Destroying the record cancels its minute timer, which lets the runtime go idle.
TEST_F(TLKQXLARTTTest, DroppedRecordEndsItsTimers) {
  auto dropped = std::make_unique<TLKQXLARTT>(rt, qualityQueue);
  dropped->startTimerFirst(60, kUid);
  dropped.reset();
  EXPECT_TRUE(rt.runUntilIdle());
}

}  // namespace
}  // namespace tlk
