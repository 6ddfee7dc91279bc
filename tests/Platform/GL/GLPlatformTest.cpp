/*
 * Exercises the GL layer on real contexts. TwoBandView draws two coloured bands so GLView's pixel
 * size, content scaling and snapshot row order can be checked, along with skipped drawing for
 * empty views and lost contexts. The TextureCacheTest fixture makes a current context and a
 * GLTextureCache in SetUp. Its tests check uploads of padded rows, refusal of planes that do not
 * fit, reuse of released storage until flush, and render targets copied back into BGRA pictures.
 */
#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>
#include <gtest/gtest.h>

#include "Platform/Codec/PixelBuffer.h"
#include "Platform/GL/GLContext.h"
#include "Platform/GL/GLRenderTarget.h"
#include "Platform/GL/GLTextureCache.h"
#include "Platform/GL/GLView.h"
#include "Platform/GL/TestPictures.h"

namespace tlk::gl {
namespace {

using test::Rgb;

// Clears the top half of the drawable to one colour and the bottom half to another.
class TwoBandView : public GLView {
 public:
  using GLView::GLView;
  // Counts drawInRect calls so tests can tell whether display actually drew.
  int draws = 0;

 protected:
  void drawInRect(ui::Rect) override {
    ++draws;
    glEnable(GL_SCISSOR_TEST);
    // With an odd drawable height the upper band, cleared second, gets the extra row.
    const int half = drawableHeight() / 2;
    // GL counts y from the bottom, so this first band is the lower half, cleared blue.
    glScissor(0, 0, drawableWidth(), half);  // GL's bottom
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glScissor(0, half, drawableWidth(), drawableHeight() - half);
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
  }
};

TEST(GLViewTest, DrawsIntoDrawableOfPixelSizeAndReadsBackTopRowFirst) {
  // A 30x20 rect at content scale 2 gives the 60x40 pixel drawable asserted below.
  TwoBandView view(ui::Rect::make(10, 20, 30, 20));
  view.setContentScaleFactor(2);
  view.setContext(GLContext::create());
  ASSERT_NE(view.context(), nullptr);
  // snapshot returns an empty result until something has been drawn.
  EXPECT_TRUE(view.snapshot().empty()) << "nothing drawn yet";

  view.display();
  EXPECT_EQ(view.draws, 1);
  const RGBAPixels pixels = view.snapshot();
  ASSERT_EQ(pixels.width, 60);
  ASSERT_EQ(pixels.height, 40);
  // Pixels compare as 0xRRGGBBAA with rows counted from the top, so row 2 must be red and row 37
  // blue.
  EXPECT_EQ(pixels.at(5, 2), 0xFF0000FFu) << "top rows";
  EXPECT_EQ(pixels.at(55, 37), 0x0000FFFFu) << "bottom rows";
}

TEST(GLViewTest, EmptyViewOrLostContextDrawsNothing) {
  // A zero-width view never calls drawInRect, so there is nothing to snapshot either.
  TwoBandView empty(ui::Rect::make(0, 0, 0, 10));
  empty.setContext(GLContext::create());
  empty.display();
  EXPECT_EQ(empty.draws, 0);
  EXPECT_TRUE(empty.snapshot().empty());

  TwoBandView lost(ui::Rect::make(0, 0, 8, 8));
  lost.setContext(GLContext::create());
  lost.display();
  ASSERT_EQ(lost.draws, 1);
  // After release the context reports lost and cannot be made current, so display skips drawing
  // and snapshot is empty.
  lost.context()->release();
  EXPECT_TRUE(lost.context()->isLost());
  EXPECT_FALSE(lost.context()->makeCurrent());
  lost.display();
  EXPECT_EQ(lost.draws, 1);
  EXPECT_TRUE(lost.snapshot().empty());
}

class TextureCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context_ = GLContext::create();
    ASSERT_NE(context_, nullptr);
    ASSERT_TRUE(context_->makeCurrent());
    // The cache comes back through the out parameter, with a status as the result.
    ASSERT_EQ(GLTextureCache::create(context_, cache_), kTextureSuccess);
  }

  // Reads a texture back through a framebuffer: RGBA rows in upload order.
  std::vector<uint8_t> readTexture(const GLTexture& texture) {
    // Uses a framebuffer of its own and unbinds and deletes it afterwards; if it is incomplete the
    // returned bytes stay zero.
    GLuint fbo = 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture.name(), 0);
    std::vector<uint8_t> out(size_t(texture.width()) * size_t(texture.height()) * 4);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
      // glReadPixels starts at y = 0, which for a texture is its first uploaded row, so rows come
      // out in upload order.
      glReadPixels(0, 0, texture.width(), texture.height(), GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    return out;
  }

  std::shared_ptr<GLContext> context_;
  std::unique_ptr<GLTextureCache> cache_;
};

TEST_F(TextureCacheTest, UploadsPaddedRowsOfOddWidths) {
  // 33 pixels of 4 bytes: rows padded from 132 to 192 bytes go up one at a time; 16 pixels need no
  // padding and go up at once. Each row keeps its own pixels.
  for (int width : {33, 16}) {
    // Each colour is built from the pixel's x and y, so a row read from the wrong offset shows up
    // as a mismatch.
    auto picture = test::makeBGRA(width, 7, [](int x, int y) { return Rgb{x * 7, y * 30, 100}; });
    std::shared_ptr<GLTexture> texture;
    // The picture goes up as plane 0 in GL_BGRA_EXT; it is read back as RGBA, so p[0], p[1] and
    // p[2] are red, green and blue.
    ASSERT_EQ(cache_->createTextureFromImage(*picture, GL_BGRA_EXT, width, 7, 0, texture), kTextureSuccess);
    const auto read = readTexture(*texture);
    for (int y = 0; y < 7; ++y) {
      for (int x = 0; x < width; ++x) {
        const uint8_t* p = read.data() + (size_t(y) * size_t(width) + size_t(x)) * 4;
        ASSERT_EQ((Rgb{p[0], p[1], p[2]}), test::bgraAt(*picture, x, y)) << width << ": " << x << "," << y;
      }
    }
  }
}

TEST_F(TextureCacheTest, RefusesPlanesThatDoNotFit) {
  auto picture = test::makeNV12(16, 16, [](int, int) { return test::kRed; });
  std::shared_ptr<GLTexture> texture;
  struct Case {
    const char* what;
    uint32_t format;
    int width, height;
    size_t plane;
    int expected;
  } cases[] = {
      {"wrong width", GL_LUMINANCE, 15, 16, 0, kTextureInvalidArgument},
      {"chroma at full size", GL_LUMINANCE_ALPHA, 16, 16, 1, kTextureInvalidArgument},
      {"no third plane", GL_LUMINANCE, 8, 8, 2, kTextureInvalidArgument},
      {"four bytes per pixel over one-byte rows", GL_RGBA, 16, 16, 0, kTextureInvalidArgument},
      {"unknown format", GL_ALPHA, 16, 16, 0, kTextureInvalidArgument},
  };
  // A refused call must also leave the out parameter null.
  for (const auto& c : cases) {
    EXPECT_EQ(cache_->createTextureFromImage(*picture, c.format, c.width, c.height, c.plane, texture),
              c.expected)
        << c.what;
    EXPECT_EQ(texture, nullptr) << c.what;
  }
  // Once the context is released, even a valid request reports kTextureContextLost.
  context_->release();
  EXPECT_EQ(cache_->createTextureFromImage(*picture, GL_LUMINANCE, 16, 16, 0, texture), kTextureContextLost);
}

TEST_F(TextureCacheTest, ReusesReleasedStorageUntilFlushed) {
  auto picture = test::makeNV12(16, 16, [](int, int) { return test::kRed; });
  std::shared_ptr<GLTexture> texture;
  ASSERT_EQ(cache_->createTextureFromImage(*picture, GL_LUMINANCE, 16, 16, 0, texture), kTextureSuccess);
  // Keeps the GL name to detect reuse of the same texture.
  const uint32_t first = texture->name();
  texture.reset();
  ASSERT_EQ(cache_->createTextureFromImage(*picture, GL_LUMINANCE, 16, 16, 0, texture), kTextureSuccess);
  // Asking again for the same format and size after the reset returns the released texture's name.
  EXPECT_EQ(texture->name(), first) << "same shape reuses the released texture";

  std::shared_ptr<GLTexture> other;
  // While the first texture is still held, a different shape gets a texture of its own.
  ASSERT_EQ(cache_->createTextureFromImage(*picture, GL_LUMINANCE_ALPHA, 8, 8, 1, other), kTextureSuccess);
  EXPECT_NE(other->name(), first);
  other.reset();
  // flush deletes only released textures: the held first texture survives this one and goes at the
  // flush after its last holder lets go.
  cache_->flush();
  EXPECT_TRUE(glIsTexture(first)) << "a texture in use survives a flush";
  texture.reset();
  cache_->flush();
  EXPECT_FALSE(glIsTexture(first));
}

TEST_F(TextureCacheTest, RenderTargetPictureHoldsWhatWasDrawn) {
  std::unique_ptr<GLRenderTarget> target;
  ASSERT_EQ(cache_->createRenderTarget(21, 6, target), kTextureSuccess);
  // picture() gives the BGRA buffer that syncPicture fills from the target's texture.
  const auto& picture = target->picture();
  ASSERT_EQ(picture->pixelFormat(), codec::PixelFormat::BGRA);
  ASSERT_EQ(picture->width(), 21);

  GLuint fbo = 0;
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target->texture().name(), 0);
  glViewport(0, 0, 21, 6);
  glEnable(GL_SCISSOR_TEST);
  glScissor(0, 0, 21, 3);  // framebuffer rows 0..2 are the picture's first rows
  glClearColor(1, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glScissor(0, 3, 21, 3);
  glClearColor(0, 0, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glDisable(GL_SCISSOR_TEST);

  // syncPicture copies framebuffer row 0 into picture row 0 and must leave the caller's
  // framebuffer bound.
  ASSERT_EQ(target->syncPicture(), kTextureSuccess);
  GLint bound = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
  EXPECT_EQ(GLuint(bound), fbo) << "the caller's framebuffer stays bound";
  // Red in row 0 and blue in row 5 show that rows are not flipped in the copy.
  EXPECT_EQ(test::bgraAt(*picture, 20, 0), (Rgb{255, 0, 0}));
  EXPECT_EQ(test::bgraAt(*picture, 0, 5), (Rgb{0, 0, 255}));

  // A holder of the last result keeps its pixels; the next result gets its own picture.
  auto held = target->picture();
  glClearColor(0, 1, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  ASSERT_EQ(target->syncPicture(), kTextureSuccess);
  // Because held still refers to the previous picture, syncPicture puts the new result into a
  // fresh picture instead of overwriting it.
  EXPECT_NE(target->picture(), held);
  EXPECT_EQ(test::bgraAt(*held, 0, 0), (Rgb{255, 0, 0}));
  EXPECT_EQ(test::bgraAt(*target->picture(), 0, 0), (Rgb{0, 255, 0}));
  // Only the test's own framebuffer is deleted; the target keeps its texture.
  glDeleteFramebuffers(1, &fbo);
}

}  // namespace
}  // namespace tlk::gl
