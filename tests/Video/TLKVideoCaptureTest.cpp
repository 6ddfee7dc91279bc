/*
 * Runs TLKVideoCapture on a synthetic virtual camera in virtual time, with a delegate that records
 * every delivered sample and context. start destroys any earlier session, builds the device, hands
 * it to the capture object through a device-list function, and sets the delegate and rate before
 * creating and starting the session. framesIn then measures delivery by advancing the clock. The
 * tests cover frame rate and stamps, preset limits, thermal and drop-driven rate changes, bad
 * frames, and refused settings.
 */
#include <gtest/gtest.h>

#include "Platform/Camera/FrameStamp.h"
#include "Platform/Camera/VirtualCaptureDevice.h"
#include "Transport/TransportFixture.h"
#include "Video/TLKVideoCapture.h"

namespace tlk::test {
namespace {

using namespace camera;

// Keeps samples and contexts in delivery order, so equal indexes refer to the same frame.
class Frames : public TLKVideoCaptureDelegate {
 public:
  void onNewVideoCaptureData(const CaptureSample& sample,
                             const std::shared_ptr<TLKVideoFrameContext>& context) override {
    samples.push_back(sample);
    contexts.push_back(context);
  }
  std::vector<CaptureSample> samples;
  std::vector<std::shared_ptr<TLKVideoFrameContext>> contexts;
};

// A capture object on a small synthetic front camera, in virtual time.
class VideoCaptureTest : public TransportFixture {
 protected:
  void SetUp() override { start(VirtualCaptureDevice::Options{.bestPreset = preset::k352x288}); }

  void start(VirtualCaptureDevice::Options options, int32_t frameRate = 30) {
    // DropsInFiveSeconds calls start once per case, so the earlier session is destroyed before a
    // new device replaces it.
    if (capture) capture->CaptureSessionDestroy();
    device = VirtualCaptureDevice::synthetic(rt, options);
    capture = TLKVideoCapture::create(sdwan,
                                      [this] { return std::vector<std::shared_ptr<CaptureDevice>>{device}; });
    capture->setDelegate(frames);
    capture->setFrameRate(frameRate);
    capture->CaptureSessionCreate();
    capture->CaptureSessionStart();
    rt.advance(1);
  }
  // Camera frames delivered over the next `seconds`.
  size_t framesIn(double seconds) {
    const size_t before = frames->samples.size();
    // Seconds become milliseconds of virtual time. For example, 2 s at 30 fps gives about 60
    // frames.
    rt.advance(int64_t(seconds * 1000));
    return frames->samples.size() - before;
  }

  std::shared_ptr<Frames> frames = std::make_shared<Frames>();
  std::shared_ptr<VirtualCaptureDevice> device;
  std::shared_ptr<TLKVideoCapture> capture;
};

TEST_F(VideoCaptureTest, FramesArriveAtTheRateWithAFreshContextAndTheirStamp) {
  EXPECT_NEAR(double(framesIn(2)), 60, 1);
  ASSERT_GE(frames->samples.size(), 2u);
  // Each frame gets its own context object, not a shared one.
  EXPECT_NE(frames->contexts[0], frames->contexts[1]);
  EXPECT_EQ(frames->contexts[0]->isFrontCamera(), 1);
  EXPECT_EQ(frames->contexts[0]->cameraOrientation(), 0);
  EXPECT_EQ(frames->samples[0].imageBuffer->width(), 352);
  // The stamp is read back from the image and must match the frame number and capture wall time,
  // both truncated to 32 bits.
  const auto stamp = readFrameStamp(*frames->samples[5].imageBuffer);
  ASSERT_TRUE(stamp);
  EXPECT_EQ(stamp->frameNumber, uint32_t(frames->samples[5].frameNumber));
  EXPECT_EQ(stamp->captureMs, uint32_t(frames->samples[5].captureWallMs));
  EXPECT_TRUE(log.has(TLKLogLevelInfo, "video capture session start..."));

  // The back-camera request is taken and logged, but since only a front camera exists it stays in
  // use, and its frames now report themselves as not front-facing.
  capture->setPosition(CaptureDevicePositionBack);  // the only camera is a front one: it stays in use
  capture->setMirror(true);                         // refused for a back camera
  rt.advance(100);
  EXPECT_FALSE(capture->mirror());
  EXPECT_TRUE(log.has(TLKLogLevelInfo, "success set camera position to: 1"));
  EXPECT_EQ(frames->contexts.back()->isFrontCamera(), 0);
}

TEST_F(VideoCaptureTest, PresetIsLimitedToTheCamerasBest) {
  start({.bestPreset = preset::k640x480});
  capture->setPreset(preset::k3840x2160);
  rt.advance(100);
  EXPECT_EQ(capture->preset(), preset::k640x480);
  // The test expects preset code 4 for 640x480.
  EXPECT_EQ(TLKVideoCapture::codeForPreset(capture->preset()), 4);
  EXPECT_EQ(capture->captureSession()->sessionPreset(), preset::k640x480);
  EXPECT_TRUE(log.has(TLKLogLevelInfo, "preset supported:640x480"));
  EXPECT_EQ(frames->samples.back().imageBuffer->height(), 480);
}

// Serious pressure halves the camera's rate until a check sees nominal pressure again; critical
// divides by three; `frameRate` itself never changes.
TEST_F(VideoCaptureTest, ThermalPressureLowersTheRateWhileItLasts) {
  start({.bestPreset = preset::k352x288}, 24);
  EXPECT_NEAR(double(framesIn(10)), 240, 2);
  device->script().setSystemPressure(SystemPressureLevel::Serious);
  // At 24 fps a check comes every 200 frames, about 8.3 s, so 9 s covers one check. Serious
  // pressure divides 24 by 2, giving 12.
  rt.advance(9000);  // a check every 200 frames
  EXPECT_EQ(capture->reduceFrameRateForPressureState(), 2);
  EXPECT_EQ(capture->cameraFrameRate(), 12);
  EXPECT_EQ(capture->frameRate(), 24);
  EXPECT_NEAR(double(framesIn(10)), 120, 2);
  EXPECT_GE(log.countStarting(TLKLogLevelWarning,
                              "AVCaptureSystemPressureState level:serious factors:1 reduce frameRate to 12"),
            1u);

  device->script().setSystemPressure(SystemPressureLevel::Critical);
  // At 12 fps, 200 frames take about 16.7 s. Critical pressure divides 24 by 3, giving 8.
  rt.advance(17000);
  EXPECT_EQ(capture->cameraFrameRate(), 8);

  device->script().setSystemPressure(SystemPressureLevel::Nominal);
  // At 8 fps, 200 frames take 25 s, so 26 s reaches the check that restores 24.
  rt.advance(26000);
  EXPECT_EQ(capture->reduceFrameRateForPressureState(), 1);
  EXPECT_NEAR(double(framesIn(10)), 240, 2);
  EXPECT_TRUE(log.has(TLKLogLevelWarning,
                      "AVCaptureSystemPressureState level:nominal factors:1 restore frameRate to 24"));
}

// Drops in five different seconds: within 9 seconds under pressure the rate falls for good; spread
// over 10 seconds, or without pressure, nothing changes and the record starts again.
TEST_F(VideoCaptureTest, DropsInFiveSecondsLowerTheRateUnderPressure) {
  struct Case {
    const char* name;
    SystemPressureLevel level;
    std::vector<int> seconds;
    int32_t frameRateAfter;
  };
  const Case cases[] = {
      {"within 9 s, serious", SystemPressureLevel::Serious, {1, 3, 5, 7, 10}, 20},
      {"over 10 s, serious", SystemPressureLevel::Serious, {1, 3, 5, 7, 11}, 30},
      {"within 9 s, fair", SystemPressureLevel::Fair, {1, 3, 5, 7, 10}, 30},
  };
  for (const auto& c : cases) {
    start({.bestPreset = preset::k352x288});
    log.clear();
    // Rounds down to a whole second, so each drop lands 100 ms into its listed second.
    const int64_t origin = rt.nowMs() - rt.nowMs() % 1000;
    device->script().setSystemPressure(c.level);
    for (int second : c.seconds) {
      rt.runUntil(origin + second * 1000 + 100);
      device->script().dropFrames(2, DropReason::OutOfBuffers);  // two drops in one second count once
    }
    rt.advance(1000);
    EXPECT_EQ(capture->frameRate(), c.frameRateAfter) << c.name;
    // Five rounds of two drops each give 10, whether or not the rate changed.
    EXPECT_EQ(capture->framesDropped(), 10) << c.name;
    // Five recorded seconds, then the last second's second drop starts a new record.
    EXPECT_EQ(log.countStarting(TLKLogLevelInfo, "drop sample buffer. reason: OutOfBuffers total:"), 6u)
        << c.name;
    if (c.frameRateAfter == 20) {
      EXPECT_TRUE(log.has(TLKLogLevelWarning, "前10秒中，有5秒有dropSample，帧率由30降到20")) << c.name;
      // At 20 fps, 3 s gives about 60 frames.
      EXPECT_NEAR(double(framesIn(3)), 60, 1) << c.name;
    }
    if (c.level == SystemPressureLevel::Fair) {
      EXPECT_TRUE(
          log.has(TLKLogLevelInfo, "drop sample 多次，但AVCaptureSystemPressureState并不严重，无须调整帧率"));
    }
  }
}

TEST_F(VideoCaptureTest, BadFramesAreDroppedAndCaptureGoesOn) {
  device->script().deliverBadFrames(1, BadFrame::Invalid);
  device->script().deliverBadFrames(1, BadFrame::Empty);
  device->script().deliverBadFrames(2, BadFrame::WrongSize);
  device->script().deliverBadFrames(1, BadFrame::WrongFormat);
  const size_t delivered = framesIn(1);
  // Five bad frames out of the second's 30 are dropped, yet framesCaptured still counts all 30.
  EXPECT_EQ(delivered, 30u - 5u);
  EXPECT_EQ(capture->framesCaptured(), 30);
  EXPECT_TRUE(log.has(TLKLogLevelWarning, "invalid sample buffer."));
  EXPECT_TRUE(log.has(TLKLogLevelWarning, "capture sampleBuffer with samples number is 0 ***** "));
  EXPECT_TRUE(log.has(TLKLogLevelWarning,
                      "drop camera picture 176x144 format:420f, expected 352x288 420f (total:1)"));
  // The 176x144 frames never reach the delegate.
  for (const auto& s : frames->samples) EXPECT_EQ(s.imageBuffer->width(), 352);
}

TEST_F(VideoCaptureTest, ConfigurationFailuresKeepThePreviousSetting) {
  device->script().setFailLock(true);
  capture->setFrameRate(15);
  rt.advance(100);
  EXPECT_TRUE(log.has(TLKLogLevelWarning,
                      "lock video input device error:camera virtual-camera is locked by another client"));
  // While the device lock fails, the camera keeps its earlier 30 fps.
  EXPECT_EQ(capture->cameraFrameRate(), 30);
  device->script().setFailLock(false);
  capture->setFrameRate(90);  // outside the camera's 1..60
  rt.advance(100);
  EXPECT_TRUE(log.has(TLKLogLevelWarning, "frameRate not supported"));
  // 90 is refused and 30 stays in effect.
  EXPECT_EQ(capture->cameraFrameRate(), 30);
}

}  // namespace
}  // namespace tlk::test
