// Pictures into textures, textures onto the view, and the green-curtain pass.
#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>

#include "Platform/Codec/PixelBuffer.h"
#include "Platform/GL/GLContext.h"
#include "Platform/GL/GLRenderTarget.h"
#include "Platform/GL/GLTexture.h"
#include "Platform/GL/GLTextureCache.h"
#include "Platform/System/ApplicationState.h"
#include "Platform/System/DeviceOrientation.h"
#include "Runtime/Random.h"
#include "Runtime/Runtime.h"
#include "Transport/TLKLog.h"
#include "Video/OpenGL/TLKGLBackgroundMatrix.h"
#include "Video/OpenGL/TLKGLProgram.h"
#include "Video/OpenGL/TLKGLView.h"

namespace tlk {
namespace {

constexpr double kMinimumDrawableSide = 16;
constexpr GLuint kPositionAttribute = 0;
constexpr GLuint kTexcoordAttribute = 1;
// Unit for the green-curtain target's texture, kept apart from units 0 to 2 that carry luma,
// chroma and background, so binding it never displaces those.
constexpr GLint kRenderTextureUnit = 5;

bool isPictureFormat(const codec::PixelBuffer& picture) {
  return picture.pixelFormat() == codec::PixelFormat::NV12FullRange;
}

// Binds texture to unit, or unbinds the unit when texture is null. Linear filtering without
// mipmaps and edge clamping are what OpenGL ES 2 needs to sample textures whose sides are not
// powers of two.
void bindTexture(GLenum unit, const gl::GLTexture* texture) {
  glActiveTexture(unit);
  glBindTexture(GL_TEXTURE_2D, texture ? texture->name() : 0);
  if (texture == nullptr) return;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

// Draws one quad as a four-vertex triangle strip from client-side arrays of two floats per vertex,
// so texCoords must list its corners in the same order as vertices.
void drawQuad(const float* vertices, const float* texCoords) {
  glVertexAttribPointer(kPositionAttribute, 2, GL_FLOAT, GL_FALSE, 0, vertices);
  glEnableVertexAttribArray(kPositionAttribute);
  glVertexAttribPointer(kTexcoordAttribute, 2, GL_FLOAT, GL_FALSE, 0, texCoords);
  glEnableVertexAttribArray(kTexcoordAttribute);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

}  // namespace

// The view's context must be current before any GL call here. Only a failure while
// contextLostLogged_ is unset is logged, and that failure then sets the flag.
bool TLKGLView::useContext() {
  if (context() && context()->makeCurrent()) return true;
  if (!contextLostLogged_) {
    contextLostLogged_ = true;
    TLK_LOG(env_.logger, TLKLogLevelError, "glview: no usable GL context, nothing drawn, uid:%lld", uid_);
  }
  return false;
}

// Drains all pending errors, since glGetError reports one per call; each label and code pair is
// logged once, keyed in loggedGLErrors_.
void TLKGLView::checkGLError(const char* where) {
  for (GLenum error = glGetError(); error != GL_NO_ERROR; error = glGetError()) {
    if (loggedGLErrors_.insert(format("%s:%u", where, error)).second) {
      TLK_LOG(env_.logger, TLKLogLevelError, "glview: GL error 0x%x in %s", error, where);
    }
    if (loggedGLErrors_.size() > 64) break;  // a lost context may repeat its error for ever
  }
}

bool TLKGLView::sampled(uint64_t oneIn) {
  return env_.runtime.random().oneIn(oneIn);
}

// A view off-window or under kMinimumDrawableSide on either side is not drawn; callers then log a
// sampled warning instead.
bool TLKGLView::isDrawable() const {
  return window().has_value() && frame().width() >= kMinimumDrawableSide &&
         frame().height() >= kMinimumDrawableSide;
}

// Uploads and draws one picture. Returns the green-curtain composite read back into renderTarget_
// when that pass ran, else picture itself; returns nullptr when nothing was drawn, including for a
// null picture, which only redraws the empty view.
std::shared_ptr<codec::PixelBuffer> TLKGLView::renderImageBuffer(
    std::shared_ptr<codec::PixelBuffer> picture) {
  if (picture) debugInfo_.pictureReceived(picture->width(), picture->height());
  if (!useContext()) {
    // Dropping the buffer keeps findRectInTex from searching a picture that was never shown.
    imageBuffer_.reset();
    return nullptr;
  }
  if (uid_ == 0 && sampled(100)) {
    TLK_LOG(env_.logger, TLKLogLevelError, "TLKGLView还没有绑定uid信息！！！(1/100)");
  }

  // The previous picture and its textures go first, so any early return below leaves none of them
  // behind.
  imageBuffer_.reset();
  releasePictureTextures();

  if (!picture) {
    if (isDrawable()) {
      display();
    } else if (sampled(30)) {
      TLK_LOG(
          env_.logger, TLKLogLevelWarning,
          "cancel glkview draw while self.window:%@ frame.width:%f frame.height:%f when imageBuffer = nil "
          "uid:%lld (1/30)",
          window(), frame().width(), frame().height(), uid_);
    }
    return nullptr;
  }
  if (!isPictureFormat(*picture)) {
    TLK_LOG(env_.logger, TLKLogLevelWarning, "unsupported pixel format.");
    return nullptr;
  }
  // Kept even when the view cannot draw, so findRectInTex can still search it.
  imageBuffer_ = picture;
  if (!isDrawable()) {
    if (sampled(30)) {
      TLK_LOG(env_.logger, TLKLogLevelWarning,
              "cancel glkview draw while self.window:%@ frame.width:%f frame.height:%f uid:%lld (1/30)",
              window(), frame().width(), frame().height(), uid_);
    }
    // Lets the texture cache release textures it no longer needs while nothing is drawn.
    flushCaches();
    return nullptr;
  }
  if (!makePictureTextures()) return nullptr;

  if (greenCurtainOn_) {
    // A new picture size (another camera preset) needs a target of that size.
    if (fboFrameBuffer_ != 0 && (fbo_width_ != picture->width() || fbo_height_ != picture->height())) {
      tearDownFBO();
    }
    // An fboFrameBuffer_ of 0 means there is no target, so a new one takes the picture's size,
    // e.g. 1920 by 1080. If setup fails, this picture is not drawn and the next picture tries
    // again.
    if (fboFrameBuffer_ == 0) {
      fbo_width_ = picture->width();
      fbo_height_ = picture->height();
      if (!setupFBO()) return nullptr;
    }
    renderFBO();
  } else if (fboFrameBuffer_ != 0) {
    // With the curtain off, the target is released rather than kept.
    tearDownFBO();
  }
  display();
  return greenCurtainOn_ && renderTarget_ ? renderTarget_->picture() : picture;
}

// A view that cannot draw only flushes the cache, and only when its context can be made current,
// without the lost-context log that useContext would write.
void TLKGLView::clearScreen() {
  imageBuffer_.reset();
  if (isDrawable()) {
    display();
    return;
  }
  if (sampled(30)) {
    TLK_LOG(env_.logger, TLKLogLevelWarning,
            "cancel glkview draw while self.window:%@ frame.width:%f frame.height:%f when clearScreen (1/30)",
            window(), frame().width(), frame().height());
  }
  if (context() && context()->makeCurrent()) flushCaches();
}

// Made once per view on first use and then kept; a failed creation is logged and retried on the
// next call.
bool TLKGLView::ensureTextureCache() {
  if (textureCache_) return true;
  const int result = gl::GLTextureCache::create(context(), textureCache_);
  if (result != gl::kTextureSuccess) {
    TLK_LOG(env_.logger, TLKLogLevelError, "Error at CVOpenGLESTextureCacheCreate %d", result);
    return false;
  }
  return true;
}

// Wraps imageBuffer_'s NV12 planes: plane 0, luma, as one channel, and plane 1, interleaved Cb and
// Cr, as two channels at its own size, e.g. 640 by 360 for a 1280 by 720 picture. If either fails,
// both are released.
bool TLKGLView::makePictureTextures() {
  if (!ensureTextureCache()) return false;
  const codec::PixelBuffer& picture = *imageBuffer_;
  int result = textureCache_->createTextureFromImage(picture, GL_LUMINANCE, picture.widthOfPlane(0),
                                                     picture.heightOfPlane(0), 0, lumaTexture_);
  if (result == gl::kTextureSuccess) {
    result = textureCache_->createTextureFromImage(picture, GL_LUMINANCE_ALPHA, picture.widthOfPlane(1),
                                                   picture.heightOfPlane(1), 1, chromaTexture_);
  }
  if (result != gl::kTextureSuccess) {
    TLK_LOG(env_.logger, TLKLogLevelError, "Error at CVOpenGLESTextureCacheCreateTextureFromImage %d",
            result);
    releasePictureTextures();
    return false;
  }
  return true;
}

void TLKGLView::releasePictureTextures() {
  lumaTexture_.reset();
  chromaTexture_.reset();
}

void TLKGLView::flushCaches() {
  if (textureCache_) textureCache_->flush();
}

// Passing the current buffer again does nothing. Otherwise the old buffer and texture go, and a
// null or NV12 picture leaves no background without a warning. Only BGRA is kept, and its buffer
// is kept even when no texture can be made.
void TLKGLView::setBackgroundImageBuffer(std::shared_ptr<codec::PixelBuffer> picture) {
  if (picture == backgroundImageBuffer_) return;
  backgroundImageBuffer_.reset();
  backgroundTexture_.reset();
  if (!picture || picture->pixelFormat() == codec::PixelFormat::NV12FullRange) return;
  if (picture->pixelFormat() != codec::PixelFormat::BGRA) {
    TLK_LOG(env_.logger, TLKLogLevelWarning, "unsupported pixel format for background image buffer.");
    return;
  }
  backgroundImageBuffer_ = picture;
  if (!useContext() || !ensureTextureCache()) return;
  const int result = textureCache_->createTextureFromImage(*picture, GL_BGRA_EXT, picture->width(),
                                                           picture->height(), 0, backgroundTexture_);
  if (result != gl::kTextureSuccess) {
    TLK_LOG(env_.logger, TLKLogLevelError, "Error at CVOpenGLESTextureCacheCreateTextureFromImage %d",
            result);
  }
}

// lastOrientation_ goes in and is replaced by the computed orientation, so each computation starts
// from the one the previous computation settled on. texCoords_ also feeds findRectInTex and
// getPerspectiveMatrixOfBase.
void TLKGLView::setTexCoordsOfWidth(int width, int height) {
  TLKGLTexCoordsInput in;
  in.width = width;
  in.height = height;
  in.frameContext = frameContext_;
  in.deviceOrientation = env_.deviceOrientation.orientation();
  in.lastOrientation = lastOrientation_;
  in.isToupin = isToupin_;
  in.viewWidth = bounds().width();
  in.viewHeight = bounds().height();
  in.interfaceOrientation = interfaceOrientation_;
  in.videoContentMode = videoContentMode_;
  in.videoContentFitRatio = videoContentFitRatio_;
  in.mirrorFrontCamera = mirrorFrontCamera_;
  in.mirrorHorizontal = mirrorHorizontal_;
  in.mirrorVertical = mirrorVertical_;
  TLKGLTexCoords out = computeTexCoords(in);
  for (const auto& warning : out.warnings) TLK_LOG(env_.logger, TLKLogLevelWarning, "%s", warning);
  lastOrientation_ = out.orientation;
  texCoords_ = out.texCoords;
}

// Only reported values from portrait to landscape right replace lastBackgroundOrientation_; any
// other value keeps the last one. The ratio is the target's, e.g. 1280/720 ≈ 1.78. fbo_height_ is
// nonzero here because renderFBO runs only on a target that has been set up.
void TLKGLView::setFboTexCoordsOfWidth(int width, int height) {
  const int reported = env_.deviceOrientation.orientation();
  if (reported >= DeviceOrientationPortrait && reported <= DeviceOrientationLandscapeRight) {
    lastBackgroundOrientation_ = reported;
  }
  const int o = lastBackgroundOrientation_;
  const bool localFront = frameContext_.forLocalPreview() && frameContext_.isFrontCamera();
  const auto signs = backgroundSigns(localFront, mirrorFrontCamera_, o);
  backgroundMatrix_ =
      tlk::backgroundMatrix(width, height, double(fbo_width_) / fbo_height_, o, signs.c, signs.b);
}

// The three programs share one vertex shader. Attributes are added before linking, because
// attribute bindings take effect at link, and only a linked program is validated. A program that
// failed to build is still stored, so drawPicture and renderFBO check ready().
void TLKGLView::loadShaders() {
  const std::string dir = env_.shaderDirectory + "/";
  const std::string vertex = dir + "VideoVertex.vsh";
  auto load = [&](const char* fragment) {
    auto program = TLKGLProgram::initWithVertexShaderFileName(vertex, dir + fragment, env_.logger);
    program->addAttribute("position");
    program->addAttribute("texcoord");
    if (program->link()) program->validate();
    return program;
  };
  normalProgram_ = load("VideoYUVFragment.fsh");
  displayProgram_ = load("VideoFragment.fsh");
  greenCurtainProgram_ = load("VideoGreenCurtainFragment.fsh");
  currentProgram_ = normalProgram_.get();
  currentProgram_->use();
}

void TLKGLView::drawInRect(ui::Rect) {
  if (env_.application.state() == ApplicationStateKind::Background) return;
  if (!imageBuffer_) {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    checkGLError("clear");
    return;
  }
  drawPicture();
  checkGLError("draw");
}

// Draws either the composite from renderTarget_ through displayProgram_, or both NV12 textures
// through normalProgram_ with perspectiveMatrix_. Shaders are loaded on the first draw.
void TLKGLView::drawPicture() {
  setTexCoordsOfWidth(imageBuffer_->width(), imageBuffer_->height());
  if (!normalProgram_) loadShaders();
  const bool composed = greenCurtainOn_ && renderTarget_;
  currentProgram_ = composed ? displayProgram_.get() : normalProgram_.get();
  if (!currentProgram_->ready()) {
    // The shaders did not build (logged when loading): show black rather than stale pixels.
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    return;
  }
  currentProgram_->use();
  if (composed) {
    bindTexture(GL_TEXTURE0 + kRenderTextureUnit, &renderTarget_->texture());
    glUniform1i(currentProgram_->uniformIndex("s_texture"), kRenderTextureUnit);
  } else {
    bindTexture(GL_TEXTURE0, lumaTexture_.get());
    bindTexture(GL_TEXTURE1, chromaTexture_.get());
    glUniform1i(currentProgram_->uniformIndex("s_texture_y"), 0);
    glUniform1i(currentProgram_->uniformIndex("s_texture_uv"), 1);
    glUniformMatrix3fv(currentProgram_->uniformIndex("perspectiveTransform"), 1, GL_FALSE,
                       perspectiveMatrix_.data());
  }
  glUniformMatrix4fv(currentProgram_->uniformIndex("modelViewProjectionMatrix"), 1, GL_FALSE,
                     kModelviewProj.data());
  drawQuad(kVertices.data(), texCoords_.data());
  // The cache flush after submitting the draw lets the cache release textures unused since.
  glFlush();
  flushCaches();
}

// The framebuffer bound on entry, which need not be 0, is saved in defaultFrameBuffer_ and rebound
// before returning, and renderFBO restores the same one. An incomplete framebuffer is torn down
// and reported as a failure.
bool TLKGLView::setupFBO() {
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &defaultFrameBuffer_);
  const int result = textureCache_->createRenderTarget(fbo_width_, fbo_height_, renderTarget_);
  if (result != gl::kTextureSuccess) {
    TLK_LOG(env_.logger, TLKLogLevelError, "Error at CVOpenGLESTextureCacheCreateTextureFromImage %d",
            result);
    return false;
  }
  bindTexture(GL_TEXTURE0 + kRenderTextureUnit, &renderTarget_->texture());
  glGenFramebuffers(1, &fboFrameBuffer_);
  glBindFramebuffer(GL_FRAMEBUFFER, fboFrameBuffer_);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, renderTarget_->texture().name(),
                         0);
  const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  if (status == GL_FRAMEBUFFER_COMPLETE) {
    TLK_LOG(env_.logger, TLKLogLevelDebug, "fbo complete");
  } else if (status == GL_FRAMEBUFFER_UNSUPPORTED) {
    TLK_LOG(env_.logger, TLKLogLevelDebug, "fbo unsupported");
  } else {
    TLK_LOG(env_.logger, TLKLogLevelDebug, "Framebuffer Error");
  }
  glBindFramebuffer(GL_FRAMEBUFFER, GLuint(defaultFrameBuffer_));
  checkGLError("setupFBO");
  if (status != GL_FRAMEBUFFER_COMPLETE) {
    tearDownFBO();
    return false;
  }
  return true;
}

// Keys the NV12 textures against the background into the target at picture size, then reads the
// result into the target's picture for renderImageBuffer to return. A read-back failure is logged
// once per status.
void TLKGLView::renderFBO() {
  if (!normalProgram_) loadShaders();
  const auto& background = backgroundImageBuffer_;
  if (background) {
    setFboTexCoordsOfWidth(background->width(), background->height());
  } else {
    setFboTexCoordsOfWidth(fbo_width_, fbo_height_);
  }
  glBindFramebuffer(GL_FRAMEBUFFER, fboFrameBuffer_);
  glViewport(0, 0, fbo_width_, fbo_height_);
  // Cleared first, so the target stays black if the green-curtain shader did not build.
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  if (greenCurtainProgram_->ready()) {
    greenCurtainProgram_->use();
    bindTexture(GL_TEXTURE0, lumaTexture_.get());
    bindTexture(GL_TEXTURE1, chromaTexture_.get());
    // Without a background the keyed parts come out black.
    bindTexture(GL_TEXTURE2, backgroundTexture_.get());
    glUniform1i(greenCurtainProgram_->uniformIndex("s_texture_y"), 0);
    glUniform1i(greenCurtainProgram_->uniformIndex("s_texture_uv"), 1);
    glUniform1i(greenCurtainProgram_->uniformIndex("b_texture"), 2);
    glUniformMatrix4fv(greenCurtainProgram_->uniformIndex("modelViewProjectionMatrix"), 1, GL_FALSE,
                       kModelviewProj.data());
    glUniformMatrix2fv(greenCurtainProgram_->uniformIndex("b_matrix"), 1, GL_FALSE, backgroundMatrix_.data());
    drawQuad(kVertices.data(), kFboTexCoords.data());
  }
  const int synced = renderTarget_->syncPicture();
  if (synced != gl::kTextureSuccess && loggedGLErrors_.insert(format("sync:%d", synced)).second) {
    TLK_LOG(env_.logger, TLKLogLevelError, "glview: green curtain picture not read back: %d", synced);
  }
  glBindFramebuffer(GL_FRAMEBUFFER, GLuint(defaultFrameBuffer_));
  checkGLError("renderFBO");
}

// The GL name is deleted only when the context can be made current. The fields are cleared either
// way, and their zero values mark that no target exists.
void TLKGLView::tearDownFBO() {
  if (fboFrameBuffer_ != 0 && context() && context()->makeCurrent())
    glDeleteFramebuffers(1, &fboFrameBuffer_);
  fboFrameBuffer_ = 0;
  renderTarget_.reset();
  fbo_width_ = fbo_height_ = 0;
  flushCaches();
}

}  // namespace tlk
