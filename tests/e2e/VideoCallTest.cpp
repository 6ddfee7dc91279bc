/*
 * End-to-end video call tests on the simulated network. VideoCall adds the members to an AudioLab
 * with uids from 1001 and sets each camera to preset 4. After the audio lab connects, it builds a
 * VideoLab in which every member shows every other. Each test warms up with simulated time,
 * restarts measurement with startMeasuring, runs again and checks VideoStats for each watcher and
 * sender pair: frame rate, order, freezes, delay, bitrate and size.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "AudioLab.h"
#include "Call/TLKCallManager.h"
#include "Platform/System/ApplicationState.h"
#include "Video/OpenGL/TLKGLView.h"
#include "Video/TLKVideoCapture.h"
#include "Video/TLKVideoEngine.h"
#include "Video/TLKVideoSessionIn.h"
#include "VideoLab.h"

namespace tlk {
namespace {

using lab::AudioLab;
using lab::VideoLab;
using lab::VideoStats;

// Members in a video call on the simulated network, each showing every other member.
struct VideoCall {
  // The seed goes to the AudioLab, and member i gets uid 1001 + i.
  VideoCall(int members, const sim::LinkConditions& link, uint64_t seed = 21) : audio(seed) {
    // 640×480 cameras keep the codecs quick.
    for (int i = 0; i < members; ++i) audio.addMember(1001 + i, link).kit.videoEngine()->setVideoPreset(4);
  }
  // video exists only after the audio lab has connected, so stats, views and print need a
  // successful connect first. largeViews is passed to showEveryone unchanged.
  bool connect(double width = 320, double height = 240, size_t largeViews = SIZE_MAX) {
    if (!audio.connect(15, 2)) return false;
    video = std::make_unique<VideoLab>(audio);
    video->showEveryone(width, height, largeViews);
    return true;
  }
  lab::AudioLabMember& member(size_t i) { return *audio.members()[i]; }
  TLKVideoEngine& engine(size_t i) { return *member(i).kit.videoEngine(); }
  // Prints one line per ordered pair of distinct members, which gives n × (n − 1) lines, for
  // example 12 for four members.
  void print(const char* name) {
    for (const auto& m : audio.members())
      for (const auto& o : audio.members()) {
        if (m == o) continue;
        const VideoStats s = video->stats(m->uid(), o->uid());
        std::printf("%s: %lld from %lld: %.1f fps, %.0f kbit/s, %dx%d, %d freezes, delay %lld ms\n", name,
                    (long long)m->uid(), (long long)o->uid(), s.framesPerSecond, s.kbps, s.width, s.height,
                    s.freezes, (long long)s.medianDelayMs);
      }
  }

  AudioLab audio;
  std::unique_ptr<VideoLab> video;
};

TEST(VideoCallTest, OneToOneEachSideSeesTheOtherInOrderWithBoundedDelay) {
  // A 25 ms delay with 3 ms jitter. After 3 s of warm-up, 6 s are measured, and the median delay
  // must exceed 50 ms.
  VideoCall call(2, {.delayMs = 25, .jitterMs = 3});
  ASSERT_TRUE(call.connect());
  call.audio.run(3);
  call.video->startMeasuring();
  call.audio.run(6);
  call.print("one-to-one");
  for (auto [watcher, sender] : {std::pair{1001, 1002}, std::pair{1002, 1001}}) {
    const VideoStats s = call.video->stats(watcher, sender);
    EXPECT_GT(s.framesPerSecond, 10) << watcher;
    EXPECT_TRUE(s.inOrder) << watcher;
    EXPECT_EQ(s.freezes, 0) << watcher;
    EXPECT_GT(s.medianDelayMs, 50) << watcher << ": at least the network's delay";
    EXPECT_LT(s.medianDelayMs, 500) << watcher;
    EXPECT_GT(s.kbps, 50) << watcher;
    EXPECT_GT(s.width, 0) << watcher;
  }
}

TEST(VideoCallTest, FourMembersGetTheLargeViewsMainStreamAndThumbnailsOfTheRest) {
  VideoCall call(4, {.delayMs = 20});
  ASSERT_TRUE(call.connect(640, 480, 1));
  call.audio.run(4);
  call.video->startMeasuring();
  call.audio.run(5);
  call.print("four members");
  for (size_t i = 0; i < 4; ++i) {
    const int64_t watcher = call.member(i).uid();
    // largeWidth starts at 0 and thumbWidth at INT32_MAX. If a watcher had no view wider than 200,
    // or no thumbnail, the final comparison fails.
    int largeWidth = 0, thumbWidth = INT32_MAX;
    for (size_t j = 0; j < 4; ++j) {
      if (i == j) continue;
      const int64_t sender = call.member(j).uid();
      const VideoStats s = call.video->stats(watcher, sender);
      EXPECT_GT(s.framesPerSecond, 5) << watcher << " from " << sender;
      EXPECT_TRUE(s.inOrder) << watcher << " from " << sender;
      // A large view is told apart from a thumbnail by the bounds of the watcher's view, not by
      // the stream it receives.
      const bool large = call.video->view(watcher, sender)->bounds().width() > 200;
      if (large) {
        largeWidth = s.width;
      } else {
        thumbWidth = std::min(thumbWidth, s.width);
      }
    }
    EXPECT_LT(thumbWidth, largeWidth) << watcher << ": thumbnails come as the smaller stream";
  }
}

TEST(VideoCallTest, AMemberLeavingFreesItsSessionAndViews) {
  VideoCall call(3, {.delayMs = 20});
  ASSERT_TRUE(call.connect());
  call.audio.run(3);
  const int64_t leaver = call.member(2).uid();
  ASSERT_NE(call.engine(0).videoSessionIn(leaver), nullptr);
  // Member 2 hangs up and member 0 drops its view of it. Three seconds later member 0 holds
  // neither a session nor a view for that uid, while its session for member 1 remains.
  call.member(2).manager->hangup();
  call.video->dropView(call.member(0).uid(), leaver);
  call.audio.run(3);
  EXPECT_EQ(call.engine(0).videoSessionIn(leaver), nullptr);
  EXPECT_TRUE(call.engine(0).viewsOfUid(leaver).empty());
  EXPECT_NE(call.engine(0).videoSessionIn(call.member(1).uid()), nullptr) << "the others stay";
  call.video->startMeasuring();
  call.audio.run(2);
  EXPECT_GT(call.video->stats(call.member(0).uid(), call.member(1).uid()).framesPerSecond, 5);
}

TEST(VideoCallTest, BackgroundStopsTheCameraAndForegroundResumesIt) {
  VideoCall call(2, {.delayMs = 20});
  ASSERT_TRUE(call.connect());
  call.audio.run(3);
  auto& a = call.member(0);
  // One second in the background is enough for the camera to stop, and the 2 s measured afterwards
  // see no pictures from 1001.
  a.kit.applicationState().setState(ApplicationStateKind::Background);
  call.audio.run(1);
  EXPECT_FALSE(call.engine(0).videoCapture()->isRunning());
  call.video->startMeasuring();
  call.audio.run(2);
  EXPECT_EQ(call.video->stats(1002, 1001).pictures, 0u) << "nothing sent from the background";

  a.kit.applicationState().setState(ApplicationStateKind::Active);
  call.audio.run(1);
  EXPECT_TRUE(call.engine(0).videoCapture()->isRunning());
  call.video->startMeasuring();
  call.audio.run(3);
  const VideoStats back = call.video->stats(1002, 1001);
  EXPECT_GT(back.framesPerSecond, 10);
  EXPECT_TRUE(back.inOrder);
  const VideoStats other = call.video->stats(1001, 1002);
  EXPECT_GT(other.framesPerSecond, 10) << "the foreground member decodes again after its key-frame request";
}

TEST(VideoCallTest, ALossyLinkRecoversThroughKeyFrameRequests) {
  VideoCall call(2, {.delayMs = 20});
  // Only 1001's link loses 4% of packets. It is set before connect, so the whole call runs on it.
  call.audio.world().setLink(1001, {.delayMs = 20, .lossRate = 0.04});
  ASSERT_TRUE(call.connect());
  call.audio.run(3);
  auto session = call.engine(1).videoSessionIn(1001);
  ASSERT_NE(session, nullptr);
  // The count is taken after the warm-up, so only requests made during the 8 measured seconds must
  // raise it.
  const int32_t afterStart = session->iFrameRequests();
  call.video->startMeasuring();
  call.audio.run(8);
  EXPECT_GT(session->iFrameRequests(), afterStart) << "lost frames broke the reference chain";
  const VideoStats s = call.video->stats(1002, 1001);
  EXPECT_GT(s.framesPerSecond, 5) << "pictures keep coming after each loss";
  EXPECT_TRUE(s.inOrder);
}

}  // namespace
}  // namespace tlk
