/*
 * Runs a device check. It captures microphone audio through an audio graph, measures its level and
 * can record it to a file, plays a file back, and shows the camera in a preview view. init builds
 * the object as a shared_ptr before setUp runs, because setUp hands weak_from_this to the video
 * capture. Audio callbacks, control calls and main-queue work meet on mutex_, which guards the
 * delegate, preview, graph, GL view, reader, writer and paths. Getters copy the pointer out under
 * the lock, and callers use it unlocked. Errors go both to the log and to the delegate through
 * report.
 */
#include "DeviceDetect/TLKDeviceDetect.h"

#include <cstdlib>
#include <cstring>
#include <optional>

#include "DeviceDetect/TLKAudioReader.h"
#include "DeviceDetect/TLKAudioWriter.h"
#include "Platform/Audio/AudioSession.h"
#include "Platform/Camera/CaptureSession.h"
#include "Platform/System/DeviceOrientation.h"
#include "Platform/UI/View.h"
#include "Runtime/Runtime.h"
#include "Transport/TLKLog.h"
#include "Transport/TLKSdwan.h"
#include "Video/OpenGL/TLKGLView.h"
#include "Video/TLKVideoCapture.h"

namespace tlk {

// weak_from_this is empty until a shared_ptr owns the object, so setUp cannot run inside the
// constructor.
std::shared_ptr<TLKDeviceDetect> TLKDeviceDetect::init(TLKDeviceDetectEnvironment environment) {
  std::shared_ptr<TLKDeviceDetect> detect(new TLKDeviceDetect(std::move(environment)));
  detect->setUp();
  return detect;
}

TLKDeviceDetect::TLKDeviceDetect(TLKDeviceDetectEnvironment environment) : env_(std::move(environment)) {}

void TLKDeviceDetect::setUp() {
  checkDeviceInfo();
  setupAudioSession();
  {
    std::lock_guard lock(mutex_);
    // The graph is stored under the lock because audioCapture() reads it under the same lock.
    audioCapture_ = makeGraph();
  }
  videoCapture_ = TLKVideoCapture::create(env_.service, env_.cameras);
  videoCapture_->setDelegate(weak_from_this());
  videoCapture_->CaptureSessionCreate();
  env_.deviceOrientation.beginGeneratingDeviceOrientationNotifications();
  handleRotation();
  observeNotifications();
}

TLKDeviceDetect::~TLKDeviceDetect() {
  for (auto token : observations_) env_.notifications.removeObserver(token);
  env_.deviceOrientation.endGeneratingDeviceOrientationNotifications();
  env_.audioSession.overrideOutputAudioPort(AudioSession::PortOverride::None);
  if (audioCapture_) audioCapture_->AUGraphDestroy();
  videoCapture_->CaptureSessionDestroy();
  if (glView_) glView_->setWindow(std::nullopt);
}

TLKLogger& TLKDeviceDetect::logger() const {
  return env_.service.logger();
}

void TLKDeviceDetect::setDelegate(std::weak_ptr<TLKDeviceDetectDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

std::shared_ptr<TLKDeviceDetectDelegate> TLKDeviceDetect::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_.lock();
}

void TLKDeviceDetect::report(TLKDeviceDetectError error, const std::string& description) const {
  TLK_LOG(logger(), TLKLogLevelError, "detect: %@", description);
  if (auto target = delegate()) target->deviceDetectError(error, description);
}

// The speaker routing is reapplied from the stored speakerOn_. The camera starts only when
// cameraOn_ is set.
void TLKDeviceDetect::startDetect() {
  if (auto graph = audioCapture()) graph->AUGraphStart();
  setSpeakerOn(speakerOn_);
  if (cameraOn_) startCamera();
}

// Playback stops first, then the recording file is closed so it is complete, then the graph stops.
// Output routing is reset, and the camera stops only if it was on.
void TLKDeviceDetect::stopDetect() {
  if (audioReader()) stopPlayVoice();
  if (auto writer = audioWriter()) writer->closeFile();
  if (auto graph = audioCapture()) graph->AUGraphStop();
  env_.audioSession.overrideOutputAudioPort(AudioSession::PortOverride::None);
  if (videoCapture_ && cameraOn_) videoCapture_->CaptureSessionStop();
}

// The GL view is created on the first non-null preview and kept from then on. The lock is released
// while it is built. A null preview detaches the view but keeps it.
void TLKDeviceDetect::setPreview(std::shared_ptr<ui::View> preview) {
  std::shared_ptr<TLKGLView> view;
  {
    std::lock_guard lock(mutex_);
    preview_ = preview;
    view = glView_;
  }
  if (!view && preview) {
    view = TLKGLView::initWithFrame(preview->bounds(), {.runtime = env_.service.runtime(),
                                                        .logger = logger(),
                                                        .notifications = env_.notifications,
                                                        .application = env_.application,
                                                        .deviceOrientation = env_.deviceOrientation,
                                                        .registry = {}});
    view->setVideoContentMode(2);
    view->setEnableDebugInfo(false);
    view->setMirrorFrontCamera(false);
    std::lock_guard lock(mutex_);
    glView_ = view;
  }
  if (!view) return;
  // Out of the old place, into the new one at its origin and size.
  view->setWindow(std::nullopt);
  if (!preview) return;
  view->setFrame(preview->bounds());
  view->setWindow("device detect preview");
}

std::shared_ptr<ui::View> TLKDeviceDetect::preview() const {
  std::lock_guard lock(mutex_);
  return preview_.lock();
}

// This does nothing when the value is unchanged. Turning the camera off also clears the preview on
// the main queue.
void TLKDeviceDetect::setCameraOn(bool cameraOn) {
  if (cameraOn == cameraOn_) return;
  cameraOn_ = cameraOn;
  if (!cameraOn) {
    videoCapture_->CaptureSessionStop();
    clearPreviewOnMain();
  } else {
    startCamera();
  }
}

void TLKDeviceDetect::setPosition(int64_t position) {
  position_ = position;
  // Only 1 and 2 are passed to the capture; any other value is just stored.
  if (position == 1 || position == 2) videoCapture_->setPosition(position);
}

int64_t TLKDeviceDetect::position() const {
  const int64_t current = videoCapture_->position();
  // The capture's own position wins when it is 1 or 2; otherwise the stored value is returned.
  return current == 1 || current == 2 ? current : position_;
}

void TLKDeviceDetect::setIsMirror(bool isMirror) {
  isMirror_ = isMirror;
  videoCapture_->setMirror(isMirror);
}

std::string TLKDeviceDetect::recordFilePath() const {
  std::lock_guard lock(mutex_);
  return recordFilePath_;
}

std::string TLKDeviceDetect::playVoicePath() const {
  std::lock_guard lock(mutex_);
  return playVoicePath_;
}

std::shared_ptr<TLKAudioGraph> TLKDeviceDetect::audioCapture() const {
  std::lock_guard lock(mutex_);
  return audioCapture_;
}

std::shared_ptr<TLKGLView> TLKDeviceDetect::glView() const {
  std::lock_guard lock(mutex_);
  return glView_;
}

std::shared_ptr<TLKAudioWriter> TLKDeviceDetect::audioWriter() const {
  std::lock_guard lock(mutex_);
  return audioWriter_;
}

std::shared_ptr<TLKAudioReader> TLKDeviceDetect::audioReader() const {
  std::lock_guard lock(mutex_);
  return audioReader_;
}

void TLKDeviceDetect::onNewAudioRecordingData(AudioBuffer& buffer) {
  const auto writer = audioWriter();
  const uint32_t bytes = buffer.dataByteSize;
  // While muted, the buffer is zeroed in place only when a writer exists, so the file records
  // silence. The volume is forced to 0 either way.
  if (mute_) {
    if (writer) {
      std::memset(buffer.data, 0, bytes);
      writer->writeAudioData(buffer.data, bytes);
    }
    audioVolume_ = 0;
  } else {
    if (writer) writer->writeAudioData(buffer.data, bytes);
    // The mean magnitude of every 20th sample, smoothed over about 21 blocks.
    const auto* samples = static_cast<const int16_t*>(buffer.data);
    // The samples are read as 16-bit. For example, a 3200-byte block holds 1600 samples: indices
    // 0, 20, ..., 1580 give 80 samples, and count is 3200 / 40 = 80. With a volume of 1000 and a
    // level of 2100, the new volume is (20000 + 2100) / 21 = 1052.
    const uint32_t count = bytes / 40;
    uint64_t sum = 0;
    for (uint32_t i = 0; i < bytes / 2; i += 20) sum += uint64_t(std::abs(int32_t(samples[i])));
    const auto level = count == 0 ? 0u : uint32_t(sum / count);
    audioVolume_ = int32_t((int64_t(audioVolume_) * 20 + level) / 21);
  }
  // The delegate hears the volume on every block, muted ones included.
  if (auto target = delegate()) target->voiceVolume(float(audioVolume_));
}

void TLKDeviceDetect::onRequestAudioPlaybackData(AudioBuffer& buffer) {
  if (auto reader = audioReader()) {
    reader->readData(buffer.data, buffer.dataByteSize);
  } else {
    // Without a reader, playback gets silence.
    std::memset(buffer.data, 0, buffer.dataByteSize);
  }
}

void TLKDeviceDetect::onNewVideoCaptureData(const camera::CaptureSample& sample,
                                            const std::shared_ptr<TLKVideoFrameContext>& context) {
  // Frames are dropped while there is no preview, context or GL view. With the camera off, the
  // preview is cleared instead.
  if (!preview() || !context) return;
  const auto view = glView();
  if (!view) return;
  if (!cameraOn_) {
    clearPreviewOnMain();
    return;
  }
  context->setForLocalPreview(true);
  context->setFlag(flagDeviceOrientation_);
  // The picture is held until the main queue draws it.
  env_.service.runtime().mainQueue().async([view, picture = sample.imageBuffer, shown = *context] {
    view->setFrameContext(shown);
    view->renderImageBuffer(picture);
  });
}

void TLKDeviceDetect::clearPreviewOnMain() {
  if (!preview()) return;
  if (auto view = glView()) {
    env_.service.runtime().mainQueue().async([view] { view->clearScreen(); });
  }
}

void TLKDeviceDetect::startCamera() {
  videoCapture_->CaptureSessionStart();
  // Configuration runs on the service's serial queue: this check runs after the start.
  env_.service.dispatch().runOnSerialQueue([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->checkCameraOpened();
  });
}

// The capture only logs a camera it could not open; the application hears of it here.
void TLKDeviceDetect::checkCameraOpened() {
  const auto session = videoCapture_->captureSession();
  // A session with an input means the camera opened, so nothing is reported.
  if (session && session->input()) return;
  const auto cameras = env_.cameras ? env_.cameras() : std::vector<std::shared_ptr<camera::CaptureDevice>>{};
  std::string reason = "no camera found";
  // Only the first camera is examined. If it can be opened, the failure was in adding it to the
  // session; otherwise the device's own error text is reported.
  if (!cameras.empty() && cameras.front()) {
    const auto& camera = cameras.front();
    std::string error;
    reason = camera->canOpen(&error) ? "camera " + camera->uniqueID() + " could not be added"
                                     : "camera " + camera->uniqueID() + " cannot be opened: " + error;
  }
  report(TLKDeviceDetectError::Camera, reason + "; the check goes on without video");
}

}  // namespace tlk
