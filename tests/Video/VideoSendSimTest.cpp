#include <gtest/gtest.h>

#include <map>

#include "CallQualityReport/TLKCallQualityMgr.h"
#include "CallQualityReport/TempDir.h"
#include "Data/TLKDataEngine.h"
#include "Platform/Camera/VirtualCaptureDevice.h"
#include "Transport/Sim/SimFixture.h"
#include "Video/TLKVideoCapture.h"
#include "Video/TLKVideoSendRates.h"
#include "Video/TLKVideoSender.h"
#include "Video/TLKVideoTransforms.h"

namespace tlk::test {
namespace {

using namespace camera;

// Four members in one multiparty call on the simulated network.
class VideoSimTest : public sim::test::SimFixture {
 protected:
  void SetUp() override {
    for (int64_t uid : kUids) add(uid);
    const int64_t sid = newSession(kUids[0]);
    signal(
        kUids[0], 1, -1, sid,
        Dict{{"i", {{"relays", {"r1"}}, {"opsrc", kUids[0]}, {"members", {kUids[1], kUids[2], kUids[3]}}}}});
    for (int i = 1; i < 4; ++i) signal(kUids[i], 6, -1, sid);
    for (int64_t uid : kUids) {
      sessions[uid] = sdwan(uid).newTransportSessionWithId(sid, {"r1"}, 0);
      sessions[uid]->setActiveParticipants({kUids[0], kUids[1], kUids[2], kUids[3]});
    }
  }
  static constexpr int64_t kUids[] = {3001, 3002, 3003, 3004};
  std::map<int64_t, std::shared_ptr<TLKTransportSession>> sessions;
};

// Routes received transform commands as the call manager does.
class TransformInbox : public TLKDataEngineDelegate {
 public:
  explicit TransformInbox(TLKVideoTransforms& transforms) : transforms_(transforms) {}
  void onDataReceived(std::span<const uint8_t> data, const TLKDataFrameContext& context,
                      int64_t from) override {
    if (context.type == TLKDataFrameTypeVideoTransformCommand)
      transforms_.onReceivedVideoTransformCommand(data, from);
  }

 private:
  TLKVideoTransforms& transforms_;
};

TEST_F(VideoSimTest, ATransformMadeByOneMemberIsAppliedIdenticallyByTheOthers) {
  struct Member {
    std::shared_ptr<TLKDataEngine> data;
    std::unique_ptr<TLKVideoTransforms> transforms;
    std::shared_ptr<TransformInbox> inbox;
  };
  std::map<int64_t, Member> members;
  for (int64_t uid : kUids) {
    Member& m = members[uid];
    m.data = TLKDataEngine::create(sdwan(uid), std::filesystem::path());
    m.data->setTransportSession(sessions[uid]);
    m.data->Start();
    m.transforms = std::make_unique<TLKVideoTransforms>(sdwan(uid).logger(), m.data);
    m.transforms->setTransportSession(sessions[uid]);
    m.inbox = std::make_shared<TransformInbox>(*m.transforms);
    m.data->setDelegate(m.inbox);
  }
  auto& a = *members[kUids[0]].transforms;
  const int64_t filmed = kUids[2];
  a.setPerspectiveMatrix({1.25f, 0.1f, 0, -0.2f, 0.9f, 0.003f, 0.05f, 0, 1}, filmed);
  a.setMirrorHorizontal(true, filmed);
  a.setMirrorVertical(true, filmed);
  a.confirmVideoTransformUid(filmed);
  world.runFor(1);
  const auto original = a.transformOf(filmed);
  ASSERT_TRUE(original);
  for (int i = 1; i < 4; ++i) {
    const auto got = members[kUids[i]].transforms->transformOf(filmed);
    ASSERT_TRUE(got) << kUids[i];
    EXPECT_EQ(got->mh, original->mh);
    EXPECT_EQ(got->mv, original->mv);
    EXPECT_EQ(got->matrix, original->matrix);  // bit for bit: single precision travels exactly
  }
  a.resetVideoTransformUid(filmed);
  world.runFor(1);
  for (int64_t uid : kUids) EXPECT_FALSE(members[uid].transforms->transformOf(filmed)) << uid;
}

// Counts what member B receives of A's main stream, second by second.
class StreamMeter : public TLKTransportSessionVideoDelegate {
 public:
  void didReceiveVideoData(TLKTransportSession&, std::span<const uint8_t> data, std::span<const uint8_t>,
                           int16_t, int64_t) override {
    frames += 1;
    bytes += data.size();
  }
  // A shows full screen here.
  std::optional<ViewPosition> requestUIInfoViewPos(TLKTransportSession&, int64_t) override {
    return ViewPosition{0, 0, 1920, 1080};
  }
  size_t frames = 0, bytes = 0;
};

// The frame rate the send step and the table give for the transport's figures now.
int32_t expectedFrameRate(TLKTransportSession& session) {
  const TLKTransportStatistics stats = session.statistics();
  const auto targets = TLKVideoSendTargetsFor(stats, 8'000'000);
  if (!targets.send) return 0;
  return TLKVideoFrameRateForRepair(TLKVideoFrameRateFor(targets.mainKbps, 1).framerate,
                                    stats.repairRateJump);
}

// Camera → capture → send step → encoder → simulated network, at each preset, while the bandwidth
// estimate falls from its start to 300 kbit/s and recovers: each second's frames follow the table
// for the rate the transport suggested in it, and the bit rate the target.
TEST_F(VideoSimTest, CaptureToTransportFollowsTheBitRateTableAsBandwidthFallsAndRecovers) {
  struct Preset {
    int64_t code;
    const char* preset;
    double seconds;
  };
  for (const Preset p : {Preset{4, preset::k640x480, 24}, Preset{5, preset::k1280x720, 8}}) {
    const int64_t a = kUids[0], b = kUids[1];
    auto sessionA = sdwan(a).newTransportSessionWithId(sessions[a]->sessionID(), {"r1"}, 0);
    auto sessionB = sdwan(b).newTransportSessionWithId(sessions[b]->sessionID(), {"r1"}, 0);
    sessionA->setActiveParticipants({a, b});
    sessionB->setActiveParticipants({a, b});
    auto meter = std::make_shared<StreamMeter>();
    sessionB->setVideoDelegate(meter);
    TempDir documents;
    TLKCallQualityMgr quality{sdwan(a), {}, documents.path()};
    PXSystemErrorHandler errors;
    auto sender = TLKVideoSender::create(
        {.codec = {world.runtime(), sdwan(a).logger(), errors, {}, nullptr}, .quality = quality}, p.code,
        true);
    sender->setTransportSession(sessionA);
    sender->setMode(1);

    auto device = VirtualCaptureDevice::synthetic(world.runtime(), {.bestPreset = preset::k3840x2160});
    auto capture = TLKVideoCapture::create(
        sdwan(a), [device] { return std::vector<std::shared_ptr<CaptureDevice>>{device}; });
    // The engine's local picture path: to the main queue, stamped, into the send step.
    struct Engine : TLKVideoCaptureDelegate {
      Runtime* rt;
      std::shared_ptr<TLKVideoSender> sender;
      void onNewVideoCaptureData(const CaptureSample& sample,
                                 const std::shared_ptr<TLKVideoFrameContext>& context) override {
        context->setTimestamp(int16_t(rt->clock().wallMs()));
        rt->mainQueue().async(
            [s = sender, picture = sample.imageBuffer, context] { s->send(picture, context); });
      }
    };
    auto engine = std::make_shared<Engine>();
    engine->rt = &world.runtime();
    engine->sender = sender;
    capture->setDelegate(engine);
    capture->setPreset(p.preset);
    capture->CaptureSessionCreate();
    capture->CaptureSessionStart();

    // Down to 300 kbit/s for the first part, then no limit: the estimate climbs back.
    sessionA->setBandwidthUpperLimit(300);
    std::vector<std::pair<int32_t, size_t>> perSecond;  // expected frame rate, frames that second
    size_t bytesAtLowRate = 0, lowSeconds = 0;
    for (int s = 0; s < int(p.seconds); ++s) {
      if (s == int(p.seconds) / 2) sessionA->setBandwidthUpperLimit(0);
      const int32_t suggested = sessionA->statistics().suggestedBitrate;
      const int32_t fps = expectedFrameRate(*sessionA);
      const size_t frames = meter->frames, bytes = meter->bytes;
      world.runFor(1);
      // The transport's figures change once a second at a moment of its own: only seconds that
      // began and ended with the same choice are compared.
      if (expectedFrameRate(*sessionA) == fps) perSecond.emplace_back(fps, meter->frames - frames);
      if (suggested == sessionA->statistics().suggestedBitrate && suggested < 400 && s > 2) {
        bytesAtLowRate += meter->bytes - bytes;
        ++lowSeconds;
      }
    }
    EXPECT_EQ(capture->captureSession()->outputDimensions(),
              (Dimensions{p.code == 4 ? 640 : 1280, p.code == 4 ? 480 : 720}));
    bool sawLow = false, sawHigh = false;
    EXPECT_GE(perSecond.size(), size_t(p.seconds) - 4) << p.preset;
    for (size_t s = 1; s < perSecond.size(); ++s) {
      const auto [fps, frames] = perSecond[s];
      sawLow |= fps < 30;
      sawHigh |= fps == 30;
      // A second boundary may fall between a picture and its arrival.
      EXPECT_NEAR(double(frames), double(fps), 2.0) << p.preset << " second " << s;
    }
    EXPECT_TRUE(sawLow) << p.preset;
    EXPECT_TRUE(sawHigh) << p.preset;
    if (lowSeconds > 0) {
      const double kbps = double(bytesAtLowRate) * 8 / 1000 / double(lowSeconds);
      EXPECT_LT(kbps, 400 * 1.25) << p.preset;
    }
    capture->CaptureSessionDestroy();
    world.runFor(0.1);
    sessionA->close();
    sessionB->close();
  }
}

}  // namespace
}  // namespace tlk::test
