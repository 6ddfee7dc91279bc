/*
 * Tests the green-curtain path of a view showing a local preview. With the curtain on,
 * renderImageBuffer keys out the green in the camera picture, puts the background image behind it,
 * and returns the composition. The composition is a new BGRA buffer the size of the camera
 * picture, and the view shows it too. With the curtain off, the camera buffer itself comes back.
 * Camera pictures are NV12: a skin-coloured block over the middle half of each dimension, before
 * screen green.
 */
#include <array>

#include "Video/OpenGL/GLViewFixture.h"

namespace tlk::test {
namespace {

constexpr Rgb kScreenGreen{30, 190, 50};
constexpr Rgb kSkin{205, 150, 120};
constexpr Rgb kSky{40, 110, 220};

class GLViewGreenCurtainTest : public GLViewFixture {
 protected:
  // The local camera's picture: a person (a skin-coloured block) before a green screen.
  static std::shared_ptr<codec::PixelBuffer> cameraPicture(int width, int height) {
    return makeNV12(width, height, [=](int x, int y) {
      const bool person = x >= width / 4 && x < 3 * width / 4 && y >= height / 4 && y < 3 * height / 4;
      return person ? kSkin : kScreenGreen;
    });
  }

  // Every context is a local preview. Only the front-camera cases set the front flag, which the
  // mirroring test below depends on.
  static TLKVideoFrameContext localContext(bool front) {
    TLKVideoFrameContext context;
    if (front) context.setFlag(TLKVideoFrameFrontCamera);
    context.setForLocalPreview(true);
    return context;
  }
};

TEST_F(GLViewGreenCurtainTest, ReplacesGreenKeepsForegroundAndReturnsTheComposition) {
  auto view = makeView(64, 64);
  view->setVideoContentMode(TLKVideoContentModeStretch);
  view->setFrameContext(localContext(true));
  // The 40 × 30 one-colour background differs in size and ratio from the 48 × 64 picture, so every
  // keyed point must come out sky whatever part of the background lands there.
  view->setBackgroundImageBuffer(makeBGRA(40, 30, [](int, int) { return kSky; }));
  view->setGreenCurtainOn(true);
  auto camera = cameraPicture(48, 64);

  auto sent = view->renderImageBuffer(camera);
  ASSERT_NE(sent, nullptr);
  EXPECT_NE(sent, camera);
  EXPECT_EQ(sent->pixelFormat(), codec::PixelFormat::BGRA);
  EXPECT_EQ(sent->width(), 48);
  EXPECT_EQ(sent->height(), 64);
  // Points (2, 2) and (45, 60) lie in the green around the person's block, which spans 12..35 ×
  // 16..47. Point (24, 32) is its centre.
  EXPECT_TRUE(near(bgraAt(*sent, 2, 2), kSky)) << "green became the background";
  EXPECT_TRUE(near(bgraAt(*sent, 45, 60), kSky));
  EXPECT_TRUE(near(bgraAt(*sent, 24, 32), kSkin)) << "the person stays";
  // The view shows the same composition.
  EXPECT_TRUE(near(colorAt(*view, 0.05, 0.05), kSky));
  EXPECT_TRUE(near(colorAt(*view, 0.5, 0.5), kSkin));
  EXPECT_TRUE(log.has(TLKLogLevelDebug, "fbo complete"));

  view->setGreenCurtainOn(false);
  // When off, the very camera buffer comes back, not a copy, and the view shows the green again.
  EXPECT_EQ(view->renderImageBuffer(camera), camera) << "off: the camera picture is sent";
  EXPECT_TRUE(near(colorAt(*view, 0.05, 0.05), kScreenGreen));
}

TEST_F(GLViewGreenCurtainTest, BackgroundFollowsDeviceOrientationAndFrontCameraMirroring) {
  // Red left half, blue right half, as the background appears upright.
  auto background = makeBGRA(64, 64, [](int x, int) { return x < 32 ? kRed : kBlue; });
  // The camera picture is all screen green, so the composition is the background alone, turned and
  // mirrored as the view places it.
  auto camera = makeNV12(48, 64, [](int, int) { return kScreenGreen; });
  struct Case {
    const char* what;
    bool front;
    int device;
    // Colours of the composition's top-left, top-right, bottom-left and bottom-right quarters.
    std::array<const char*, 4> seen;
  } cases[] = {
      {"back camera, portrait", false, 1, {"red", "blue", "red", "blue"}},
      {"front camera, portrait: mirrored as the preview will mirror it back",
       true,
       1,
       {"blue", "red", "blue", "red"}},
      {"back camera, held landscape: the background lies along the picture",
       false,
       3,
       {"red", "red", "blue", "blue"}},
  };
  for (const auto& c : cases) {
    // Each case sets the device orientation and then makes a fresh view, so no state carries over
    // from the previous case.
    orientation.setOrientation(c.device);
    auto view = makeView(64, 64);
    view->setFrameContext(localContext(c.front));
    view->setBackgroundImageBuffer(background);
    view->setGreenCurtainOn(true);
    auto sent = view->renderImageBuffer(camera);
    ASSERT_NE(sent, nullptr) << c.what;
    // The four sample points are the centres of the quarters of the 48 × 64 composition.
    const std::array<const char*, 4> seen = {nameOf(bgraAt(*sent, 12, 16)), nameOf(bgraAt(*sent, 36, 16)),
                                             nameOf(bgraAt(*sent, 12, 48)), nameOf(bgraAt(*sent, 36, 48))};
    for (size_t i = 0; i < 4; ++i) EXPECT_STREQ(seen[i], c.seen[i]) << c.what << ", quarter " << i;
  }
}

TEST_F(GLViewGreenCurtainTest, NewPictureSizeGetsACompositionOfThatSize) {
  auto view = makeView(64, 64);
  view->setFrameContext(localContext(false));
  view->setBackgroundImageBuffer(makeBGRA(16, 16, [](int, int) { return kSky; }));
  view->setGreenCurtainOn(true);
  // The first render makes a 48 × 64 composition. The second, at 32 × 24, must come back at the
  // new size, with the person at its centre (16, 12) and keyed background at a corner.
  ASSERT_NE(view->renderImageBuffer(cameraPicture(48, 64)), nullptr);
  auto sent = view->renderImageBuffer(cameraPicture(32, 24));
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(sent->width(), 32);
  EXPECT_EQ(sent->height(), 24);
  EXPECT_TRUE(near(bgraAt(*sent, 16, 12), kSkin));
  EXPECT_TRUE(near(bgraAt(*sent, 1, 1), kSky));
}

TEST_F(GLViewGreenCurtainTest, BackgroundPictureFormats) {
  auto view = makeView(64, 64);
  auto bgra = makeBGRA(8, 8, [](int, int) { return kSky; });
  view->setBackgroundImageBuffer(bgra);
  EXPECT_EQ(view->backgroundImageBuffer(), bgra);
  // A camera-format picture is no background: the old one goes, nothing replaces it.
  view->setBackgroundImageBuffer(cameraPicture(8, 8));
  EXPECT_EQ(view->backgroundImageBuffer(), nullptr);
  // The rejected buffer is dropped without any warning in the log.
  EXPECT_TRUE(log.texts(TLKLogLevelWarning).empty());

  // Without a background the keyed parts come out black.
  view->setFrameContext(localContext(false));
  view->setGreenCurtainOn(true);
  auto sent = view->renderImageBuffer(cameraPicture(48, 64));
  ASSERT_NE(sent, nullptr);
  // With no background, keyed points are black, while the person at the centre (24, 32) is kept.
  EXPECT_STREQ(nameOf(bgraAt(*sent, 1, 1)), "black");
  EXPECT_TRUE(near(bgraAt(*sent, 24, 32), kSkin));
}

}  // namespace
}  // namespace tlk::test
