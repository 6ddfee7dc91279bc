#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Video/VideoReceiveFixture.h"

namespace tlk::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The pacing figures of one scheduling step, row by row (renderSchedule steps 3 to 6).
TEST(TLKRenderPacingTest, FiguresOfOneStep) {
  struct Row {
    const char* name;
    TLKRenderPacingInput in;
    int h;
    bool wait;
    int A, w, L, C, extra /* -1 none */, skip;
    int64_t delay;
    int digit;
    bool tooLate, cut;
  };
  const Row rows[] = {
      // a = 100, g = 110 at 20 ms: video 7 frames ahead of audio; waits with 5 queued, not with 6.
      {"ahead, 5 queued", {100, 20, 110, 33, 0, 0, 5}, -7, true, 33, 0, 0, 0, -1, 0, 32, 1, false, false},
      {"ahead, 6 queued", {100, 20, 110, 33, 0, 0, 6}, -7, false, 33, 0, 0, 0, -1, 0, 32, 1, false, false},
      // a = 120, g = 100 at 20 ms: w 23, L 460, C 15, audio asked for 7, wait shortened by 8 (1 alone).
      {"lag 460 ms", {120, 20, 100, 66, 0, 0, 2}, 23, false, 66, 23, 460, 8, 7, 8, 57, 3, false, false},
      {"lag 460 ms alone", {120, 20, 100, 66, 0, 0, 1}, 23, false, 66, 23, 460, 8, 7, 1, 64, 3, false, false},
      // Below the 270 ms rule the speed-up is 1 ms per 30 ms of lag and audio is not asked.
      {"lag 260 ms", {123, 10, 100, 66, 0, 0, 3}, 26, false, 66, 26, 260, 8, -1, 8, 57, 3, false, false},
      {"lag 270 ms", {124, 10, 100, 66, 0, 0, 3}, 27, false, 66, 27, 270, 8, 1, 8, 57, 3, false, false},
      // The request is min(C, 28) - 8: at most 20.
      {"lag 2 s", {300, 20, 200, 33, 0, 0, 2}, 103, false, 33, 103, 2060, 8, 20, 8, 24, 9, false, false},
      // Audio not playing: no lag, no waiting, whatever the frame says.
      {"no audio", {0, 10, 5000, 66, 0, 40, 1}, 0, false, 66, 0, 0, 0, -1, 0, 25, 1, false, false},
      // Two frames 66 ms apart taken 40 ms after the last delivery: 66 - 41 - 0.
      {"66 ms apart", {0, 10, 0, 1066, 1000, 40, 1}, 0, false, 66, 0, 0, 0, -1, 0, 25, 1, false, false},
      // Timestamps going backwards, or wrapping to a negative 16-bit difference: interval 0.
      {"backwards", {0, 10, 0, 900, 1000, 0, 1}, 0, false, 0, 0, 0, 0, -1, 0, 0, 1, false, false},
      {"wrap negative", {0, 10, 0, 4464, 30000, 0, 1}, 0, false, 0, 0, 0, 0, -1, 0, 0, 1, false, false},
      // A positive wrap is a forward step; a 5 s gap is 200 ms.
      {"wrap forward", {0, 10, 0, 10, -30, 0, 1}, 0, false, 40, 0, 0, 0, -1, 0, 39, 1, false, false},
      {"gap 5 s", {0, 10, 0, 6000, 1000, 0, 1}, 0, false, 200, 0, 0, 0, -1, 0, 199, 1, false, false},
      // Audio sequence numbers wrap too: a = 5, g = -6 is 11 frames of lag.
      {"audio wrap", {5, 10, -6, 33, 0, 100, 1}, 14, false, 33, 14, 140, 4, -1, 1, 0, 2, false, false},
      // Lag digits: w / 10 + 1 up to 89, 9 above.
      {"digit 89", {86, 10, 0, 33, 0, 0, 1}, 89, false, 33, 89, 890, 8, 21 - 1, 1, 31, 9, false, false},
      {"digit 90", {87, 10, 0, 33, 0, 0, 1}, 90, false, 33, 90, 900, 8, 20, 1, 31, 9, false, false},
      // Too late: 11 or more queued and over a second of lag: decode every ms without showing.
      {"too late", {98, 10, 0, 33, 0, 0, 11}, 101, false, 33, 101, 1010, 8, 20, 8, 1, 9, true, false},
      {"10 queued", {98, 10, 0, 33, 0, 0, 10}, 101, false, 33, 101, 1010, 8, 20, 8, 24, 9, false, false},
      {"1000 ms", {97, 10, 0, 33, 0, 0, 20}, 100, false, 33, 100, 1000, 8, 20, 8, 24, 9, false, false},
      {"31 queued", {117, 10, 0, 33, 0, 0, 31}, 120, false, 33, 120, 1200, 8, 20, 8, 1, 9, true, true},
  };
  for (const Row& r : rows) {
    const TLKRenderPacing p = TLKRenderPacingFor(r.in);
    SCOPED_TRACE(r.name);
    EXPECT_EQ(p.h, r.h);
    EXPECT_EQ(p.waitForAudio, r.wait);
    EXPECT_EQ(p.A, r.A);
    EXPECT_EQ(p.w, r.w);
    EXPECT_EQ(p.L, r.L);
    EXPECT_EQ(p.C, r.C);
    EXPECT_EQ(p.delayExtra.value_or(-1), r.extra);
    EXPECT_EQ(p.skip, r.skip);
    EXPECT_EQ(p.delayMs, r.delay);
    EXPECT_EQ(p.lagDigit, r.digit);
    EXPECT_EQ(p.tooLate, r.tooLate);
    EXPECT_EQ(p.cutToKeyFrame, r.cut);
  }
}

class TLKVideoRenderTest : public VideoRenderFixture {};

TEST_F(TLKVideoRenderTest, EmptyBufferRechecksEvery10MsAndNeverCallsTheDelegate) {
  auto render = makeRender();
  rt.advance(1003);
  EXPECT_THAT(out->released, IsEmpty());
  EXPECT_THAT(journalLines("data.recordFrame"), IsEmpty());
  // The checks fall on the 10 ms grid from creation: a frame put now goes at the next one.
  render->putFrame(frame(1, 0));
  rt.advance(20);
  ASSERT_EQ(out->released.size(), 1u);
  EXPECT_EQ(out->released[0].atMs, 1010);
  EXPECT_EQ(render->renderQueue().label(), "com.tlkit.renderQueue");
}

TEST_F(TLKVideoRenderTest, VideoAheadOfAudioWaitsOnlyWithFiveOrFewerFramesQueued) {
  struct Case {
    int queued;
    bool waits;
  };
  for (const Case c : {Case{1, true}, Case{5, true}, Case{6, false}}) {
    out->released.clear();
    audio->frameMs = 20;
    audio->playing = 100;
    auto render = makeRender();
    const int64_t t0 = rt.nowMs();
    for (int i = 0; i < c.queued; ++i) render->putFrame(frame(int16_t(10 + i), int16_t(33 * i), 110));
    rt.advance(200);
    SCOPED_TRACE(c.queued);
    if (c.waits) {
      EXPECT_THAT(out->released, IsEmpty());
      EXPECT_EQ(render->seqlogEntry(10), TLKVideoRenderLogWaitedForAudio);
      EXPECT_EQ(render->bufferCount(), size_t(c.queued));
      // Audio catches up to 3 frames before the picture: the frame goes at the next check.
      audio->playing = 107;
      rt.advance(10);
      ASSERT_FALSE(out->released.empty());
      EXPECT_EQ(out->released[0].frame->seqid, 10);
      EXPECT_EQ(render->seqlogEntry(10), TLKVideoRenderLogWaitedForAudio | 1);
    } else {
      ASSERT_FALSE(out->released.empty());
      EXPECT_EQ(out->released[0].atMs, t0 + 10);
      EXPECT_EQ(render->seqlogEntry(10), 1);
    }
  }
}

TEST_F(TLKVideoRenderTest, LagShortensTheWaitAndAsksAudioToWait) {
  audio->frameMs = 20;
  audio->playing = 120;
  auto render = makeRender();
  for (int i = 0; i < 3; ++i) render->putFrame(frame(int16_t(1 + i), int16_t(66 * i), 100));
  rt.advance(300);
  ASSERT_THAT(out->seqids(), ElementsAre(1, 2, 3));
  // The first goes at the 10 ms check; the second 66 - 1 - 8 ms after it (two queued); the third
  // 66 - 1 - 1 ms later (alone).
  EXPECT_EQ(out->released[0].atMs, 10);
  EXPECT_EQ(out->released[1].atMs, 10 + 57);
  EXPECT_EQ(out->released[2].atMs, 10 + 57 + 64);
  EXPECT_EQ(audio->extras, (std::vector<std::pair<int32_t, int64_t>>{{7, kFrom}, {7, kFrom}, {7, kFrom}}));
  for (uint16_t s : {1, 2, 3}) EXPECT_EQ(render->seqlogEntry(s), 3) << s;
  EXPECT_EQ(render->currentTimeInterval(), 66);
}

TEST_F(TLKVideoRenderTest, FramesArePacedByTheirCaptureTimestamps) {
  auto render = makeRender();
  render->putFrame(frame(1, 1000));
  rt.runUntil(200);
  // The first frame is 1000 ms after timestamp 0: held the longest interval, 200 ms, less the 11 ms
  // since creation.
  ASSERT_EQ(out->released.size(), 1u);
  EXPECT_EQ(out->released[0].atMs, 10 + 189);
  EXPECT_EQ(render->lastFrameRenderTimeUs(), 199'000);
  // 66 ms later in capture time, taken at the check 40 ms after that delivery: 25 ms more.
  rt.runUntil(234);
  render->putFrame(frame(2, 1066));
  rt.advance(100);
  ASSERT_EQ(out->released.size(), 2u);
  EXPECT_EQ(out->released[1].atMs, 239 + 25);
  // A timestamp going backwards goes at once; one 5 s ahead is held 200 ms less the time since.
  render->putFrame(frame(3, 900));
  render->putFrame(frame(4, 5900));
  rt.advance(500);
  ASSERT_EQ(out->released.size(), 4u);
  EXPECT_EQ(out->released[2].atMs, 344);  // put at the check of 334: taken at the next
  EXPECT_EQ(out->released[3].atMs, 344 + 199);
  EXPECT_EQ(render->currentTimeInterval(), 5000);
  EXPECT_EQ(render->lastFrameTimeStamp(), 5900);
}

TEST_F(TLKVideoRenderTest, TooLateFramesAreDecodedButNotShownAndTheQueueIsCutToTheNewestKeyFrame) {
  audio->playing = 1000;  // 10 ms frames; g = 883 is 1.2 s of lag
  auto render = makeRender();
  for (int i = 0; i < 35; ++i) render->putFrame(frame(int16_t(100 + i), 0, 883, i == 20 || i == 5));
  rt.advance(10);
  ASSERT_EQ(out->released.size(), 0u);
  rt.advance(1);
  ASSERT_EQ(out->released.size(), 1u);
  EXPECT_EQ(out->released[0].atMs, 11);
  EXPECT_EQ(out->released[0].frame->seqid, 100);
  EXPECT_EQ(out->released[0].frame->context->flagNotRenderToScreen(), 1);
  EXPECT_EQ(render->seqlogEntry(100), TLKVideoRenderLogNotShown | 9);
  EXPECT_TRUE(log.has(TLKLogLevelInfo, "视频累积过多删除帧20 of 35 from:7"));
  EXPECT_TRUE(
      log.has(TLKLogLevelInfo,
              "视频滞后不渲染：du:11 delta:120, bufNum:35, frameInterval:0 视频：883  音频：1000 from:7"));
  // Frames 1 to 19 are gone; the key frame is next, 1 ms later, and still too late (15 queued).
  rt.advance(1);
  ASSERT_EQ(out->released.size(), 2u);
  EXPECT_EQ(out->released[1].frame->seqid, 120);
  EXPECT_EQ(out->released[1].atMs, 12);
  EXPECT_EQ(render->bufferCount(), 13u);
  // The step at 12 ms already took the next frame (14 queued, too late as well).
  EXPECT_THAT(journalLines("data.recordLostFrame"),
              ElementsAre("data.recordLostFrame(7,19)", "data.recordLostFrame(7,1)",
                          "data.recordLostFrame(7,1)", "data.recordLostFrame(7,1)"));
  // From 10 queued on the frames are shown again, each at once (interval 0) and not flagged.
  rt.advance(100);
  ASSERT_EQ(out->released.size(), 16u);
  EXPECT_EQ(out->released[5].frame->seqid, 124);
  EXPECT_EQ(out->released[5].frame->context->flagNotRenderToScreen(), 1);
  EXPECT_EQ(out->released[6].frame->context->flagNotRenderToScreen(), 0);
  EXPECT_EQ(out->released[6].atMs, 16);
  EXPECT_EQ(render->seqlogEntry(119), 0) << "cut, never taken";
  EXPECT_EQ(render->seqlogEntry(105), TLKVideoRenderLogIFrame) << "a key frame that was cut";
}

TEST_F(TLKVideoRenderTest, AFrameWithoutContextNeverWaitsAndCannotBeMarked) {
  audio->playing = -100;  // h = a - 0 + 3 < 0: a frame with a context would wait
  auto render = makeRender();
  render->putFrame(std::make_shared<TLKRenderFrame>(std::vector<uint8_t>{1, 2, 3}, nullptr, 5));
  rt.advance(20);
  ASSERT_EQ(out->released.size(), 1u);
  EXPECT_EQ(out->released[0].frame->context, nullptr);
  // Over a second of lag with 12 queued: decoded at 1 ms steps, nothing to mark.
  audio->playing = 200;
  for (int i = 0; i < 12; ++i)
    render->putFrame(std::make_shared<TLKRenderFrame>(std::vector<uint8_t>{1}, nullptr, int16_t(6 + i)));
  rt.advance(30);
  EXPECT_EQ(out->released.size(), 13u);
  EXPECT_EQ(render->seqlogEntry(6), TLKVideoRenderLogNotShown | 9);
}

TEST_F(TLKVideoRenderTest, QualityRecordsOfTheScheduler) {
  auto render = makeRender();
  render->putFrame(frame(1, 0, 0, true));
  render->putFrame(frame(2, 0));
  rt.advance(30);
  ASSERT_EQ(out->released.size(), 2u);
  EXPECT_EQ(journalLines("sections.receiveIFrameForUid").size(), 1u);
  EXPECT_THAT(journalLines("data.recordFrame"), ElementsAre("data.recordFrame(7)", "data.recordFrame(7)"));
  const auto start = journalLines("video.start(7,");
  const auto endFreeze = journalLines("video.endFreeze(7,");
  EXPECT_EQ(start.size(), 2u);
  EXPECT_EQ(endFreeze.size(), 2u);
  EXPECT_THAT(journalLines("video.startFreeze"), IsEmpty());
  EXPECT_EQ(render->seqlogEntry(1), TLKVideoRenderLogIFrame | 1);
  EXPECT_EQ(render->rOid().size(), 36u);
}

TEST_F(TLKVideoRenderTest, HistoryIsLoggedAndHandedToTheFrameDataAtDestruction) {
  quality.createNewFrameData(55, 3);
  auto render = makeRender();
  const std::string oid = render->rOid();
  render->putFrame(frame(1, 0));
  render->putFrame(frame(2, 0, 0, true));
  render->putFrame(frame(4, 0));
  rt.advance(30);
  audio->playing = 100;
  render->putFrame(frame(5, 0, 110));  // waits for audio
  rt.advance(30);
  audio->playing = 107;
  render->putFrame(frame(6, 0, 107));
  rt.advance(30);
  ASSERT_THAT(out->seqids(), ElementsAre(1, 2, 4, 5, 6));
  EXPECT_EQ(render->lastSeq(), 6);
  EXPECT_EQ(render->history().text, "1<I>101-1");
  render.reset();
  EXPECT_TRUE(log.has(TLKLogLevelInfo, "VideoLog of 7 (1-6):\n1<I>101-1"));
  std::string frameData;
  quality.lastFrameData([&](const auto& data) { frameData = data->toDictionary().dump(); });
  rt.advance(0);
  EXPECT_EQ(
      frameData,
      R"({"session_id":55,"uid":3,"report_time":0,"audio":[],"video":[{"uid":"7","log":"1<I>101-1"}]})");
  // The scheduler's pending check finds it gone: nothing more happens.
  rt.advance(100);
  EXPECT_EQ(out->released.size(), 5u);
}

TEST_F(TLKVideoRenderTest, HistoryCoversAtMost8192NumbersAndRestartsAfterTheWrap) {
  {
    auto render = makeRender();
    render->putFrame(frame(1, 0));
    rt.advance(20);
    render->putFrame(frame(10000, 0));
    rt.advance(20);
    const auto h = render->history();
    EXPECT_EQ(h.start, 10000 - 8192);
    EXPECT_EQ(h.end, 10000);
    EXPECT_EQ(h.text, std::string(8192, '0'));
  }
  EXPECT_EQ(log.countStarting(TLKLogLevelInfo, "VideoLog of 7 (1808-10000):\n000"), 1u);

  auto render = makeRender();
  render->putFrame(frame(1, 0));
  rt.advance(20);
  EXPECT_EQ(render->seqlogEntry(1), 1);
  render->putFrame(frame(int16_t(uint16_t(65501)), 0, 0, true));
  rt.advance(0);
  EXPECT_EQ(render->seqlogEntry(1), 0) << "cleared after the wrap";
  EXPECT_EQ(render->seqlogEntry(65501), TLKVideoRenderLogIFrame);
  // No entry below lastSeq: the history is empty and starts at lastSeq.
  auto fresh = makeRender();
  EXPECT_EQ(fresh->history().text, "");
  EXPECT_EQ(fresh->history().start, 0);
}

// Without audio, frames queued before a new key frame are dropped when their pacing would hold it
// back more than a second; with audio playing the lip-sync rules alone decide.
TEST_F(TLKVideoRenderTest, WithoutAudioANewKeyFrameIsNeverHeldBackMoreThanASecond) {
  for (int16_t playing : {0, 1}) {
    SCOPED_TRACE(playing);
    out->released.clear();
    audio->playing = playing;
    auto render = makeRender();
    // Frames 200 ms apart in capture time (a burst, or timestamps far apart), then a key frame.
    for (int i = 0; i < 7; ++i) render->putFrame(frame(int16_t(1 + i), int16_t(200 * i), 1));
    render->putFrame(frame(8, 1400, 1, true));
    rt.advance(0);
    if (playing == 0) {
      // 1400 ms of pacing behind the head: frames 2 to 7 go.
      EXPECT_EQ(render->bufferCount(), 2u);
      EXPECT_TRUE(log.has(TLKLogLevelInfo,
                          "render queue held 1400 ms before a new key frame, dropped 6 frames from:7"));
      rt.advance(1000);
      EXPECT_EQ(out->seqids(), (std::vector<int16_t>{1, 8}));
      EXPECT_LE(out->released[1].atMs - out->released[0].atMs, 200);
    } else {
      EXPECT_EQ(render->bufferCount(), 8u);
    }
  }
  // 1000 ms or less is kept.
  audio->playing = 0;
  auto render = makeRender();
  for (int i = 0; i < 5; ++i) render->putFrame(frame(int16_t(1 + i), int16_t(200 * i), 1));
  render->putFrame(frame(6, 1000, 1, true));
  rt.advance(0);
  EXPECT_EQ(render->bufferCount(), 6u);
}

// Bad input: out of order, duplicated, garbage timestamps and a stream that stops for seconds: the
// scheduler keeps going and delivers everything it was given.
TEST_F(TLKVideoRenderTest, BadInputNeverStopsTheScheduler) {
  auto render = makeRender();
  const int16_t seqs[] = {3, 1, 2, 2, 5, 4, -7, 32767};
  const int16_t stamps[] = {100, 30000, -30000, 5, 5, -1, 12345, 0};
  for (size_t i = 0; i < std::size(seqs); ++i) render->putFrame(frame(seqs[i], stamps[i], int16_t(i * 1000)));
  rt.advance(3000);
  EXPECT_EQ(out->released.size(), std::size(seqs));
  // Seconds of silence, then frames again: they are taken at the next checks.
  rt.advance(5000);
  render->putFrame(frame(40, 100));
  render->putFrame(frame(41, 133));
  rt.advance(100);
  EXPECT_EQ(out->released.size(), std::size(seqs) + 2);
  EXPECT_LE(out->released.back().atMs - out->released[std::size(seqs)].atMs, 34);
}

}  // namespace
}  // namespace tlk::test
