#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

#include "Video/TLKVideoTransforms.h"

namespace tlk {

class TLKDataEngine;
class TLKSdwan;

// The video subsystem's entry: the application's video settings and every member's mirror and
// perspective state. The settings are stored until a call's video creates the camera and the send
// sessions that apply them.
class TLKVideoEngine {
 public:
  struct Environment {
    TLKSdwan& service;
    // Carries the transform commands.
    std::shared_ptr<TLKDataEngine> dataEngine;
  };

  static std::shared_ptr<TLKVideoEngine> make(Environment environment);
  TLKVideoEngine(const TLKVideoEngine&) = delete;
  TLKVideoEngine& operator=(const TLKVideoEngine&) = delete;

  // 1 back, 2 front.
  void setCameraPosition(int64_t position) { cameraPosition_ = position; }
  int64_t getCameraPosition() const { return cameraPosition_; }
  // Bits per second for the main encoder when capture is set up.
  void setVideoAverageBitrate(uint32_t bitsPerSecond) { videoAverageBitrate_ = bitsPerSecond; }
  uint32_t getVideoAverageBitrate() const { return videoAverageBitrate_; }
  // Cap on the main target in kbit/s, at least 100.
  void setVideoMaxBitrate(uint32_t kbps);
  uint32_t getVideoMaxBitrate() const { return videoMaxBitrate_; }
  // Camera frames per second, clamped to 1..60.
  void setVideoFramerate(int32_t framesPerSecond);
  int32_t getVideoFramerate() const { return videoFramerate_; }
  // A preset code; low-end devices get 480p whatever is asked.
  void setVideoPreset(int64_t preset);
  int64_t videoPreset() const { return videoPreset_; }
  void setCameraOn(bool on) { isCameraOn_ = on; }
  bool isCameraOn() const { return isCameraOn_; }
  void setVideoCodecH264Preferred(bool preferred) { isH264Preferred_ = preferred; }
  bool isH264Preferred() const { return isH264Preferred_; }
  void setGreenCurtain(bool on) { isGreenCurtainOn_ = on; }
  bool isGreenCurtainOn() const { return isGreenCurtainOn_; }
  // Accepted and ignored: the camera has one mode.
  void setVideoPreferredMode(int32_t /*mode*/) {}
  // Call mode: 1 one-to-one, 2 multiparty.
  void setMode(uint16_t mode) { mode_ = mode; }
  uint16_t mode() const { return mode_; }

  // The call's session and members, for the transform commands.
  void setTransportSession(std::shared_ptr<TLKTransportSession> session);
  void setActiveParticipants(const std::vector<int64_t>& uids);

  TLKVideoTransforms& transforms() { return transforms_; }
  // A transform command from another member, received on the data channel.
  void onReceivedVideoTransformCommand(std::span<const uint8_t> data, int64_t from);

 private:
  explicit TLKVideoEngine(Environment environment);

  Environment env_;
  TLKVideoTransforms transforms_;
  std::atomic<int64_t> cameraPosition_{2};
  std::atomic<uint32_t> videoAverageBitrate_{500'000};
  std::atomic<uint32_t> videoMaxBitrate_{8'000'000};
  std::atomic<int32_t> videoFramerate_;
  std::atomic<int64_t> videoPreset_{6};
  std::atomic<bool> isCameraOn_{true};
  std::atomic<bool> isH264Preferred_{false};
  std::atomic<bool> isGreenCurtainOn_{false};
  std::atomic<uint16_t> mode_{1};
};

}  // namespace tlk
