#include <gtest/gtest.h>

#include "Platform/Camera/FrameStamp.h"
#include "Video/VideoSendFixture.h"

namespace tlk::test {
namespace {

using VideoSenderTest = VideoSendFixture;

// Frames on the wire per second of camera pictures for a suggested rate: the table's frame rate,
// reached by keeping every n-th of 30 pictures a second.
TEST_F(VideoSenderTest, ThinningKeepsTheTableRate) {
  struct Case {
    int32_t suggested;
    uint16_t mode;
    int32_t repairRateJump;
    size_t framesIn60;
  };
  const Case cases[] = {
      {8, 1, 0, 6},      // 3 fps: one picture in ten
      {30, 1, 0, 15},    // 7 fps: one in four
      {150, 1, 0, 20},   // 10 fps: one in three
      {150, 2, 0, 30},   // 15 fps in a multiparty call: one in two
      {150, 2, 30, 30},  // repair 30 keeps 15
      {150, 2, 45, 20},  // repair 45 lowers to 10
      {600, 1, 0, 60},   // 30 fps: every picture
  };
  for (const auto& c : cases) {
    auto s = TLKVideoSender::create(environment(), 4, true);
    auto loop = std::make_shared<TLKLoopbackSession>(900, 1, std::vector<std::string>{"r1"});
    loop->setActiveParticipants({1, 2});
    s->setTransportSession(loop);
    s->setMode(c.mode);
    session = loop;
    sender = s;
    setRates(c.suggested, 100, 1.0, 0, c.repairRateJump);
    sendPictures(60);
    EXPECT_EQ(sentVideo(false).size(), c.framesIn60) << c.suggested << " mode " << c.mode;
  }
}

TEST_F(VideoSenderTest, LowRateIsRaisedAndFramesCarryTheirContext) {
  setRates(8);
  recordingSeqid = -7;
  sendPictures(30);
  EXPECT_EQ(sender->videoSessionOut().suggestedBitrate(), 24);
  EXPECT_EQ(sender->videoSessionOut().h265().averageBitRate(), 24'000u);
  const auto sent = sentVideo(false);
  ASSERT_EQ(sent.size(), 3u);
  ASSERT_TRUE(sent[0].isIFrame);
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].seqId, int16_t(i + 1));
    auto context = TLKVideoFrameContext::initWithData(sent[i].context, sdwan.logger());
    ASSERT_TRUE(context);
    EXPECT_EQ(context->audioSeqId(), -7);
    EXPECT_EQ(context->isIFrame(), sent[i].isIFrame ? 1 : 0);
  }
}

TEST_F(VideoSenderTest, NothingIsSentWithoutNetworkOrAboveThreeTimesOverrun) {
  setRates(600, 100, 1.0, 3.5);
  sendPictures(30);
  EXPECT_TRUE(sentVideo(false).empty());
  TLKTransportStatistics s;
  s.suggestedBitrate = 600;
  s.networkReachable = 0;
  session->setStatistics(s);
  sendPictures(30);
  EXPECT_TRUE(sentVideo(false).empty());
  // A call of one (the others left) encodes but hands nothing to the transport.
  setRates(600);
  session->setActiveParticipants({1});
  sendPictures(10);
  EXPECT_TRUE(sentVideo(false).empty());
  EXPECT_EQ(sender->videoSessionOut().seqid(), 10);
}

TEST_F(VideoSenderTest, ThumbnailOnlyInMultipartyCallsOfMoreThanTwo) {
  struct Case {
    uint16_t mode;
    std::vector<int64_t> participants;
    bool thumbnails;
  };
  const Case cases[] = {{1, {1, 2, 3}, false}, {2, {1, 2}, false}, {2, {1, 2, 3}, true}};
  for (const auto& c : cases) {
    auto loop = std::make_shared<TLKLoopbackSession>(900, 1, std::vector<std::string>{"r1"});
    loop->setActiveParticipants(c.participants);
    session = loop;
    sender = TLKVideoSender::create(environment(), 4, true);
    sender->setTransportSession(loop);
    sender->setMode(c.mode);
    setRates(600, 150);
    sendPictures(30);
    EXPECT_EQ(sentVideo(false).size(), 30u);
    // The thumbnail target of 150 gives 10 of 30 in one-to-one terms and 15 in a multiparty call.
    EXPECT_EQ(sentVideo(true).size(), c.thumbnails ? 15u : 0u) << c.mode << " " << c.participants.size();
  }
}

TEST_F(VideoSenderTest, KeyFramesOnRequestAtMostOnceASecond) {
  setRates(600);
  sendPictures(30);  // the first key frame, then the first second passes
  auto keyFrames = [&] {
    size_t n = 0;
    for (auto& s : sentVideo(false)) n += s.isIFrame;
    return n;
  };
  ASSERT_EQ(keyFrames(), 1u);
  // Requests every 100 ms for two seconds: one forced key frame per second.
  for (int i = 0; i < 20; ++i) {
    sender->askForIFrame(false);
    sendPictures(3);
  }
  EXPECT_EQ(keyFrames(), 3u);
  // The thumbnail session has its own encoder: a request for it leaves the main stream alone.
  sender->askForIFrame(true);
  sendPictures(30);
  EXPECT_EQ(keyFrames(), 3u);
}

// Over several seconds the encoded stream follows the target: within 25% at each size and codec.
TEST_F(VideoSenderTest, BitRateFollowsTheTarget) {
  struct Case {
    bool h264;
    int32_t kbps;
  };
  for (const Case c : {Case{true, 300}, Case{false, 300}, Case{true, 800}, Case{false, 800}}) {
    auto loop = std::make_shared<TLKLoopbackSession>(900, 1, std::vector<std::string>{"r1"});
    loop->setActiveParticipants({1, 2});
    session = loop;
    sender = TLKVideoSender::create(environment(), 4, c.h264);
    sender->setTransportSession(loop);
    setRates(c.kbps);
    sendPictures(30, 640, 480);  // settle: the first second holds the key frame
    const size_t settled = sentVideo(false).size();
    sendPictures(120, 640, 480);
    size_t bytes = 0;
    const auto sent = sentVideo(false);
    for (size_t i = settled; i < sent.size(); ++i) bytes += sent[i].data.size();
    const double kbps = double(bytes) * 8 / 4 / 1000;
    EXPECT_NEAR(kbps, c.kbps, c.kbps * 0.25) << (c.h264 ? "h264 " : "hevc ") << c.kbps;
  }
}

}  // namespace
}  // namespace tlk::test
