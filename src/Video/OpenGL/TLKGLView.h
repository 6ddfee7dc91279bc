#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "External/TLKQuadrilateral.h"
#include "Platform/GL/GLView.h"
#include "Video/OpenGL/TLKGLDebugInfo.h"
#include "Video/OpenGL/TLKGLTexCoords.h"
#include "Video/TLKVideoFrameContext.h"

namespace tlk {

class ApplicationState;
class DeviceOrientationProvider;
class NotificationCenter;
class Runtime;
class TLKGLProgram;
class TLKGLViewRegistry;
class TLKLogger;

namespace codec {
class PixelBuffer;
}
namespace gl {
class GLRenderTarget;
class GLTexture;
class GLTextureCache;
}  // namespace gl

// What a video view works with.
struct TLKGLViewEnvironment {
  Runtime& runtime;  // main queue for redraws and timers, random source for sampled logs
  TLKLogger& logger;
  NotificationCenter& notifications;
  ApplicationState& application;
  DeviceOrientationProvider& deviceOrientation;
  std::weak_ptr<TLKGLViewRegistry> registry;  // the video engine; may be empty
  std::string shaderDirectory = defaultShaderDirectory();

  // Where the build put the video shaders.
  static std::string defaultShaderDirectory();
};

// The view that shows one member's video: bi-planar full-range YCbCr pictures drawn upright for
// how they were captured and how the device is held, in a content mode, mirrored and perspective-
// corrected; for the local camera optionally with the green background replaced, off screen, in a
// picture that is also what gets sent. All calls belong on the main queue.
class TLKGLView final : public gl::GLView, public std::enable_shared_from_this<TLKGLView> {
 public:
  static std::shared_ptr<TLKGLView> initWithFrame(ui::Rect frame, TLKGLViewEnvironment environment);
  ~TLKGLView() override;

  int64_t uid() const { return uid_; }
  void setUid(int64_t uid);
  int64_t lastUid() const { return lastUid_; }
  void setLastUid(int64_t lastUid) { lastUid_ = lastUid; }

  // Draws the picture; returns the picture to send: the green-curtain composition when that is on,
  // else the picture itself; nothing when it was not drawn.
  std::shared_ptr<codec::PixelBuffer> renderImageBuffer(std::shared_ptr<codec::PixelBuffer> picture);
  void clearScreen();

  void setFrameContext(const TLKVideoFrameContext& frameContext) { frameContext_ = frameContext; }
  void setGreenCurtainOn(bool on) { greenCurtainOn_ = on; }
  void setBackgroundImageBuffer(std::shared_ptr<codec::PixelBuffer> picture);
  void setMirrorHorizontal(bool mirror) { mirrorHorizontal_ = mirror; }
  void setMirrorVertical(bool mirror) { mirrorVertical_ = mirror; }
  // Column-major 3×3: maps each shown texture coordinate to the one to sample.
  void setPerspectiveMatrix(const std::array<float, 9>& matrix) { perspectiveMatrix_ = matrix; }
  void setMirrorFrontCamera(bool mirror) { mirrorFrontCamera_ = mirror; }
  void setVideoContentMode(int mode) { videoContentMode_ = mode; }
  void setVideoContentFitRatio(int ratio);
  void setEnableDebugInfo(bool enable);

  void handleRotation();
  void handleUIRotation();

  // Perspective correction (TLKGLViewPerspective.cpp), in view coordinates: 0..1 from the top-left
  // of what the view shows. Both use the texture coordinates of the last picture drawn.
  // Finds a document in the picture shown; true, with its corners, when it was found and lies in
  // a picture this view has drawn.
  bool findRectInTex(TLKQuadrilateral& corners, bool colorEnabled);
  // The matrix that shows the picture's `base` quadrilateral where `to` is; none when either is not
  // convex or nothing has been drawn to relate them to the picture.
  std::optional<std::array<float, 9>> getPerspectiveMatrixOfBase(const TLKQuadrilateral& base,
                                                                 const TLKQuadrilateral& to);

  const TLKVideoFrameContext& frameContext() const { return frameContext_; }
  const std::shared_ptr<codec::PixelBuffer>& imageBuffer() const { return imageBuffer_; }
  const std::shared_ptr<codec::PixelBuffer>& backgroundImageBuffer() const { return backgroundImageBuffer_; }
  bool greenCurtainOn() const { return greenCurtainOn_; }
  int videoContentMode() const { return videoContentMode_; }
  int videoContentFitRatio() const { return videoContentFitRatio_; }
  bool mirrorFrontCamera() const { return mirrorFrontCamera_; }
  bool mirrorHorizontal() const { return mirrorHorizontal_; }
  bool mirrorVertical() const { return mirrorVertical_; }
  const std::array<float, 9>& perspectiveMatrix() const { return perspectiveMatrix_; }
  bool enableDebugInfo() const { return debugInfo_.enabled(); }
  bool isToupin() const { return isToupin_; }
  const TLKGLQuad& texCoords() const { return texCoords_; }
  const std::array<float, 4>& backgroundMatrix() const { return backgroundMatrix_; }
  int lastOrientation() const { return lastOrientation_; }
  int lastBackgroundOrientation() const { return lastBackgroundOrientation_; }
  int interfaceOrientation() const { return interfaceOrientation_; }
  const TLKGLLabel& labelSize() const { return debugInfo_.labelSize(); }
  const TLKGLLabel& labelFrame() const { return debugInfo_.labelFrame(); }

  std::string description() const;

 protected:
  void drawInRect(ui::Rect rect) override;
  void didMoveToWindow() override;

 private:
  TLKGLView(ui::Rect frame, TLKGLViewEnvironment environment);
  void setupGLES();
  void observeOrientations();

  // Rendering (TLKGLViewRender.cpp).
  bool isDrawable() const;
  bool ensureTextureCache();
  bool makePictureTextures();
  void releasePictureTextures();
  void setTexCoordsOfWidth(int width, int height);
  void setFboTexCoordsOfWidth(int width, int height);
  void loadShaders();
  void drawPicture();
  bool setupFBO();
  void renderFBO();
  void tearDownFBO();
  void flushCaches();
  // False (logged once) when the context is gone; the view then draws nothing.
  bool useContext();
  // Logs each kind of GL error once per view.
  void checkGLError(const char* where);
  // For the "(1/N)" logs.
  bool sampled(uint64_t oneIn);

  TLKGLViewEnvironment env_;
  int64_t uid_ = 0;
  int64_t lastUid_ = 0;
  TLKVideoFrameContext frameContext_;
  std::shared_ptr<codec::PixelBuffer> imageBuffer_;
  std::shared_ptr<codec::PixelBuffer> backgroundImageBuffer_;
  int videoContentMode_ = TLKVideoContentModeBoundedFill;
  int videoContentFitRatio_ = 75;
  bool mirrorFrontCamera_ = true;
  bool mirrorHorizontal_ = false;
  bool mirrorVertical_ = false;
  std::array<float, 9> perspectiveMatrix_ = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  bool greenCurtainOn_ = false;
  bool isToupin_ = false;

  TLKGLQuad texCoords_{};
  static constexpr TLKGLQuad kVertices = {-1, -1, 1, -1, -1, 1, 1, 1};
  static constexpr TLKGLQuad kFboTexCoords = {0, 0, 1, 0, 0, 1, 1, 1};
  static constexpr std::array<float, 16> kModelviewProj = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1};
  std::array<float, 4> backgroundMatrix_ = {1, 0, 0, 1};
  int lastOrientation_ = 1;
  int lastBackgroundOrientation_ = 1;
  int interfaceOrientation_ = 1;

  std::unique_ptr<TLKGLProgram> normalProgram_;
  std::unique_ptr<TLKGLProgram> displayProgram_;
  std::unique_ptr<TLKGLProgram> greenCurtainProgram_;
  TLKGLProgram* currentProgram_ = nullptr;

  std::unique_ptr<gl::GLTextureCache> textureCache_;
  std::shared_ptr<gl::GLTexture> lumaTexture_;
  std::shared_ptr<gl::GLTexture> chromaTexture_;
  std::shared_ptr<gl::GLTexture> backgroundTexture_;
  std::unique_ptr<gl::GLRenderTarget> renderTarget_;
  int fbo_width_ = 0;
  int fbo_height_ = 0;
  uint32_t fboFrameBuffer_ = 0;
  int32_t defaultFrameBuffer_ = 0;

  TLKGLDebugInfo debugInfo_;
  uint64_t rotationObserver_ = 0;  // notification-centre tokens
  uint64_t uiRotationObserver_ = 0;
  bool contextLostLogged_ = false;
  std::set<std::string> loggedGLErrors_;
};

}  // namespace tlk
