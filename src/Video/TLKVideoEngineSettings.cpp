// The video engine's settings: stored here, applied to the camera and the send streams when they
// exist, and read back from them.
#include <cstring>

#include "Platform/Codec/PixelBuffer.h"
#include "Platform/UI/Image.h"
#include "Transport/TLKLog.h"
#include "Transport/TLKSdwan.h"
#include "Video/TLKVideoCapture.h"
#include "Video/TLKVideoEngine.h"
#include "Video/TLKVideoSender.h"

namespace tlk {

// Any value is stored, but only 1 or 2 reaches the capture. Because getCameraPosition prefers the
// capture's answer, another value is read back only while no capture exists.
void TLKVideoEngine::setCameraPosition(int64_t position) {
  cameraPosition_ = position;
  auto capture = videoCapture();
  if (capture && (position == 1 || position == 2)) capture->setPosition(position);
}

// Reads back the live capture when there is one, so it can differ from the last value that was
// set.
int64_t TLKVideoEngine::getCameraPosition() const {
  if (auto capture = videoCapture()) return capture->position();
  return cameraPosition_;
}

// Only the main out session gets this. The thumb session does not, and the getter reads the same
// main session back.
void TLKVideoEngine::setVideoAverageBitrate(uint32_t bitsPerSecond) {
  videoAverageBitrate_ = bitsPerSecond;
  if (auto s = sender()) s->videoSessionOut().setAverageBitrate(bitsPerSecond);
}

uint32_t TLKVideoEngine::getVideoAverageBitrate() const {
  if (auto s = sender()) return s->videoSessionOut().getAverageBitrate();
  return videoAverageBitrate_;
}

// Values below 100 kbps are raised rather than rejected. For example, 50 is logged and then stored
// and sent as 100.
void TLKVideoEngine::setVideoMaxBitrate(uint32_t kbps) {
  if (kbps < 100) {
    TLK_LOG(logger(), TLKLogLevelWarning, "error set video max bitrate %d < 100", kbps);
    kbps = 100;
  }
  videoMaxBitrate_ = kbps;
  if (auto s = sender()) s->setVideoMaxBitrate(kbps);
}

// The rate is clamped to 1 to 60, so 0 becomes 1 and 90 becomes 60. The capture and the main out
// session both receive it, but the getter reads only the capture.
void TLKVideoEngine::setVideoFramerate(int32_t framesPerSecond) {
  if (framesPerSecond < 1) {
    TLK_LOG(logger(), TLKLogLevelWarning, "error set video framerate %d < 1", framesPerSecond);
    framesPerSecond = 1;
  } else if (framesPerSecond > 60) {
    TLK_LOG(logger(), TLKLogLevelWarning, "error set video framerate %d > 60", framesPerSecond);
    framesPerSecond = 60;
  }
  videoFramerate_ = framesPerSecond;
  if (auto capture = videoCapture()) capture->setFrameRate(framesPerSecond);
  if (auto s = sender()) s->videoSessionOut().setFramerate(uint32_t(framesPerSecond));
}

int32_t TLKVideoEngine::getVideoFramerate() const {
  if (auto capture = videoCapture()) return capture->frameRate();
  return videoFramerate_;
}

// On a low-end device the requested preset is ignored and code 4 is used. The capture gets the
// preset that presetForCode translates, and both out sessions get the raw code.
void TLKVideoEngine::setVideoPreset(int64_t preset) {
  if (env_.service.devicePolicy().isLowEndDevice) {
    TLK_LOG(logger(), TLKLogLevelWarning, "low end device, only support preset 480p");
    preset = 4;
  }
  videoPreset_ = preset;
  if (auto capture = videoCapture()) capture->setPreset(TLKVideoCapture::presetForCode(preset));
  if (auto s = sender()) {
    s->videoSessionOut().setVideoPreset(preset);
    s->thumbVideoSessionOut().setVideoPreset(preset);
  }
}

int64_t TLKVideoEngine::getVideoPreset() const {
  if (auto capture = videoCapture()) return TLKVideoCapture::codeForPreset(capture->preset());
  return videoPreset_;
}

// Repeating the current state does nothing. Otherwise the flag changes and the transport is told
// even when no capture exists to start or stop.
void TLKVideoEngine::setCameraOn(bool on) {
  if (on == isCameraOn_) return;
  if (auto capture = videoCapture()) {
    if (on) {
      capture->CaptureSessionStart();
    } else {
      capture->CaptureSessionStop();
    }
  }
  isCameraOn_ = on;
  if (auto session = transportSession()) session->setAppCameraOn(on);
}

// The preference is stored and passed to both the main and the thumb out session.
void TLKVideoEngine::setVideoCodecH264Preferred(bool preferred) {
  isH264Preferred_ = preferred;
  if (auto s = sender()) {
    s->videoSessionOut().setH264Preferred(preferred);
    s->thumbVideoSessionOut().setH264Preferred(preferred);
  }
}

// The image is converted before the lock is taken, so lock_ is not held during the pixel copy. A
// null image, or a conversion that fails, leaves the background null.
void TLKVideoEngine::setGreenCurtainBackground(const std::shared_ptr<const ui::Image>& image) {
  std::shared_ptr<codec::PixelBuffer> picture = image ? CVPixelBufferRefFromUiImage(*image) : nullptr;
  std::lock_guard lock(lock_);
  greenCurtainBackground_ = std::move(picture);
}

std::shared_ptr<codec::PixelBuffer> TLKVideoEngine::greenCurtainBackground() const {
  std::lock_guard lock(lock_);
  return greenCurtainBackground_;
}

// Returns null if the buffer cannot be created or either base address is missing.
std::shared_ptr<codec::PixelBuffer> TLKVideoEngine::CVPixelBufferRefFromUiImage(
    const ui::Image& image) const {
  auto picture =
      codec::PixelBuffer::create(image.pixelWidth(), image.pixelHeight(), codec::PixelFormat::BGRA);
  if (!picture) {
    TLK_LOG(logger(), TLKLogLevelError, "error CVPixelBufferCreate while convert UIImage");
    return nullptr;
  }
  uint8_t* base = picture->baseAddressOfPlane(0);
  const uint8_t* source = image.bytes();
  if (!base || !source) {
    TLK_LOG(logger(), TLKLogLevelError, "error CVPixelBufferGetBaseAddress while convert UIImage");
    return nullptr;
  }
  // The image's pixels are premultiplied ARGB in native (little-endian) order: B, G, R, A in memory,
  // which is the picture's layout already.
  const size_t rowBytes = size_t(image.pixelWidth()) * 4;
  // Rows are copied one at a time because the destination stride may differ from the image's
  // bytesPerRow. For example, a width of 100 copies 400 bytes per row and leaves any row padding
  // untouched.
  for (int y = 0; y < image.pixelHeight(); ++y) {
    std::memcpy(base + size_t(y) * picture->bytesPerRowOfPlane(0),
                source + size_t(y) * size_t(image.bytesPerRow()), rowBytes);
  }
  return picture;
}

}  // namespace tlk
