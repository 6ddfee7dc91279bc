#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <numeric>

#include "Runtime/Random.h"
#include "Video/VideoReceiveFixture.h"

namespace tlk::test {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

std::vector<int64_t> range(int64_t first, int64_t last) {
  std::vector<int64_t> out(size_t(last - first));
  std::iota(out.begin(), out.end(), first);
  return out;
}

class TLKVideoSessionInTest : public VideoSessionInFixture {};

TEST_F(TLKVideoSessionInTest, DecodesEveryFrameInOrderPacedByCaptureTime) {
  for (bool h264 : {true, false}) {
    SCOPED_TRACE(h264 ? "H.264" : "HEVC");
    pictures->pictures.clear();
    const auto& stream = encodedVideoStream(h264);
    ASSERT_EQ(stream.size(), size_t(kStreamFrames));
    auto session = makeSession();
    deliverRange(*session, stream, 0, 40);
    rt.advance(300);
    ASSERT_THAT(pictures->frameNumbers(), ElementsAreArray(range(0, 40)));
    for (size_t i = 1; i < pictures->pictures.size(); ++i) {
      const int64_t gap = pictures->pictures[i].atMs - pictures->pictures[i - 1].atMs;
      EXPECT_GE(gap, 23) << i;
      EXPECT_LE(gap, 43) << i;
    }
    const auto& last = pictures->pictures.back();
    EXPECT_EQ(last.from, kMember);
    EXPECT_EQ(last.width, 320);
    EXPECT_EQ(last.height, 240);
    EXPECT_EQ(last.context->timestamp(), 33 * 39);
    // The whole stream's span: 39 intervals of 33 ms, give or take one check.
    EXPECT_NEAR(double(last.atMs - pictures->pictures.front().atMs), 39 * 33, 12);
    EXPECT_THAT(pictures->requests, IsEmpty());
  }
  EXPECT_FALSE(journalLines("data.addVideoMainData(").empty());
  EXPECT_FALSE(journalLines("data.addVideoMainFrame(1,9)").empty());
  EXPECT_FALSE(journalLines("sections.recordWidth(320,240,9,false)").empty());
  EXPECT_FALSE(journalLines("rtt.startVideo(true,").empty());
  EXPECT_EQ(journalLines("data.recordVideoDecodeStart(true,9,").size(), 80u);
  EXPECT_EQ(journalLines("data.recordVideoDecodeStart(false,9,true,").size(), 80u);
}

TEST_F(TLKVideoSessionInTest, AFrameOfAnotherMemberIsDropped) {
  auto session = makeSession();
  const auto& f = encodedVideoStream(true)[0];
  session->processReceiveVideoData(f.data, TLKVideoFrameContext::initWithData(f.context, sdwan.logger()), 1,
                                   10);
  rt.advance(100);
  EXPECT_TRUE(log.has(TLKLogLevelWarning, "incorrect from:10"));
  EXPECT_EQ(session->render().lastSeq(), 0);
  EXPECT_THAT(pictures->pictures, IsEmpty());
}

// Joining a stream between key frames: nothing decodes until the next key frame, which the session
// asks for at most once a second; pictures start with it.
TEST_F(TLKVideoSessionInTest, MissingKeyFrameIsAskedForOnceASecondAndPicturesStartWithIt) {
  const auto& stream = encodedVideoStream(true);
  auto session = makeSession();
  deliverRange(*session, stream, 5, 45);  // 1.3 s without a key frame
  rt.advance(50);
  EXPECT_THAT(pictures->pictures, IsEmpty());
  ASSERT_EQ(pictures->requests.size(), 2u);
  EXPECT_GE(pictures->requests[1].second - pictures->requests[0].second, 1000);
  EXPECT_EQ(session->iFrameRequests(), 2);
  // H.264 slices whose header byte reads as an HEVC VPS pass the first check and are refused later.
  EXPECT_TRUE(log.has(TLKLogLevelWarning, "not processed nalu_type:32 1 ****** uid:9"));
  EXPECT_TRUE(log.has(TLKLogLevelWarning, "invalid sample buffer for decode, uid:9"));
  const int64_t keyAt = rt.nowMs();
  deliverRange(*session, stream, 45, 60);
  rt.advance(200);
  ASSERT_THAT(pictures->frameNumbers(), ElementsAreArray(range(45, 60)));
  EXPECT_LT(pictures->pictures.front().atMs - keyAt, 1000);
  EXPECT_EQ(pictures->requests.size(), 2u);
}

// A lost frame leaves the decoder without a reference: the pictures after it are damaged until the
// next key frame, which the session asks for, at most once a second.
TEST_F(TLKVideoSessionInTest, ALostFrameAsksForAKeyFrameAtMostOnceASecond) {
  const auto& stream = encodedVideoStream(true);
  auto session = makeSession();
  deliverRange(*session, stream, 0, 10);
  deliverRange(*session, stream, 11, 15);  // frame 10 (sequence number 11) lost
  deliverRange(*session, stream, 16, 47);  // again, within the second
  deliverRange(*session, stream, 48, 52);  // again, more than a second after the first request
  rt.advance(200);
  ASSERT_EQ(pictures->requests.size(), 2u);
  EXPECT_GE(pictures->requests[1].second - pictures->requests[0].second, 1000);
  EXPECT_TRUE(log.has(TLKLogLevelInfo, "video frame before seq:12 missing from:9"));
  EXPECT_TRUE(log.has(TLKLogLevelInfo, "video frame before seq:17 missing from:9"));
  // The damaged pictures are still handed on.
  EXPECT_EQ(pictures->pictures.size(), 49u);
}

// More than a second behind the audio with 11 or more frames queued: the oldest are decoded but not
// shown, so the decoder keeps its references and the frames shown afterwards are intact.
TEST_F(TLKVideoSessionInTest, LateFramesAreDecodedWithoutBeingShown) {
  const auto& stream = encodedVideoStream(true);
  audio->playing = 500;  // frame i carries audio sequence 3 i: seconds of lag
  auto session = makeSession();
  for (int i = 0; i < 21; ++i) deliver(*session, stream[size_t(i)]);
  rt.advance(500);
  // Taken with 21 down to 11 queued: not shown; from 10 queued on shown.
  EXPECT_THAT(pictures->frameNumbers(), ElementsAreArray(range(11, 21)));
  EXPECT_EQ(journalLines("data.recordVideoDecodeStart(false,9,true,").size(), 21u);
  EXPECT_FALSE(audio->extras.empty());
  for (const auto& [frames, uid] : audio->extras) {
    EXPECT_EQ(frames, 20);
    EXPECT_EQ(uid, kMember);
  }
}

TEST_F(TLKVideoSessionInTest, InTheBackgroundFramesAreDroppedWithoutAskingForKeyFrames) {
  const auto& stream = encodedVideoStream(true);
  auto session = makeSession();
  deliverRange(*session, stream, 0, 10);
  session->handleEnterBackground();
  deliverRange(*session, stream, 10, 20);
  rt.advance(100);
  EXPECT_THAT(pictures->frameNumbers(), ElementsAreArray(range(0, 10)));
  EXPECT_TRUE(log.has(TLKLogLevelInfo, "decoder isPaused for background uid:9"));
  EXPECT_THAT(pictures->requests, IsEmpty());
  // Back in the foreground the decoder starts over: a key frame is needed, asked for, and used.
  session->handleEnterForeground();
  deliverRange(*session, stream, 20, 30);
  EXPECT_EQ(pictures->requests.size(), 1u);
  deliverRange(*session, stream, 45, 50);
  rt.advance(200);
  EXPECT_THAT(pictures->frameNumbers(), ElementsAreArray([] {
                auto v = range(0, 10);
                for (int64_t i = 45; i < 50; ++i) v.push_back(i);
                return v;
              }()));
}

TEST_F(TLKVideoSessionInTest, InvalidateH265DropsTheDecoderOnlyAfterASecondWithoutFrames) {
  const auto& stream = encodedVideoStream(false);
  auto session = makeSession();
  deliverRange(*session, stream, 0, 10);
  rt.advance(600);
  session->invalidateH265();  // 0.63 s since the last frame
  rt.advance(0);
  EXPECT_FALSE(session->h265().isInvalidated());
  rt.advance(900);
  session->invalidateH265();  // 1.53 s
  rt.advance(0);
  EXPECT_TRUE(session->h265().isInvalidated());
  EXPECT_TRUE(log.has(TLKLogLevelInfo, "invalidate h265 while no glview and lastReceived > 1s uid:9"));
  // Already invalidated: no second time.
  session->invalidateH265();
  rt.advance(0);
  EXPECT_EQ(log.countStarting(TLKLogLevelInfo, "invalidate h265 while no glview"), 1u);
  // The next frame that is not a key frame is refused until a key frame comes.
  log.clear();
  deliverRange(*session, stream, 10, 12);
  rt.advance(100);
  EXPECT_EQ(pictures->pictures.size(), 10u);
  EXPECT_EQ(log.countStarting(TLKLogLevelInfo, "video error: Frame is not an I Frame"), 2u);
  deliverRange(*session, stream, 45, 47);
  rt.advance(100);
  EXPECT_EQ(pictures->frameNumbers().back(), 46);
}

// Bad input, row by row: whatever came before, the scheduler keeps going and the pictures of a good
// stream are back within a second of its next key frame.
TEST_F(TLKVideoSessionInTest, BadInputNeverStopsTheSessionAndPicturesResumeAtTheNextKeyFrame) {
  const auto& h264 = encodedVideoStream(true);
  const auto& hevc = encodedVideoStream(false);
  SeededRandom random(7);
  struct Row {
    const char* name;
    std::function<void(TLKVideoSessionIn&)> bad;
  };
  auto sendAs = [this](TLKVideoSessionIn& s, const EncodedVideoFrame& f, std::span<const uint8_t> data,
                       std::span<const uint8_t> context) {
    s.processReceiveVideoData(data, TLKVideoFrameContext::initWithData(context, sdwan.logger()), f.seqid,
                              kMember);
    rt.advance(33);
  };
  const Row rows[] = {
      {"context blocks of the wrong size",
       [&](TLKVideoSessionIn& s) {
         for (int i = 0; i < 30; ++i) {
           const auto& f = h264[size_t(i)];
           std::vector<uint8_t> context(f.context.begin(), f.context.end() - (i % 2 ? 1 : 0));
           if (i % 2 == 0) context.push_back(0);
           sendAs(s, f, f.data, context);
         }
       }},
      {"random bytes with random contexts of the right size",
       [&](TLKVideoSessionIn& s) {
         for (int i = 0; i < 30; ++i) {
           std::vector<uint8_t> data(random.below(3000));
           for (auto& b : data) b = uint8_t(random.below(256));
           std::vector<uint8_t> context(6);
           for (auto& b : context) b = uint8_t(random.below(256));
           sendAs(s, h264[size_t(i)], data, context);
         }
       }},
      {"the stream's frames with random contexts while audio plays",
       [&](TLKVideoSessionIn& s) {
         audio->playing = 1000;
         for (int i = 0; i < 30; ++i) {
           std::vector<uint8_t> context(6);
           for (auto& b : context) b = uint8_t(random.below(256));
           sendAs(s, h264[size_t(i)], h264[size_t(i)].data, context);
         }
         audio->playing = 0;
       }},
      {"truncated frames",
       [&](TLKVideoSessionIn& s) {
         for (int i = 0; i < 30; ++i) {
           const auto& f = h264[size_t(i)];
           sendAs(s, f, std::span(f.data).first(f.data.size() * size_t(i % 4) / 4), f.context);
         }
       }},
      {"out of order",
       [&](TLKVideoSessionIn& s) {
         for (int i = 0; i < 30; i += 2) {
           sendAs(s, h264[size_t(i + 1)], h264[size_t(i + 1)].data, h264[size_t(i + 1)].context);
           sendAs(s, h264[size_t(i)], h264[size_t(i)].data, h264[size_t(i)].context);
         }
       }},
      {"duplicated",
       [&](TLKVideoSessionIn& s) {
         for (int i = 0; i < 20; ++i) {
           sendAs(s, h264[size_t(i)], h264[size_t(i)].data, h264[size_t(i)].context);
           sendAs(s, h264[size_t(i)], h264[size_t(i)].data, h264[size_t(i)].context);
         }
       }},
      {"timestamps jumping backwards and far ahead",
       [&](TLKVideoSessionIn& s) {
         for (int i = 0; i < 30; ++i) {
           const auto& f = h264[size_t(i)];
           std::vector<uint8_t> context = f.context;
           const int16_t ts = int16_t(33 * i + (i >= 10 ? 20000 : 0) - (i >= 20 ? 25000 : 0));
           context[4] = uint8_t(uint16_t(ts) >> 8);
           context[5] = uint8_t(ts);
           sendAs(s, f, f.data, context);
         }
       }},
      {"a stream that stops for seconds",
       [&](TLKVideoSessionIn& s) {
         deliverRange(s, h264, 0, 20);
         rt.advance(4000);
       }},
      {"a stream that restarts with another codec",
       [&](TLKVideoSessionIn& s) { deliverRange(s, hevc, 0, 30); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    pictures->pictures.clear();
    auto session = makeSession();
    row.bad(*session);
    rt.advance(100);
    pictures->pictures.clear();
    const int64_t keyAt = rt.nowMs();
    deliverRange(*session, h264, 45, 75);
    rt.advance(1000);
    const auto numbers = pictures->frameNumbers();
    ASSERT_GE(numbers.size(), 30u);
    EXPECT_THAT(std::vector<int64_t>(numbers.end() - 30, numbers.end()), ElementsAreArray(range(45, 75)));
    const auto first45 = std::ranges::find(numbers, 45) - numbers.begin();
    EXPECT_LT(pictures->pictures[size_t(first45)].atMs - keyAt, 1000);
    EXPECT_EQ(session->render().bufferCount(), 0u);
  }
}

// The engine's receive step: sessions made on demand per member, refused for members that are not in
// the call, dropped when a member leaves.
class TLKVideoReceiverTest : public VideoSessionInFixture {
 protected:
  std::shared_ptr<TLKVideoReceiver> makeReceiver() {
    auto r = TLKVideoReceiver::create(environment());
    r->setDelegate(pictures);
    return r;
  }
};

TEST_F(TLKVideoReceiverTest, SessionsAreMadePerMemberOnTheirFirstFrame) {
  auto receiver = makeReceiver();
  const auto& stream = encodedVideoStream(true);
  for (int i = 0; i < 10; ++i) {
    for (int64_t uid : {21, 22})
      receiver->receiveVideoData(stream[size_t(i)].data, stream[size_t(i)].context, int16_t(i + 1), uid);
    rt.advance(33);
  }
  rt.advance(200);
  ASSERT_EQ(receiver->sessions().size(), 2u);
  EXPECT_EQ(receiver->session(21)->from(), 21);
  size_t of21 = 0, of22 = 0;
  for (const auto& p : pictures->pictures) (p.from == 21 ? of21 : of22) += 1;
  EXPECT_EQ(of21, 10u);
  EXPECT_EQ(of22, 10u);
  // Member 22 leaves: its session goes, with its history log.
  receiver->setActiveParticipants(std::vector<int64_t>{1, 21});
  EXPECT_EQ(receiver->sessions().size(), 1u);
  EXPECT_EQ(log.countStarting(TLKLogLevelInfo, "VideoLog of 22 (1-10):\n"), 1u);
  // Its frames no longer make a session.
  for (int i = 0; i < 40; ++i) receiver->receiveVideoData(stream[0].data, stream[0].context, 1, 22);
  EXPECT_EQ(receiver->session(22), nullptr);
  EXPECT_GE(log.countStarting(
                TLKLogLevelWarning,
                "transportSession didReceiveVideoData seq:1 from:22 but activeParticipants dont include "
                "the uid (1/20)"),
            1u);
  receiver->removeAllSessions();
  EXPECT_TRUE(receiver->sessions().empty());
  EXPECT_EQ(log.countStarting(TLKLogLevelInfo, "VideoLog of 21 (1-10):\n"), 1u);
}

TEST_F(TLKVideoReceiverTest, FramesAreDroppedWhileNotRunningAndUnparsableContextsPassAsAbsent) {
  auto receiver = makeReceiver();
  receiver->setRunning(false);
  const auto& f = encodedVideoStream(true)[0];
  receiver->receiveVideoData(f.data, f.context, 3, 21);
  EXPECT_TRUE(
      log.has(TLKLogLevelWarning,
              "transportSession didReceiveVideoData seq:3 from:21 but videoEngine has not start yet"));
  EXPECT_TRUE(receiver->sessions().empty());
  receiver->setRunning(true);
  const std::vector<uint8_t> shortContext(5, 0);
  receiver->receiveVideoData(f.data, shortContext, 3, 21);
  rt.advance(100);
  EXPECT_TRUE(log.has(TLKLogLevelWarning, "video context data size 5 is not correct."));
  ASSERT_NE(receiver->session(21), nullptr);
  EXPECT_EQ(receiver->session(21)->render().lastSeq(), 3);
  // Without a context the key frame is not known as one: nothing decodes.
  EXPECT_THAT(pictures->pictures, IsEmpty());
}

}  // namespace
}  // namespace tlk::test
