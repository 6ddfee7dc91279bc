/*
 * Checks the pure send-choice functions. TLKChooseAudioSend turns a TLKAudioSendConditions record
 * into a frame duration and an audio quality. TLKAudioFrameFlagForMs turns a duration into the
 * context flag that the capture path reads. TLKDtxForceIntervalFor picks a forced send interval
 * from the talking members and the mix size. The table tests start from one neutral set of
 * conditions and change one field at a time, so each expectation isolates one rule.
 */
#include "Audio/TLKAudioSendChoice.h"

#include <gtest/gtest.h>

#include "Audio/TLKAudioFrameContext.h"

namespace tlk {
namespace {

// One-to-one, echo canceller on (no 5 ms), ordinary device, generous video: only the base table acts.
TLKAudioSendConditions base(int32_t r, int32_t last) {
  // Leaving the echo canceller flag on keeps 5 ms out of every base-table row, as "301 with echo
  // canceller" later shows; lastFrameMs is the previous duration, which the choice reads at the
  // band edges.
  return {.suggestedAudioBitrate = r,
          .audioOnly = false,
          .engineMode = 1,
          .extraEchoCancellerOn = true,
          .lowEndDevice = false,
          .videoMaxBitrate = 1000,
          .lastFrameMs = last};
}

TEST(TLKAudioSendChoiceTest, BaseTable) {
  struct Case {
    int32_t r, last, ms, quality;
  };
  // Each row is {bitrate, last duration, expected duration, expected quality}. Quality climbs with
  // the bitrate and reaches 10 at 400 and above; the negative rate lands with zero quality at 40
  // ms. Near a band edge the last duration carries over: 59 after 40 ms stays at 40 while 30 after
  // 0 moves to 20, and 99 after 10 ms stays at 10 while 80 after 20 stays at 20.
  const Case cases[] = {{0, 0, 40, 0},    {29, 20, 40, 0},   {30, 0, 20, 0},     {59, 40, 40, 0},
                        {45, 20, 20, 0},  {60, 40, 20, 1},   {79, 5, 20, 1},     {80, 20, 20, 1},
                        {99, 10, 10, 1},  {85, 0, 10, 1},    {100, 40, 10, 2},   {119, 20, 10, 2},
                        {120, 20, 10, 3}, {139, 20, 10, 3},  {140, 20, 10, 3},   {200, 20, 10, 5},
                        {399, 10, 10, 9}, {400, 10, 10, 10}, {5000, 10, 10, 10}, {-5, 20, 40, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(TLKChooseAudioSend(base(c.r, c.last)), (TLKAudioSendChoice{c.ms, c.quality}))
        << c.r << "/" << c.last;
  }
}

TEST(TLKAudioSendChoiceTest, Adjustments) {
  struct Case {
    const char* name;
    TLKAudioSendConditions conditions;
    TLKAudioSendChoice expected;
  };
  // Copies the conditions, lets the lambda change the copy and returns it, so each row reads as a
  // base plus one change.
  auto with = [](TLKAudioSendConditions c, auto change) {
    change(c);
    return c;
  };
  // Turning the echo canceller off is what lets rows above 300, or near 250 after a 5 ms frame,
  // choose 5 ms.
  const auto oneToOne = [](int32_t r, int32_t last) {
    auto c = base(r, last);
    c.extraEchoCancellerOn = false;
    return c;
  };
  // 5 ms is taken above 300 and kept down to 250 only when the last frame was 5 ms (240 after 5
  // falls back to 10); multiparty or the echo canceller blocks it. A video maximum under 500 turns
  // the choice into 20 ms at quality 2. Audio-only 250 reaches quality 10 instead of 6 only with
  // at least 800 of video. Low-end devices end on 20 ms at quality 1 unless quality was already 0.
  const Case cases[] = {
      {"audio-only doubles", with(base(250, 10), [](auto& c) { c.audioOnly = true; }), {10, 10}},
      {"multiparty caps at 7", with(base(400, 10), [](auto& c) { c.engineMode = 2; }), {10, 7}},
      {"multiparty keeps low", with(base(120, 10), [](auto& c) { c.engineMode = 2; }), {10, 3}},
      {"250 after 10 ms", oneToOne(250, 10), {10, 6}},
      {"250 after 5 ms", oneToOne(250, 5), {5, 6}},
      {"240 after 5 ms", oneToOne(240, 5), {10, 6}},
      {"301", oneToOne(301, 10), {5, 7}},
      {"300 after 10 ms", oneToOne(300, 10), {10, 7}},
      {"301 multiparty", with(oneToOne(301, 10), [](auto& c) { c.engineMode = 2; }), {10, 7}},
      {"301 with echo canceller", base(301, 10), {10, 7}},
      {"250 after 5 ms, small video",
       with(oneToOne(250, 5), [](auto& c) { c.videoMaxBitrate = 499; }),
       {20, 2}},
      {"301, small video", with(oneToOne(301, 10), [](auto& c) { c.videoMaxBitrate = 300; }), {20, 2}},
      {"301, video 500", with(oneToOne(301, 10), [](auto& c) { c.videoMaxBitrate = 500; }), {5, 3}},
      {"audio-only 250, video 799",
       with(base(250, 10), [](auto& c) { c.audioOnly = true, c.videoMaxBitrate = 799; }),
       {10, 3}},
      {"audio-only 250, video 800",
       with(base(250, 10), [](auto& c) { c.audioOnly = true, c.videoMaxBitrate = 800; }),
       {10, 10}},
      {"40 ms stays on small video", with(base(10, 0), [](auto& c) { c.videoMaxBitrate = 0; }), {40, 0}},
      {"low end", with(base(200, 10), [](auto& c) { c.lowEndDevice = true; }), {20, 1}},
      {"low end keeps quality 0", with(base(50, 40), [](auto& c) { c.lowEndDevice = true; }), {40, 0}},
      {"low end lengthens 5 ms", with(oneToOne(301, 10), [](auto& c) { c.lowEndDevice = true; }), {20, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(TLKChooseAudioSend(c.conditions), c.expected) << c.name;
}

// Each duration's flag must survive being set on a fresh context and read back through the
// duration mask.
TEST(TLKAudioSendChoiceTest, DurationFlags) {
  const std::pair<int32_t, uint8_t> flags[] = {
      {5, TLKAudioFrameMs5}, {10, TLKAudioFrameMs10}, {20, TLKAudioFrameMs20}, {40, TLKAudioFrameMs40}};
  for (auto [ms, flag] : flags) {
    TLKAudioFrameContext context;
    context.setFlag(TLKAudioFrameFlagForMs(ms));
    EXPECT_EQ(TLKAudioFrameFlagForMs(ms), flag);
    EXPECT_EQ(context.attribute() & TLKAudioFrameDurationMask, flag);
  }
}

TEST(TLKAudioSendChoiceTest, DtxWhenMoreMembersTalkThanAreMixed) {
  auto members = [](int32_t talkers, int32_t robots) {
    std::vector<int64_t> uids;
    for (int32_t i = 0; i < talkers; ++i) uids.push_back(1000 + i);
    // Robot ids alternate between two bases so both forms are covered.
    for (int32_t i = 0; i < robots; ++i) uids.push_back(i % 2 ? 8040000 + i : 8090000 + i);
    return uids;
  };
  struct Case {
    int32_t talkers, robots, maxMixNum;
    std::optional<float> interval;
  };
  // Each row is {talkers, robots, maxMixNum, interval}. An interval appears only when the talkers
  // exceed maxMixNum, and it grows with their count: 6 to 9 give 1.0 s, 10 to 19 give 1.5, 20 to
  // 29 give 2.0 and 30 or more give 2.5. Robots never tip the count, as 5 talkers plus 4 robots
  // against 5 shows.
  const Case cases[] = {{5, 0, 5, std::nullopt}, {5, 4, 5, std::nullopt},   {6, 0, 5, 1.0f},
                        {9, 0, 5, 1.0f},         {10, 0, 5, 1.5f},          {19, 3, 5, 1.5f},
                        {20, 0, 5, 2.0f},        {29, 0, 20, 2.0f},         {30, 0, 20, 2.5f},
                        {45, 0, 5, 2.5f},        {20, 0, 20, std::nullopt}, {0, 0, 1, std::nullopt}};
  for (const auto& c : cases)
    EXPECT_EQ(TLKDtxForceIntervalFor(members(c.talkers, c.robots), c.maxMixNum), c.interval)
        << c.talkers << " talkers, " << c.robots << " robots, maxMixNum " << c.maxMixNum;
}

}  // namespace
}  // namespace tlk
