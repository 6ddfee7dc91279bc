/*
 * Covers TLKGLView behaviour other than pixel layout. Binding uids goes through the fixture's
 * registry, and the previous member is kept as a temporary registration until the next picture.
 * Further tests cover destruction, screen-sharing uids, defaults and out-of-range settings,
 * refused pictures and views, sampled warnings, clearing, background state, a lost context and GL
 * error logging. Rotation redraws and debug-label timers run on the fixture's runtime, so time
 * passes only through runtime.advance. The log is inspected by exact text or prefix. setUid is
 * expected on the main queue, which tests reach through onMain.
 */
#include <GLES2/gl2.h>

#include <filesystem>
#include <fstream>

#include "Platform/GL/GLContext.h"
#include "Video/OpenGL/GLViewFixture.h"

namespace tlk::test {
namespace {

class TLKGLViewTest : public GLViewFixture {
 protected:
  // A fresh 48 x 64 portrait quadrant picture on each call.
  std::shared_ptr<codec::PixelBuffer> quadrants() {
    return makeNV12(48, 64, [](int x, int y) { return quadrantColor(x, y, 48, 64); });
  }
};

TEST_F(TLKGLViewTest, RebindingKeepsThePreviousMemberUntilTheNewOnesFirstPicture) {
  auto view = makeView(64, 64);
  onMain([&] { view->setUid(11); });
  // A first binding with nothing shown before registers the new uid only.
  EXPECT_EQ(registry->calls, (std::vector<std::string>{"register 11"}));

  registry->calls.clear();
  onMain([&] { view->setUid(22); });
  EXPECT_EQ(view->uid(), 22);
  EXPECT_EQ(view->lastUid(), 11);
  // The old uid is registered as temporary before its normal registration is dropped, so its
  // picture stays on show; lastUid records it.
  EXPECT_EQ(registry->calls, (std::vector<std::string>{"registerTemp 11", "unregister 11", "register 22"}));

  // Another change before 22's first picture: 11 stays on show.
  registry->calls.clear();
  onMain([&] { view->setUid(33); });
  EXPECT_EQ(view->lastUid(), 11);
  // 22 never showed a picture, so it is dropped outright, and the temporary registration of 11
  // stays.
  EXPECT_EQ(registry->calls, (std::vector<std::string>{"unregister 22", "register 33"}));

  registry->calls.clear();
  onMain([&] { view->setUid(0); });
  EXPECT_EQ(view->uid(), 0);
  EXPECT_EQ(view->lastUid(), 0);
  // Unbinding with uid 0 drops both the current and the temporary registration and resets lastUid.
  EXPECT_EQ(registry->calls, (std::vector<std::string>{"unregister 33", "unregisterTemp 11"}));
  EXPECT_TRUE(log.texts(TLKLogLevelWarning).empty());
}

TEST_F(TLKGLViewTest, DestructionUnregistersAndLogs) {
  auto view = makeView(64, 64);
  // Both calls run in one main-queue block, so 5 becomes the temporary member when 6 is bound.
  onMain([&] {
    view->setUid(5);
    view->setUid(6);
  });
  registry->calls.clear();
  view.reset();
  // Destruction drops the current registration first, then the temporary one, and logs the current
  // uid.
  EXPECT_EQ(registry->calls, (std::vector<std::string>{"unregister 6", "unregisterTemp 5"}));
  EXPECT_TRUE(log.has(TLKLogLevelInfo, "dealloc: TLKGLView of uid:6"));
}

TEST_F(TLKGLViewTest, ScreenSharingMemberIsFittedAndLandscape) {
  auto view = makeView(64, 64);
  view->setVideoContentMode(TLKVideoContentModeFill);
  onMain([&] { view->setUid(8091234); });
  // This uid is treated as screen sharing, which sets lastOrientation to 3 at binding time.
  EXPECT_TRUE(view->isToupin());
  EXPECT_EQ(view->lastOrientation(), 3);
  // A portrait device reading is not taken: the picture is laid out for landscape, fitted.
  view->renderImageBuffer(quadrants());
  EXPECT_EQ(view->lastOrientation(), 3);
  // The point is 2 px below the top edge, where a fitted picture leaves a bar; fill would have
  // covered it.
  EXPECT_STREQ(nameOf(colorAt(*view, 0.5, 2.0 / 64)), "black") << "fit bars despite fill mode";

  onMain([&] { view->setUid(1809); });
  EXPECT_FALSE(view->isToupin());
}

TEST_F(TLKGLViewTest, SetUidOffTheMainQueueWarns) {
  auto view = makeView(64, 64);
  // Called here without onMain: the warning is logged but the uid still takes effect.
  view->setUid(7);
  EXPECT_TRUE(log.has(TLKLogLevelWarning, "setUid should on main thread"));
  EXPECT_EQ(view->uid(), 7);
}

TEST_F(TLKGLViewTest, SettingsOutOfRange) {
  auto view = makeView(64, 64);
  EXPECT_EQ(view->videoContentMode(), TLKVideoContentModeBoundedFill);
  EXPECT_EQ(view->videoContentFitRatio(), 75);
  EXPECT_TRUE(view->mirrorFrontCamera());
  view->setVideoContentFitRatio(120);
  // An out-of-range ratio is stored as 0, not clamped to 100.
  EXPECT_EQ(view->videoContentFitRatio(), 0);
  EXPECT_TRUE(log.has(TLKLogLevelWarning, "glview: incorrect video contentFitRatio:120"));

  // Mode 5 is accepted by the setter; the warning comes only when a picture is rendered.
  view->setVideoContentMode(5);
  view->renderImageBuffer(quadrants());
  EXPECT_TRUE(
      log.has(TLKLogLevelWarning, "glview: unsupported video content mode, using default custom mode"));
}

TEST_F(TLKGLViewTest, RefusedPicturesAndViewsDrawNothing) {
  auto view = makeView(64, 64);
  EXPECT_EQ(view->renderImageBuffer(nullptr), nullptr);
  // A view that has received no picture reads back black.
  EXPECT_STREQ(nameOf(colorAt(*view, 0.5, 0.5)), "black") << "drawn before any picture: black";

  auto bgra = makeBGRA(48, 64, [](int, int) { return kWhite; });
  // Only the NV12 layout is drawn here; a BGRA picture is refused with nullptr and a warning, and
  // the screen stays black.
  EXPECT_EQ(view->renderImageBuffer(bgra), nullptr);
  EXPECT_TRUE(log.has(TLKLogLevelWarning, "unsupported pixel format."));
  EXPECT_STREQ(nameOf(colorAt(*view, 0.5, 0.5)), "black");

  // Views too small, empty or off screen: nothing drawn, nothing returned, no crash.
  struct Case {
    const char* what;
    double width, height;
    bool inWindow;
  } cases[] = {{"narrower than 16 points", 15, 64, true},
               {"lower than 16 points", 64, 15, true},
               {"zero-sized", 0, 0, true},
               {"not in a window", 64, 64, false}};
  for (const auto& c : cases) {
    auto small = makeView(c.width, c.height);
    // Setting the window to std::nullopt takes the view off screen.
    if (!c.inWindow) small->setWindow(std::nullopt);
    EXPECT_EQ(small->renderImageBuffer(quadrants()), nullptr) << c.what;
    // An empty snapshot means nothing was read back; clearScreen must not draw into these views
    // either.
    EXPECT_TRUE(small->snapshot().empty()) << c.what;
    small->clearScreen();
    EXPECT_TRUE(small->snapshot().empty()) << c.what;
  }
}

TEST_F(TLKGLViewTest, FrequentWarningsAreSampled) {
  // This view trips two sampled messages on every render: the unbound-uid error (uid is 0) and the
  // cancelled-draw warning (smaller than 16 points).
  auto tiny = makeView(10, 10);  // unbound and too small to draw into
  auto picture = quadrants();
  for (int i = 0; i < 600; ++i) tiny->renderImageBuffer(picture);
  const size_t unbound = log.countStarting(TLKLogLevelError, "TLKGLView还没有绑定uid信息！！！(1/100)");
  const size_t cancelled = log.countStarting(TLKLogLevelWarning,
                                             "cancel glkview draw while self.window:main window "
                                             "frame.width:10.000000 frame.height:10.000000 uid:0 (1/30)");
  EXPECT_GT(unbound, 0u);
  // 600 renders at one in a hundred give about 6 lines; the bound leaves room for the sampling to
  // vary.
  EXPECT_LT(unbound, 30u) << "about one in a hundred";
  EXPECT_GT(cancelled, 5u);
  // About 20 expected at one in thirty, with the same allowance either way.
  EXPECT_LT(cancelled, 60u) << "about one in thirty";
}

TEST_F(TLKGLViewTest, ClearScreenAndBackgroundApplication) {
  auto view = makeView(64, 64);
  view->renderImageBuffer(quadrants());
  EXPECT_STREQ(nameOf(colorAt(*view, 0.25, 0.25)), "red");
  view->clearScreen();
  // clearScreen drops the held picture as well as painting black.
  EXPECT_EQ(view->imageBuffer(), nullptr);
  EXPECT_STREQ(nameOf(colorAt(*view, 0.25, 0.25)), "black");

  // In the background nothing is drawn: the view keeps what it showed.
  application.setState(ApplicationStateKind::Background);
  auto white = makeNV12(48, 64, [](int, int) { return kWhite; });
  // In the background the picture is still accepted and returned, but nothing is drawn.
  EXPECT_EQ(view->renderImageBuffer(white), white);
  EXPECT_STREQ(nameOf(colorAt(*view, 0.5, 0.25)), "black");
  application.setState(ApplicationStateKind::Active);
  view->renderImageBuffer(white);
  EXPECT_STREQ(nameOf(colorAt(*view, 0.5, 0.25)), "white");
}

TEST_F(TLKGLViewTest, LostContextIsLoggedOnceAndNothingIsDrawn) {
  auto view = makeView(64, 64);
  view->renderImageBuffer(quadrants());
  // Releasing the view's context makes every later GL path unusable.
  view->context()->release();
  EXPECT_EQ(view->renderImageBuffer(quadrants()), nullptr);
  EXPECT_EQ(view->renderImageBuffer(quadrants()), nullptr);
  view->clearScreen();
  onMain([&] { view->setUid(3); });
  // Two renders, a clear and a rebinding all meet the lost context, yet the error is logged only
  // the first time.
  EXPECT_EQ(log.countStarting(TLKLogLevelError, "glview: no usable GL context"), 1u);
  EXPECT_TRUE(view->snapshot().empty());
}

TEST_F(TLKGLViewTest, GLErrorsAreLoggedOnce) {
  auto view = makeView(64, 64);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(view->context()->makeCurrent());
    // 0x500 in the expected message is GL_INVALID_ENUM.
    glEnable(0x1234);  // leaves GL_INVALID_ENUM for the view's next check
    view->clearScreen();
  }
  // Three clears each find the error, but only the first is logged.
  EXPECT_EQ(log.countStarting(TLKLogLevelError, "glview: GL error 0x500 in clear"), 1u);
}

TEST_F(TLKGLViewTest, DeviceRotationRedrawsAStillPictureUnlessANewerOneCame) {
  auto view = makeView(64, 64);
  TLKVideoFrameContext context;
  // The timestamp is what the rotation redraws compare against to tell whether a newer picture has
  // come.
  context.setTimestamp(100);
  view->setFrameContext(context);
  view->setVideoContentMode(TLKVideoContentModeStretch);
  view->renderImageBuffer(quadrants());
  ASSERT_STREQ(nameOf(colorAt(*view, 0.25, 0.25)), "red");

  // Held landscape now: a portrait picture is turned a quarter clockwise on the portrait screen.
  onMain([&] { orientation.setOrientation(DeviceOrientationLandscapeLeft); });
  runtime.advance(399);
  EXPECT_STREQ(nameOf(colorAt(*view, 0.25, 0.25)), "red") << "not before 0.4 s";
  runtime.advance(1);
  // The still picture is redrawn 400 ms after the rotation, turned so that the blue quarter
  // reaches the top-left.
  EXPECT_STREQ(nameOf(colorAt(*view, 0.25, 0.25)), "blue");
  EXPECT_EQ(view->lastOrientation(), DeviceOrientationLandscapeLeft);

  // Lets any redraws still queued from the first rotation run out, so the pendingTasks checks
  // below count only new work.
  runtime.advance(400);

  // Face up says nothing about how the picture should stand.
  onMain([&] { orientation.setOrientation(DeviceOrientationFaceUp); });
  EXPECT_EQ(runtime.pendingTasks(), 0u) << "no redraw planned";

  // A newer picture comes before the redraws: they leave it to its own drawing.
  onMain([&] { orientation.setOrientation(DeviceOrientationPortrait); });
  // A usable rotation plans three redraws.
  EXPECT_EQ(runtime.pendingTasks(), 3u);
  context.setTimestamp(200);
  // A newer timestamp arrives before the redraws run, so all three skip and the landscape layout
  // stays.
  view->setFrameContext(context);
  runtime.advance(1000);
  EXPECT_STREQ(nameOf(colorAt(*view, 0.25, 0.25)), "blue") << "no redraw for the older picture";
}

TEST_F(TLKGLViewTest, InterfaceRotationIsFollowed) {
  auto view = makeView(64, 64);
  EXPECT_EQ(view->interfaceOrientation(), 1);
  application.setInterfaceOrientation(3);
  // The interface change is taken up by a queued task, so nothing changes until the runtime runs.
  runtime.advance(0);
  EXPECT_EQ(view->interfaceOrientation(), 3);
  EXPECT_EQ(log.countStarting(TLKLogLevelInfo, "interface orientation changed for glview:<TLKGLView: "), 1u);
}

TEST_F(TLKGLViewTest, DebugLabelsShowSizeAndPicturesPerSecond) {
  auto view = makeView(200, 100);
  EXPECT_TRUE(view->labelSize().hidden);
  view->setEnableDebugInfo(true);
  EXPECT_FALSE(view->labelSize().hidden);
  EXPECT_FALSE(view->labelFrame().hidden);
  // Labels span the full view width, each 13 high, with the second starting at 14.
  EXPECT_EQ(view->labelSize().frame, ui::Rect::make(0, 0, 200, 13));
  EXPECT_EQ(view->labelFrame().frame, ui::Rect::make(0, 14, 200, 13));

  auto picture = quadrants();
  for (int i = 0; i < 5; ++i) view->renderImageBuffer(picture);
  // The size label shows the last picture's width and height.
  EXPECT_EQ(view->labelSize().text, "48 * 64");
  runtime.advance(1000);
  // Pictures are counted per 1000 ms tick: five renders give 5 fps, and one render in the next
  // second gives 1 fps.
  EXPECT_EQ(view->labelFrame().text, "5 fps");
  view->renderImageBuffer(picture);
  runtime.advance(1000);
  EXPECT_EQ(view->labelFrame().text, "1 fps");

  // Off screen the timer stops.
  view->setWindow(std::nullopt);
  runtime.advance(1000);
  // Off screen, the timer stops: the text keeps its last value and no task stays queued.
  EXPECT_EQ(view->labelFrame().text, "1 fps");
  EXPECT_EQ(runtime.pendingTasks(), 0u);
}

// Shader files as an application might ship them: one missing, one broken.
class TLKGLViewShaderTest : public TLKGLViewTest {
 protected:
  // Copies the default shaders into a directory named with the process id, so a test can break or
  // delete one file without touching the defaults or another test process. overwrite_existing
  // covers a directory left from an earlier run.
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("tlk-shaders-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    for (const auto& entry :
         std::filesystem::directory_iterator(TLKGLViewEnvironment::defaultShaderDirectory())) {
      std::filesystem::copy_file(entry.path(), dir_ / entry.path().filename(),
                                 std::filesystem::copy_options::overwrite_existing);
    }
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Builds the view with initWithFrame so the shader directory can be overridden, then gives it a
  // window so it is on screen and draws.
  std::shared_ptr<TLKGLView> makeViewWithShaders() {
    auto env = environment();
    env.shaderDirectory = dir_.string();
    auto view = TLKGLView::initWithFrame(ui::Rect::make(0, 0, 64, 64), env);
    view->setWindow("main window");
    return view;
  }

  std::filesystem::path dir_;
};

TEST_F(TLKGLViewShaderTest, BrokenShaderIsLoggedAndDrawsBlack) {
  // Replaces the YUV fragment shader with one that references an undefined identifier, so
  // compilation fails.
  std::ofstream(dir_ / "VideoYUVFragment.fsh") << "void main() { gl_FragColor = undefinedThing; }\n";
  auto view = makeViewWithShaders();
  view->renderImageBuffer(quadrants());
  EXPECT_TRUE(log.has(TLKLogLevelError, "Failed to compile fragment shader"));
  // Exactly one GLProgram line is logged, so the failure is logged once; the view then reads back
  // black and no GL error follows from it.
  EXPECT_EQ(log.countStarting(TLKLogLevelError, "GLProgram:"), 1u);
  EXPECT_STREQ(nameOf(colorAt(*view, 0.25, 0.25)), "black");
  EXPECT_EQ(log.countStarting(TLKLogLevelError, "glview: GL error"), 0u);
}

TEST_F(TLKGLViewShaderTest, MissingVertexShaderIsLogged) {
  // With the vertex shader gone, every program that loads it fails.
  std::filesystem::remove(dir_ / "VideoVertex.vsh");
  auto view = makeViewWithShaders();
  view->renderImageBuffer(quadrants());
  EXPECT_EQ(log.countStarting(TLKLogLevelError, "Failed to load vertex shader"), 3u) << "one per program";
  EXPECT_STREQ(nameOf(colorAt(*view, 0.25, 0.25)), "black");
}

}  // namespace
}  // namespace tlk::test
