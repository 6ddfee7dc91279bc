#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "External/TLKQuadrilateral.h"
#include "Platform/UI/Geometry.h"
#include "Transport/TLKTransportSession.h"
#include "Video/OpenGL/TLKGLViewRegistry.h"
#include "Video/TLKVideoCaptureDelegate.h"
#include "Video/TLKVideoTransforms.h"

namespace tlk {

class ApplicationState;
class CallObserver;
class DeviceOrientationProvider;
class NotificationCenter;
class PXSystemErrorHandler;
class Queue;
class TLKCallQualityMgr;
class TLKDataEngine;
class TLKSdwan;
class TLKVideoAudioSync;
class TLKVideoCapture;
class TLKVideoEngineDelegate;
class TLKVideoReceiver;
class TLKVideoSender;
class TLKVideoSessionIn;
class TLKVideoSessionInDelegate;
class TLKVideoSessionOut;
namespace codec {
class PixelBuffer;
class VideoCodecFactory;
}  // namespace codec
namespace ui {
class Image;
}

// The video subsystem's entry: the camera and the two send streams, one receive session per remote
// member, the views that show each member, the application's video settings and every member's
// mirror and perspective state. The call manager starts it with a call's video and stops it after.
// Pictures are drawn into views on the main queue only; the tables are guarded by one lock and read
// as copies, so callbacks from the transport, the camera and the decoders may come from any thread.
class TLKVideoEngine final : public TLKTransportSessionVideoDelegate,
                             public TLKGLViewRegistry,
                             public std::enable_shared_from_this<TLKVideoEngine> {
 public:
  struct Environment {
    TLKSdwan& service;
    TLKCallQualityMgr& quality;
    NotificationCenter& notifications;
    ApplicationState& application;
    DeviceOrientationProvider& deviceOrientation;
    CallObserver& callObserver;
    // Carries the transform commands.
    std::shared_ptr<TLKDataEngine> dataEngine;
    // The cameras the capture may use; none: no camera.
    TLKCameraList cameras = {};
    // UUID of this framework's own system call; empty when there is none.
    std::function<std::string()> currentCallUUID = {};
    // The screen views are placed on, in points.
    ui::Rect mainScreen = {{0, 0}, {1920, 1080}};
    // For the engine's closing log line.
    std::string applicationVersion = {};
    // Null: the process's handler and the standard codecs.
    PXSystemErrorHandler* errorHandler = nullptr;
    codec::VideoCodecFactory* codecFactory = nullptr;
  };

  // Camera notifications the platform posts (user info "reason"), observed while previewing.
  static constexpr const char* kCaptureSessionRuntimeError = "CaptureSessionRuntimeErrorNotification";
  static constexpr const char* kCaptureSessionWasInterrupted = "CaptureSessionWasInterruptedNotification";
  static constexpr const char* kCaptureSessionInterruptionEnded =
      "CaptureSessionInterruptionEndedNotification";

  // Local and remote pictures that may wait for the main queue at once.
  static constexpr int32_t kMaxRetainedCaptured = 3;
  static constexpr int32_t kMaxRetainedReceived = 9;

  static std::shared_ptr<TLKVideoEngine> make(Environment environment);
  // The engine of the process's default client (TLKit::sharedSDK, which defines this).
  static std::shared_ptr<TLKVideoEngine> sharedInstance();
  ~TLKVideoEngine() override;
  TLKVideoEngine(const TLKVideoEngine&) = delete;
  TLKVideoEngine& operator=(const TLKVideoEngine&) = delete;

  // Lifecycle (TLKVideoEngine.cpp).
  void Start();
  void StartPreview();
  void Stop();
  void setTransportSession(std::shared_ptr<TLKTransportSession> session);
  void setActiveParticipants(const std::vector<int64_t>& uids);
  // Call mode: 1 one-to-one, 2 multiparty.
  void setMode(uint16_t mode);
  uint16_t mode() const { return mode_; }
  void setDelegate(std::weak_ptr<TLKVideoEngineDelegate> delegate);
  // What the video paths ask of the audio engine; made after this engine, so set afterwards.
  void setAudioSync(std::shared_ptr<TLKVideoAudioSync> audio);
  bool isRunning() const { return isRunning_; }
  bool isPreviewing() const { return isPreviewing_; }
  // No permission prompt here: the camera may be used when there is one.
  bool isCameraAuthorized() const;

  // Settings (TLKVideoEngineSettings.cpp). 1 back, 2 front.
  void setCameraPosition(int64_t position);
  int64_t getCameraPosition() const;
  // Bits per second for the main encoder.
  void setVideoAverageBitrate(uint32_t bitsPerSecond);
  uint32_t getVideoAverageBitrate() const;
  // Cap on the main target in kbit/s, at least 100.
  void setVideoMaxBitrate(uint32_t kbps);
  uint32_t getVideoMaxBitrate() const { return videoMaxBitrate_; }
  // Camera frames per second, clamped to 1..60.
  void setVideoFramerate(int32_t framesPerSecond);
  int32_t getVideoFramerate() const;
  // A preset code; low-end devices get 480p whatever is asked.
  void setVideoPreset(int64_t preset);
  int64_t getVideoPreset() const;
  void setCameraOn(bool on);
  bool isCameraOn() const { return isCameraOn_; }
  void setVideoCodecH264Preferred(bool preferred);
  bool isH264Preferred() const { return isH264Preferred_; }
  void setGreenCurtain(bool on) { isGreenCurtainOn_ = on; }
  bool isGreenCurtainOn() const { return isGreenCurtainOn_; }
  // Null clears it.
  void setGreenCurtainBackground(const std::shared_ptr<const ui::Image>& image);
  std::shared_ptr<codec::PixelBuffer> greenCurtainBackground() const;
  // Accepted and ignored: the camera has one mode.
  void setVideoPreferredMode(int32_t /*mode*/) {}
  int64_t currentDeviceOrientation() const override { return deviceOrientation_; }
  uint16_t flagDeviceOrientation() const { return flagDeviceOrientation_; }
  // A BGRA picture of the image at its pixel size; null (and a log line) when it cannot be made.
  std::shared_ptr<codec::PixelBuffer> CVPixelBufferRefFromUiImage(const ui::Image& image) const;

  // Views (TLKVideoEngineViews.cpp), held weakly.
  void registerGLView(const std::shared_ptr<TLKGLView>& view, int64_t uid) override;
  void unRegisterGLView(const TLKGLView* view, int64_t uid) override;
  void registerGLViewForTempUid(const std::shared_ptr<TLKGLView>& view, int64_t uid) override;
  void unRegisterGLViewForTempUid(const TLKGLView* view, int64_t uid) override;
  // The largest visible view bound to the member.
  std::shared_ptr<TLKGLView> getGLViewOfUid(int64_t uid) const;
  std::vector<std::shared_ptr<TLKGLView>> viewsOfUid(int64_t uid) const;
  std::vector<std::shared_ptr<TLKGLView>> tempViewsOfUid(int64_t uid) const;

  // Frame paths (TLKVideoEngineFrames.cpp). Capture queue.
  void onNewVideoCaptureData(const camera::CaptureSample& sample,
                             const std::shared_ptr<TLKVideoFrameContext>& context);
  // A decoding thread.
  void receiveVideoFrame(const std::shared_ptr<codec::PixelBuffer>& picture,
                         const std::shared_ptr<TLKVideoFrameContext>& context, int64_t from);
  int32_t numOfRetainCapturedSampleBuffer() const { return numOfRetainCapturedSampleBuffer_; }
  int32_t numOfRetainReceivedSampleBuffer() const { return numOfRetainReceivedSampleBuffer_; }

  // The transport's video questions, from any thread.
  void didReceiveVideoData(TLKTransportSession& session, std::span<const uint8_t> data,
                           std::span<const uint8_t> context, int16_t seqId, int64_t from) override;
  void askForIFrameFrom(TLKTransportSession& session, int64_t uid, bool isThumb) override;
  std::optional<ViewPosition> requestUIInfoViewPos(TLKTransportSession& session, int64_t uid) override;
  bool needTempVideoRequestOf(TLKTransportSession& session, int64_t uid) override;
  void stopAcceptVideoForLowBandwidth(TLKTransportSession& session, bool flag) override;

  // Application and device events (TLKVideoEngineEvents.cpp).
  void handleEnterBackground();
  void handleEnterForeground();
  void handleResignActive();
  void handleBecameActive();
  void handleRotation();
  void handleCaptureRuntimeError(const std::string& error);
  void handleCaptureInterrupted(const std::string& reason);
  void handleCaptureInterruptionEnded(const std::string& reason);
  bool isAppStateBackground() const { return isAppStateBackground_; }

  // Mirror and perspective state of every member.
  TLKVideoTransforms& transforms() { return transforms_; }

  // Perspective correction of a member's filmed document (TLKVideoEnginePerspective.cpp), with
  // corners in view coordinates of the member's largest view (0..1 from the top-left of what is
  // shown). The base quadrilateral encloses the document; the perspective one is where it is shown.

  // The member's base quadrilateral, the default one when none is stored. With `autoDetection` the
  // document is looked for in the member's current picture first and, when found, replaces it;
  // answers whether it was found.
  bool getBaseRect(TLKQuadrilateral& corners, int64_t uid, bool autoDetection);
  void setBaseRect(const TLKQuadrilateral& corners, int64_t uid);
  // The perspective quadrilateral, else the base one; `corners` is left alone when there is neither.
  void getPerspectiveRect(TLKQuadrilateral& corners, int64_t uid) const;
  // Shows the base quadrilateral at `corners` in every member's views.
  void setPerspectiveRect(const TLKQuadrilateral& corners, int64_t uid);
  // Shows the base quadrilateral as an upright rectangle of the document's estimated shape,
  // centred and as large as fits inside a 5 % margin.
  void autoPerspectiveTransform(int64_t uid);

  // A transform command from another member, received on the data channel.
  void onReceivedVideoTransformCommand(std::span<const uint8_t> data, int64_t from);

  // The parts, while they exist.
  std::shared_ptr<TLKVideoCapture> videoCapture() const;
  std::shared_ptr<TLKVideoSessionOut> videoSessionOut() const;
  std::shared_ptr<TLKVideoSessionOut> thumbVideoSessionOut() const;
  std::shared_ptr<TLKVideoSessionIn> videoSessionIn(int64_t uid) const;
  std::vector<std::shared_ptr<TLKVideoSessionIn>> videoSessionIns() const;

 private:
  // Forwards to the audio engine once it is known.
  class AudioRelay;
  // A weakly held view, known by address also while it is being destroyed.
  struct ViewRef {
    const TLKGLView* key;
    std::weak_ptr<TLKGLView> view;
  };
  using ViewTable = std::map<int64_t, std::vector<ViewRef>>;

  explicit TLKVideoEngine(Environment environment);
  Queue& mainQueue() const;
  TLKLogger& logger() const;
  std::shared_ptr<TLKTransportSession> transportSession() const;
  std::shared_ptr<TLKVideoSender> sender() const;
  std::shared_ptr<TLKVideoEngineDelegate> delegate() const;
  int64_t vuid() const;
  void setOrientationFrom(int value);
  void applyCaptureSettings();
  void releaseCapture();

  // Views (TLKVideoEngineViews.cpp).
  static void addView(ViewTable& table, const std::shared_ptr<TLKGLView>& view, int64_t uid);
  static void removeView(ViewTable& table, const TLKGLView* view, int64_t uid);
  static std::vector<std::shared_ptr<TLKGLView>> liveViews(const ViewTable& table, int64_t uid);
  std::optional<ViewPosition> largestVisibleFrame(const std::vector<std::shared_ptr<TLKGLView>>& views) const;

  // Frames (TLKVideoEngineFrames.cpp), main queue.
  void showCapturedPicture(const std::shared_ptr<codec::PixelBuffer>& picture,
                           const std::shared_ptr<TLKVideoFrameContext>& context);
  void showReceivedPicture(const std::shared_ptr<codec::PixelBuffer>& picture,
                           const std::shared_ptr<TLKVideoFrameContext>& context, int64_t from);

  // Computes the matrix in the member's largest view, stores it and sends it to every member.
  void applyPerspective(const TLKQuadrilateral& base, const TLKQuadrilateral& target, int64_t uid);

  // Events (TLKVideoEngineEvents.cpp).
  void observe();
  void removeObservations();

  Environment env_;
  TLKVideoTransforms transforms_;
  std::shared_ptr<AudioRelay> audio_;
  // The receive step: sessions per member, made on their first frame.
  std::shared_ptr<TLKVideoReceiver> receiver_;
  // Hands decoded pictures and captured pictures to this engine without owning it.
  std::shared_ptr<TLKVideoSessionInDelegate> receivedPictures_;
  std::shared_ptr<TLKVideoCaptureDelegate> capturedPictures_;

  std::atomic<int64_t> cameraPosition_{2};
  std::atomic<uint32_t> videoAverageBitrate_{500'000};
  std::atomic<uint32_t> videoMaxBitrate_{8'000'000};
  std::atomic<int32_t> videoFramerate_;
  std::atomic<int64_t> videoPreset_{6};
  std::atomic<bool> isCameraOn_{true};
  std::atomic<bool> isH264Preferred_{false};
  std::atomic<bool> isGreenCurtainOn_{false};
  std::atomic<uint16_t> flagDeviceOrientation_{0};
  std::atomic<int64_t> deviceOrientation_{1};
  std::atomic<int32_t> numOfRetainCapturedSampleBuffer_{0};
  std::atomic<int32_t> numOfRetainReceivedSampleBuffer_{0};
  std::atomic<bool> isAppStateBackground_{false};
  std::atomic<bool> isRunning_{false};
  std::atomic<bool> isPreviewing_{false};
  std::atomic<bool> systemCallInterrupted_{false};
  std::atomic<uint16_t> mode_{1};

  // The engine's lock: view tables, parts, session, delegate.
  mutable std::mutex lock_;
  ViewTable tableUidsOfView_;
  ViewTable tempUidsOfView_;
  std::shared_ptr<TLKVideoCapture> videoCapture_;
  std::shared_ptr<TLKVideoSender> sender_;
  std::shared_ptr<TLKTransportSession> transportSession_;
  std::shared_ptr<codec::PixelBuffer> greenCurtainBackground_;
  std::weak_ptr<TLKVideoEngineDelegate> delegate_;
  std::vector<uint64_t> observers_;
};

}  // namespace tlk
