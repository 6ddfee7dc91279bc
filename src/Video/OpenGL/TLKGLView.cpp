/*
 * Creates, wires and tears down the video view. `initWithFrame` makes the GL context, reads the
 * starting orientations and lays out the debug labels. It then subscribes to device and interface
 * rotation notifications, whose handlers run on the main queue through a weak reference. `setUid`
 * moves the view between member registrations in the registry, keeping the previous member under a
 * temporary uid. The destructor unregisters the view and frees its GL objects with its context
 * made current.
 */
#include "Video/OpenGL/TLKGLView.h"

#include <GLES2/gl2.h>

#include "Platform/Codec/PixelBuffer.h"
#include "Platform/GL/GLContext.h"
#include "Platform/GL/GLRenderTarget.h"
#include "Platform/GL/GLTexture.h"
#include "Platform/GL/GLTextureCache.h"
#include "Platform/System/ApplicationState.h"
#include "Platform/System/DeviceOrientation.h"
#include "Runtime/NotificationCenter.h"
#include "Runtime/Runtime.h"
#include "Transport/TLKLog.h"
#include "Video/OpenGL/TLKGLProgram.h"
#include "Video/OpenGL/TLKGLViewRegistry.h"

namespace tlk {

std::string TLKGLViewEnvironment::defaultShaderDirectory() {
  return TLK_VIDEO_SHADER_DIR;
}

std::shared_ptr<TLKGLView> TLKGLView::initWithFrame(ui::Rect frame, TLKGLViewEnvironment environment) {
  std::shared_ptr<TLKGLView> view(new TLKGLView(frame, std::move(environment)));
  view->setupGLES();
  // Done only after the `shared_ptr` owns the view: in the constructor `weak_from_this` would be
  // empty and no handler would ever run.
  view->observeOrientations();
  return view;
}

TLKGLView::TLKGLView(ui::Rect frame, TLKGLViewEnvironment environment)
    : gl::GLView(frame), env_(std::move(environment)), debugInfo_(env_.runtime.mainQueue()) {}

void TLKGLView::setupGLES() {
  auto context = gl::GLContext::create();
  if (!context) {
    TLK_LOG(env_.logger, TLKLogLevelError, "Failed to create ES context");
  } else if (context->makeCurrent()) {
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_BLEND);
  }
  setContext(std::move(context));
  const auto registry = env_.registry.lock();
  // Without a registry, both orientations start at 1.
  lastOrientation_ = lastBackgroundOrientation_ = registry ? int(registry->currentDeviceOrientation()) : 1;
  interfaceOrientation_ = env_.application.interfaceOrientation();
  debugInfo_.layout(bounds().width());
}

void TLKGLView::observeOrientations() {
  std::weak_ptr<TLKGLView> weak = weak_from_this();
  Queue& main = env_.runtime.mainQueue();
  // Handled on the main queue, whichever thread posted.
  auto onMain = [weak, &main](void (TLKGLView::*handler)()) {
    return [weak, &main, handler](const Notification&) {
      auto run = [weak, handler] {
        // A notification that arrives after the view is destroyed is dropped.
        if (auto self = weak.lock()) (self.get()->*handler)();
      };
      // Already on the main queue it runs at once; otherwise it is posted there, so a handler
      // never runs on another thread.
      if (main.isCurrent()) {
        run();
      } else {
        main.async(run);
      }
    };
  };
  rotationObserver_ = env_.notifications.addObserver(
      DeviceOrientationProvider::kDidChange, &env_.deviceOrientation, onMain(&TLKGLView::handleRotation));
  uiRotationObserver_ =
      env_.notifications.addObserver(ApplicationState::kDidChangeInterfaceOrientation, &env_.application,
                                     onMain(&TLKGLView::handleUIRotation));
}

TLKGLView::~TLKGLView() {
  TLK_LOG(env_.logger, TLKLogLevelInfo, "dealloc: TLKGLView of uid:%lld", uid_);
  env_.notifications.removeObserver(rotationObserver_);
  env_.notifications.removeObserver(uiRotationObserver_);
  if (auto registry = env_.registry.lock()) {
    if (uid_ != 0) registry->unRegisterGLView(this, uid_);
    if (lastUid_ != 0) registry->unRegisterGLViewForTempUid(this, lastUid_);
  }
  // Made current first so that the GL deletions below act on this view's context; it is cleared
  // afterwards only if this call made it current.
  const bool current = context() && context()->makeCurrent();
  releasePictureTextures();
  backgroundTexture_.reset();
  imageBuffer_.reset();
  backgroundImageBuffer_.reset();
  tearDownFBO();
  normalProgram_.reset();
  displayProgram_.reset();
  greenCurtainProgram_.reset();
  // It pointed into one of the programs just freed.
  currentProgram_ = nullptr;
  textureCache_.reset();
  deleteDrawable();
  if (current) gl::GLContext::clearCurrent();
}

void TLKGLView::setUid(int64_t uid) {
  if (!env_.runtime.mainQueue().isCurrent()) {
    TLK_LOG(env_.logger, TLKLogLevelWarning, "setUid should on main thread");
  }
  imageBuffer_.reset();
  releasePictureTextures();
  if (useContext()) flushCaches();
  const auto registry = env_.registry.lock();
  if (uid == 0) {
    if (registry && uid_ != 0) registry->unRegisterGLView(this, uid_);
    if (registry && lastUid_ != 0) registry->unRegisterGLViewForTempUid(this, lastUid_);
    uid_ = lastUid_ = 0;
  } else if (uid != uid_) {
    // Only the first switch keeps the old uid as temporary. Example: 5 → 7 makes `lastUid_` 5. A
    // further 7 → 9, while `lastUid_` is still 5, just unregisters 7.
    if (uid_ != 0 && lastUid_ == 0) {
      // The old member stays on show until the new one's first picture.
      lastUid_ = uid_;
      if (registry) {
        registry->registerGLViewForTempUid(shared_from_this(), lastUid_);
        registry->unRegisterGLView(this, uid_);
      }
    } else if (uid_ != 0 && registry) {
      registry->unRegisterGLView(this, uid_);
    }
    uid_ = uid;
    if (registry) registry->registerGLView(shared_from_this(), uid_);
  }
  // Recomputed on every call, including uid 0. A uid whose decimal form starts with this prefix
  // counts as screen sharing and starts in landscape orientation 3.
  isToupin_ = std::to_string(uid_).starts_with("809");
  if (isToupin_) lastOrientation_ = 3;
}

void TLKGLView::setVideoContentFitRatio(int ratio) {
  if (ratio < 0 || ratio > 100) {
    TLK_LOG(env_.logger, TLKLogLevelWarning, "glview: incorrect video contentFitRatio:%d", ratio);
    // Out-of-range ratios become 0 rather than being clamped; for example, 150 gives 0.
    ratio = 0;
  }
  videoContentFitRatio_ = ratio;
}

void TLKGLView::setEnableDebugInfo(bool enable) {
  debugInfo_.setEnabled(enable, window().has_value());
}

void TLKGLView::didMoveToWindow() {
  debugInfo_.windowChanged(window().has_value());
}

void TLKGLView::handleRotation() {
  const int orientation = env_.deviceOrientation.orientation();
  // Only a change to an orientation within the portrait-to-landscape-right range schedules
  // redraws.
  if (orientation == lastOrientation_ || orientation < DeviceOrientationPortrait ||
      orientation > DeviceOrientationLandscapeRight) {
    return;
  }
  // A still picture is turned too, unless a newer picture has been drawn meanwhile.
  const int16_t timestamp = frameContext_.timestamp();
  std::weak_ptr<TLKGLView> weak = weak_from_this();
  for (double delay : {0.4, 0.6, 0.8}) {
    // The weak capture lets a view destroyed before the delay skip the redraw.
    env_.runtime.mainQueue().after(delay, [weak, timestamp] {
      auto self = weak.lock();
      if (self && self->frameContext_.timestamp() == timestamp) self->display();
    });
  }
}

void TLKGLView::handleUIRotation() {
  // Only stores the value and logs; no redraw is scheduled here.
  interfaceOrientation_ = env_.application.interfaceOrientation();
  TLK_LOG(env_.logger, TLKLogLevelInfo, "interface orientation changed for glview:%@", description());
}

std::string TLKGLView::description() const {
  return format("<TLKGLView: %p; frame = %@; uid = %lld>", static_cast<const void*>(this), frame(), uid_);
}

}  // namespace tlk
