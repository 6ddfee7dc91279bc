/*
 * Tests member 1's video engine outside perspective correction: setting limits, camera settings,
 * how many local and remote pictures may wait for the main queue, which views show which member,
 * and how application state and calls drive the camera. The fixture adds a synthetic camera whose
 * pictures carry their frame number and a delegate that records every callback. It also adds
 * off-screen views and a loopback session whose sends the tests inspect. Virtual time only moves
 * when a test advances it, so queued main-queue work can be held back or released deliberately.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CallQualityReport/TLKCallQualityMgr.h"
#include "CallQualityReport/TempDir.h"
#include "Platform/Camera/FrameSource.h"
#include "Platform/Camera/FrameStamp.h"
#include "Platform/Camera/VirtualCaptureDevice.h"
#include "Platform/Codec/PixelBuffer.h"
#include "Platform/System/ApplicationState.h"
#include "Platform/System/CallObserver.h"
#include "Platform/System/DeviceOrientation.h"
#include "Platform/UI/ImageContext.h"
#include "Runtime/NotificationCenter.h"
#include "Transport/Loopback/TLKLoopbackSession.h"
#include "Transport/TransportFixture.h"
#include "Video/OpenGL/TLKGLView.h"
#include "Video/TLKVideoCapture.h"
#include "Video/TLKVideoEngine.h"
#include "Video/TLKVideoEngineDelegate.h"
#include "Video/TLKVideoSessionIn.h"

namespace tlk::test {
namespace {

constexpr int64_t kLocal = 1;
constexpr int64_t kA = 2;
constexpr int64_t kB = 3;

// Keeps every callback in arrival order: only the context for local pictures, the sender and
// picture for remote ones, and each low-bandwidth switch value.
class RecordingEngineDelegate final : public TLKVideoEngineDelegate {
 public:
  void onLocalVideoFrameReady(const std::shared_ptr<codec::PixelBuffer>&,
                              const TLKVideoFrameContext& c) override {
    local.push_back(c);
  }
  void onRemoteVideoFrameReady(const std::shared_ptr<codec::PixelBuffer>& picture,
                               const TLKVideoFrameContext&, int64_t from) override {
    remote.emplace_back(from, picture);
  }
  void onStopAcceptVideo(bool stopped) override { stops.push_back(stopped); }

  std::vector<TLKVideoFrameContext> local;
  std::vector<std::pair<int64_t, std::shared_ptr<codec::PixelBuffer>>> remote;
  std::vector<bool> stops;
};

// An engine of member 1 on a loopback session with members 1, 2 and 3, a synthetic camera and
// off-screen views, in virtual time.
class VideoEngineTest : public TransportFixture {
 protected:
  // The statistics give the session suggested bitrates of 1500 and 150 for thumbnails. The engine
  // is not started here: each test picks startCall, startCallWithoutCamera or StartPreview.
  VideoEngineTest() {
    session->setActiveParticipants({kLocal, kA, kB});
    TLKTransportStatistics rates;
    rates.suggestedBitrate = 1500;
    rates.suggestedThumbBitrate = 150;
    session->setStatistics(rates);
    engine->setDelegate(delegate);
    orientation.setOrientation(DeviceOrientationPortrait);
  }
  ~VideoEngineTest() override {
    engine->Stop();
    rt.advance(100);
  }

  void startCall() {
    engine->setTransportSession(session);
    engine->Start();
    // Runs the start-up work queued by Start, including opening the synthetic camera.
    rt.advance(0);
  }
  // Pictures come only from the test.
  void startCallWithoutCamera() {
    // The camera is turned off after the call starts, so every local picture comes from capture()
    // and its count is known.
    startCall();
    engine->setCameraOn(false);
    rt.advance(0);
  }
  std::shared_ptr<TLKGLView> makeView(int64_t uid, ui::Rect frame = ui::Rect::make(0, 0, 160, 120)) {
    auto view = TLKGLView::initWithFrame(frame, {rt, sdwan.logger(), notifications, application, orientation,
                                                 std::weak_ptr<TLKGLViewRegistry>(engine)});
    view->setWindow("main window");
    view->setUid(uid);
    return view;
  }
  // The synthetic source stamps frameNumber into the 160×120 picture, which shownFrame reads back
  // to tell which picture a view holds.
  std::shared_ptr<codec::PixelBuffer> picture(uint32_t frameNumber) {
    return source.frame(frameNumber, {160, 120}, rt.clock().wallMs());
  }
  // A camera sample as the capture hands it over.
  void capture(uint32_t frameNumber) {
    camera::CaptureSample sample;
    sample.imageBuffer = picture(frameNumber);
    engine->onNewVideoCaptureData(sample, std::make_shared<TLKVideoFrameContext>());
  }
  // Empty when the view has no picture or its picture carries no readable stamp.
  static std::optional<uint32_t> shownFrame(const TLKGLView& view) {
    if (!view.imageBuffer()) return std::nullopt;
    auto stamp = camera::readFrameStamp(*view.imageBuffer());
    return stamp ? std::optional<uint32_t>(stamp->frameNumber) : std::nullopt;
  }
  // Counts only main-stream video sends; thumbnail sends and data messages are left out.
  size_t sentMainFrames() const {
    size_t n = 0;
    for (const auto& s : session->sent()) n += s.kind == TLKLoopbackSession::Kind::Video && !s.isThumb;
    return n;
  }

  TempDir documents;
  TLKCallQualityMgr quality{sdwan, {}, documents.path()};
  NotificationCenter notifications;
  ApplicationState application{notifications};
  DeviceOrientationProvider orientation{notifications};
  CallObserver calls;
  std::string ownCallUUID = "own-call";
  // The cameras lambda copies the shared pointer, so the engine always gets this one synthetic
  // device.
  std::shared_ptr<camera::VirtualCaptureDevice> camera = camera::VirtualCaptureDevice::synthetic(rt, {});
  camera::SyntheticFrameSource source;
  std::shared_ptr<TLKVideoEngine> engine = TLKVideoEngine::make(
      {.service = sdwan,
       .quality = quality,
       .notifications = notifications,
       .application = application,
       .deviceOrientation = orientation,
       .callObserver = calls,
       .dataEngine = nullptr,
       .cameras = [cam = camera] { return std::vector<std::shared_ptr<camera::CaptureDevice>>{cam}; },
       .currentCallUUID = [this] { return ownCallUUID; }});
  std::shared_ptr<TLKLoopbackSession> session =
      std::make_shared<TLKLoopbackSession>(900, kLocal, std::vector<std::string>{"r1"});
  std::shared_ptr<RecordingEngineDelegate> delegate = std::make_shared<RecordingEngineDelegate>();
};

// Frame rate is clamped to 1..60 and max bitrate to at least 100; a warning is logged only when a
// value is changed. For example, 90 is stored as 60 with one warning, and 100 is kept with none.
TEST_F(VideoEngineTest, OutOfRangeSettingsAreClampedWithAWarning) {
  struct Case {
    const char* name;
    std::function<void(TLKVideoEngine&)> set;
    std::function<int64_t(TLKVideoEngine&)> get;
    int64_t stored;
    const char* warning;  // null: none
  };
  const Case cases[] = {
      {"framerate 0", [](auto& e) { e.setVideoFramerate(0); }, [](auto& e) { return e.getVideoFramerate(); },
       1, "error set video framerate 0 < 1"},
      {"framerate 90", [](auto& e) { e.setVideoFramerate(90); },
       [](auto& e) { return e.getVideoFramerate(); }, 60, "error set video framerate 90 > 60"},
      {"framerate 24", [](auto& e) { e.setVideoFramerate(24); },
       [](auto& e) { return e.getVideoFramerate(); }, 24, nullptr},
      {"max bitrate 50", [](auto& e) { e.setVideoMaxBitrate(50); },
       [](auto& e) { return e.getVideoMaxBitrate(); }, 100, "error set video max bitrate 50 < 100"},
      {"max bitrate 100", [](auto& e) { e.setVideoMaxBitrate(100); },
       [](auto& e) { return e.getVideoMaxBitrate(); }, 100, nullptr},
  };
  for (const auto& c : cases) {
    // Counting warnings before and after each set shows that exactly one warning (or none) comes
    // from that call.
    const size_t before = log.texts(TLKLogLevelWarning).size();
    c.set(*engine);
    EXPECT_EQ(c.get(*engine), c.stored) << c.name;
    const auto warnings = log.texts(TLKLogLevelWarning);
    if (c.warning) {
      ASSERT_EQ(warnings.size(), before + 1) << c.name;
      EXPECT_EQ(warnings.back(), c.warning) << c.name;
    } else {
      EXPECT_EQ(warnings.size(), before) << c.name;
    }
  }
}

// The device supports 25 fps, so the requested 60 is lowered once capture starts. Position 1 was
// set before any capture existed, yet the new capture reports 2.
TEST_F(VideoEngineTest, SettingsReachTheCameraAndAreReadBackFromIt) {
  sdwan.devicePolicy().supportVideoFrameRate = 25;
  engine->setVideoFramerate(60);
  engine->setVideoPreset(5);
  engine->setCameraPosition(1);
  engine->StartPreview();
  rt.advance(200);
  ASSERT_NE(engine->videoCapture(), nullptr);
  EXPECT_EQ(engine->getVideoFramerate(), 25) << "lowered to what the device supports";
  EXPECT_EQ(engine->getVideoPreset(), 5);
  EXPECT_EQ(engine->getCameraPosition(), 2) << "a new capture starts on the front camera";
  // A preset change on a running capture is applied to it after virtual time passes.
  engine->setVideoPreset(4);
  rt.advance(100);
  EXPECT_EQ(engine->getVideoPreset(), 4);
  EXPECT_TRUE(engine->videoCapture()->isRunning());
  engine->setCameraOn(false);
  rt.advance(100);
  EXPECT_FALSE(engine->videoCapture()->isRunning());

  // On a low-end device, preset 6 is refused with a warning and the earlier preset 4 stays.
  sdwan.devicePolicy().isLowEndDevice = true;
  engine->setVideoPreset(6);
  rt.advance(100);
  EXPECT_EQ(engine->getVideoPreset(), 4);
  EXPECT_TRUE(log.has(TLKLogLevelWarning, "low end device, only support preset 480p"));
}

// Five samples are captured while the main queue is held: the engine keeps four waiting and drops
// the fifth. It warns once the count reaches 3.
TEST_F(VideoEngineTest, TheFifthWaitingLocalPictureIsDroppedAndNotEncoded) {
  startCallWithoutCamera();
  auto local = makeView(kLocal);
  rt.advance(0);
  for (uint32_t frame = 1; frame <= 5; ++frame) capture(frame);
  EXPECT_EQ(engine->numOfRetainCapturedSampleBuffer(), 4);
  EXPECT_TRUE(
      log.has(TLKLogLevelWarning,
              "+++++ number of retained captured sampleBuffer: 3 == 3, will cancel onLocalVideoFrameReady "
              "on main queue when > 3"));
  // Releasing the main queue delivers the four kept pictures, so the count falls to 0. The
  // delegate, the local view and the encoder each see exactly four.
  rt.advance(0);
  EXPECT_EQ(engine->numOfRetainCapturedSampleBuffer(), 0);
  EXPECT_EQ(delegate->local.size(), 4u);
  EXPECT_EQ(shownFrame(*local), 4u) << "the last picture shown is the last one kept";
  EXPECT_EQ(sentMainFrames(), 4u) << "the dropped picture is not encoded";
  for (const auto& context : delegate->local) EXPECT_TRUE(context.forLocalPreview());
}

// Twelve pictures from A arrive with the main queue held: ten are kept and the eleventh and
// twelfth are dropped, with a warning when the count reaches 9.
TEST_F(VideoEngineTest, RemotePicturesBeyondTenWaitingCountAsLost) {
  startCallWithoutCamera();
  for (uint32_t frame = 1; frame <= 12; ++frame) engine->receiveVideoFrame(picture(frame), nullptr, kA);
  EXPECT_EQ(engine->numOfRetainReceivedSampleBuffer(), 10);
  EXPECT_TRUE(
      log.has(TLKLogLevelWarning,
              "+++++ number of retained received sampleBuffer: 9 == 9, will cancel onRemoteVideoFrameReady "
              "on main queue when >= 10"));
  rt.advance(0);
  EXPECT_EQ(delegate->remote.size(), 10u);
  EXPECT_EQ(engine->numOfRetainReceivedSampleBuffer(), 0);
}

TEST_F(VideoEngineTest, AReboundViewShowsTheOldMemberUntilTheNewOnesFirstPicture) {
  startCallWithoutCamera();
  auto view = makeView(kA);
  engine->receiveVideoFrame(picture(10), nullptr, kA);
  rt.advance(0);
  EXPECT_EQ(shownFrame(*view), 10u);

  // After rebinding, lastUid keeps A, and the view goes on drawing A's pictures until B's first
  // picture arrives, so it is never blank.
  view->setUid(kB);
  EXPECT_EQ(view->lastUid(), kA);
  EXPECT_TRUE(engine->needTempVideoRequestOf(*session, kA));
  engine->receiveVideoFrame(picture(11), nullptr, kA);
  rt.advance(0);
  EXPECT_EQ(shownFrame(*view), 11u) << "still showing A";
  // While the view still shows A, the engine still asks for A's video through
  // needTempVideoRequestOf.
  EXPECT_TRUE(engine->needTempVideoRequestOf(*session, kA));

  engine->receiveVideoFrame(picture(50), nullptr, kB);
  rt.advance(0);
  EXPECT_EQ(shownFrame(*view), 50u);
  // B's first picture clears lastUid to 0, and A is no longer requested or drawn here.
  EXPECT_EQ(view->lastUid(), 0);
  EXPECT_FALSE(engine->needTempVideoRequestOf(*session, kA));
  engine->receiveVideoFrame(picture(12), nullptr, kA);
  rt.advance(0);
  EXPECT_EQ(shownFrame(*view), 50u) << "A no longer drawn into it";
}

// The reported position is that of the largest bound view that is visible and on screen; hidden
// views and one at x 5000 count as absent.
TEST_F(VideoEngineTest, WhereAMemberIsShown) {
  startCall();
  using Position = TLKTransportSessionVideoDelegate::ViewPosition;
  struct Case {
    const char* name;
    std::vector<std::pair<ui::Rect, bool>> views;  // frame, hidden
    std::optional<Position> shown;
  };
  const Case cases[] = {
      {"no view", {}, std::nullopt},
      {"only view hidden", {{ui::Rect::make(0, 0, 320, 240), true}}, std::nullopt},
      {"off screen", {{ui::Rect::make(5000, 0, 320, 240), false}}, std::nullopt},
      {"two visible: the larger",
       {{ui::Rect::make(10, 20, 100, 100), false}, {ui::Rect::make(50.7, 60.2, 320, 240), false}},
       Position{50, 60, 320, 240}},
      {"larger hidden",
       {{ui::Rect::make(10, 20, 100, 100), false}, {ui::Rect::make(0, 0, 640, 480), true}},
       Position{10, 20, 100, 100}},
  };
  for (const auto& c : cases) {
    std::vector<std::shared_ptr<TLKGLView>> views;
    for (const auto& [frame, hidden] : c.views) {
      views.push_back(makeView(kA, frame));
      views.back()->setHidden(hidden);
    }
    const auto shown = engine->requestUIInfoViewPos(*session, kA);
    ASSERT_EQ(shown.has_value(), c.shown.has_value()) << c.name;
    if (shown) {
      EXPECT_EQ(shown->x, c.shown->x) << c.name;
      EXPECT_EQ(shown->y, c.shown->y) << c.name;
      EXPECT_EQ(shown->width, c.shown->width) << c.name;
      EXPECT_EQ(shown->height, c.shown->height) << c.name;
    }
    // Releasing the test's pointers must empty the engine's table, so the engine does not keep
    // views alive.
    views.clear();
    EXPECT_TRUE(engine->viewsOfUid(kA).empty()) << c.name << ": a dropped view leaves the table";
  }
}

TEST_F(VideoEngineTest, BackgroundStopsTheCameraAndForegroundAsksMembersOnShowForKeyFrames) {
  startCall();
  auto a = makeView(kA);
  auto b = makeView(kB);
  auto local = makeView(kLocal);
  rt.advance(100);
  ASSERT_TRUE(engine->videoCapture()->isRunning());

  // Background stops the camera and tells the session the app is not in the foreground.
  application.setState(ApplicationStateKind::Background);
  rt.advance(100);
  EXPECT_TRUE(engine->isAppStateBackground());
  EXPECT_FALSE(engine->videoCapture()->isRunning());
  EXPECT_FALSE(session->appState().foreground);
  EXPECT_TRUE(log.has(TLKLogLevelInfo, "didEnterBackground"));

  // B's view is released before the return to the foreground, and the local member gets no
  // request, so only A is asked for a key frame.
  b.reset();
  application.setState(ApplicationStateKind::Active);
  rt.advance(100);
  EXPECT_FALSE(engine->isAppStateBackground());
  EXPECT_TRUE(engine->videoCapture()->isRunning());
  EXPECT_TRUE(session->appState().foreground);
  EXPECT_EQ(session->iFrameRequests(), std::vector<int64_t>{kA}) << "only members with a bound view";
}

TEST_F(VideoEngineTest, AnotherCallTakingOverIsAnInterruption) {
  startCall();
  rt.advance(100);
  // Another call's identity differs from the engine's current call, so resigning active counts as
  // an interruption and stops the camera.
  calls.setCallUUIDs({"another-call"});
  engine->handleResignActive();
  rt.advance(100);
  EXPECT_TRUE(log.has(TLKLogLevelInfo, "callUUID:another-call  callKit:own-call"));
  EXPECT_TRUE(session->appState().interrupted);
  EXPECT_FALSE(engine->videoCapture()->isRunning());
  engine->handleBecameActive();
  rt.advance(100);
  EXPECT_FALSE(session->appState().interrupted);
  EXPECT_TRUE(engine->videoCapture()->isRunning());

  // When the only active call is the engine's own, resigning active is not reported as an
  // interruption.
  calls.setCallUUIDs({ownCallUUID});
  engine->handleResignActive();
  rt.advance(100);
  EXPECT_FALSE(session->appState().interrupted) << "our own call is no interruption";
}

TEST_F(VideoEngineTest, RotationSetsTheOrientationOfOutgoingPictures) {
  startCallWithoutCamera();
  struct Case {
    int orientation;
    uint16_t flag;
    int64_t kept;
  };
  // Each row is orientation set, flag expected, orientation kept. Orientations 3 and 5 both give
  // flag 16, but after 5 the kept orientation stays 3. Likewise, 0 after 4 keeps 4 and its flag
  // 24, and 1 gives flag 0.
  const Case cases[] = {{3, 16, 3}, {5, 16, 3}, {2, 8, 2}, {4, 24, 4}, {0, 24, 4}, {1, 0, 1}};
  for (const auto& c : cases) {
    orientation.setOrientation(c.orientation);
    EXPECT_EQ(engine->flagDeviceOrientation(), c.flag) << c.orientation;
    EXPECT_EQ(engine->currentDeviceOrientation(), c.kept) << c.orientation;
  }
  // A picture captured while orientation is 4 carries flag 24 in the context the delegate
  // receives.
  orientation.setOrientation(4);
  capture(1);
  rt.advance(0);
  ASSERT_EQ(delegate->local.size(), 1u);
  EXPECT_EQ(delegate->local[0].deviceOrientation(), 24);
}

// Stop drops views, capture and the outgoing session and reports the camera off. Start then turns
// the camera back on and clears the mirror set before, whatever was set before Stop.
TEST_F(VideoEngineTest, StopThenStartBeginsWithTheCameraOnAndNoTransforms) {
  startCall();
  engine->transforms().setMirrorHorizontal(true, kLocal);
  engine->setCameraOn(false);
  auto view = makeView(kA);
  engine->Stop();
  EXPECT_TRUE(log.has(TLKLogLevelInfo, "Stop video engine"));
  EXPECT_TRUE(engine->viewsOfUid(kA).empty());
  EXPECT_EQ(engine->videoCapture(), nullptr);
  EXPECT_EQ(engine->videoSessionOut(), nullptr);
  EXPECT_FALSE(session->appState().cameraOn);

  engine->Start();
  rt.advance(100);
  EXPECT_TRUE(engine->isCameraOn());
  EXPECT_TRUE(session->appState().cameraOn);
  EXPECT_TRUE(engine->videoCapture()->isRunning());
  EXPECT_FALSE(engine->transforms().transformOf(kLocal).has_value());
}

TEST_F(VideoEngineTest, LeavingMembersLoseTheirReceiveSessions) {
  startCall();
  // Only the sender matters here: the same short payload and all-zero context are delivered from
  // A, B, and 99, which is not a participant.
  const std::vector<uint8_t> context(6, 0);
  const std::vector<uint8_t> data{0, 0, 0, 1, 0x65};
  session->deliverVideo(data, context, 1, kA);
  session->deliverVideo(data, context, 1, kB);
  session->deliverVideo(data, context, 1, 99);  // not in the call
  ASSERT_NE(engine->videoSessionIn(kA), nullptr);
  ASSERT_NE(engine->videoSessionIn(kB), nullptr);
  EXPECT_EQ(engine->videoSessionIn(99), nullptr);
  // Removing A from the participants drops A's receive session at once, while B's stays.
  engine->setActiveParticipants({kLocal, kB});
  EXPECT_EQ(engine->videoSessionIn(kA), nullptr);
  EXPECT_NE(engine->videoSessionIn(kB), nullptr);
}

// Preview runs the camera for 500 ms of virtual time, yet the delegate gets no local pictures and
// the session sends nothing.
TEST_F(VideoEngineTest, PreviewShowsTheCameraButReportsAndSendsNothing) {
  engine->StartPreview();
  rt.advance(500);
  EXPECT_TRUE(engine->videoCapture()->isRunning());
  EXPECT_TRUE(delegate->local.empty());
  EXPECT_TRUE(session->sent().empty());
  engine->Stop();
  rt.advance(100);
  EXPECT_FALSE(engine->isPreviewing());
}

// Three remote and three local pictures are queued, then the view of A and the engine go before
// the main queue runs. The queued work must then do nothing: no delegate calls, no drawing, and no
// retained count left.
TEST_F(VideoEngineTest, FramesInFlightWhenTheEngineStopsOrViewsGoAreDroppedSafely) {
  startCallWithoutCamera();
  auto view = makeView(kA);
  auto local = makeView(kLocal);
  rt.advance(0);
  for (uint32_t frame = 1; frame <= 3; ++frame) {
    engine->receiveVideoFrame(picture(frame), nullptr, kA);
    capture(frame);
  }
  view.reset();  // the application drops a view while its pictures wait
  engine->Stop();
  rt.advance(100);
  EXPECT_TRUE(delegate->remote.empty());
  EXPECT_FALSE(shownFrame(*local).has_value()) << "nothing drawn after the engine stopped";
  EXPECT_EQ(engine->numOfRetainReceivedSampleBuffer(), 0);
}

TEST_F(VideoEngineTest, AnImageBecomesABgraPicture) {
  // A 3×2 image with its left column red and its other two columns blue.
  auto context = ui::ImageContext::make({3, 2}, true, 1);
  ASSERT_NE(context, nullptr);
  context->context().fillRect(ui::Rect::make(0, 0, 1, 2), ui::Color::fromARGB(0xFFFF0000));
  context->context().fillRect(ui::Rect::make(1, 0, 2, 2), ui::Color::fromARGB(0xFF0000FF));
  const auto image = context->image();
  const auto picture = engine->CVPixelBufferRefFromUiImage(*image);
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->pixelFormat(), codec::PixelFormat::BGRA);
  EXPECT_EQ(picture->width(), 3);
  EXPECT_EQ(picture->height(), 2);
  // Starts at the second row, using bytesPerRow rather than width × 4, since rows may be padded.
  // BGRA order makes the red pixel 0, 0, 255, 255 and the blue one 255, 0, 0, 255.
  const uint8_t* row = picture->baseAddressOfPlane(0) + picture->bytesPerRowOfPlane(0);
  EXPECT_EQ((std::vector<uint8_t>(row, row + 8)), (std::vector<uint8_t>{0, 0, 255, 255, 255, 0, 0, 255}));

  // Setting an image stores a background, and setting null clears it.
  engine->setGreenCurtainBackground(image);
  EXPECT_NE(engine->greenCurtainBackground(), nullptr);
  engine->setGreenCurtainBackground(nullptr);
  EXPECT_EQ(engine->greenCurtainBackground(), nullptr);
}

TEST_F(VideoEngineTest, LowBandwidthSwitchReachesTheDelegateOnTheMainQueue) {
  startCall();
  // The switch reaches the delegate only once the main queue runs, and successive switches arrive
  // in order.
  engine->stopAcceptVideoForLowBandwidth(*session, true);
  EXPECT_TRUE(delegate->stops.empty());
  rt.advance(0);
  engine->stopAcceptVideoForLowBandwidth(*session, false);
  rt.advance(0);
  EXPECT_EQ(delegate->stops, (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace tlk::test
