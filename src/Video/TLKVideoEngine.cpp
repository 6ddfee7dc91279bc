#include "Video/TLKVideoEngine.h"

#include "Transport/TLKLog.h"
#include "Transport/TLKSdwan.h"

namespace tlk {

std::shared_ptr<TLKVideoEngine> TLKVideoEngine::make(Environment environment) {
  return std::shared_ptr<TLKVideoEngine>(new TLKVideoEngine(std::move(environment)));
}

TLKVideoEngine::TLKVideoEngine(Environment environment)
    : env_(std::move(environment)),
      transforms_(env_.service.logger(), env_.dataEngine),
      videoFramerate_(env_.service.devicePolicy().supportVideoFrameRate.load()) {}

void TLKVideoEngine::setVideoMaxBitrate(uint32_t kbps) {
  if (kbps < 100) {
    TLK_LOG(env_.service.logger(), TLKLogLevelWarning, "error set video max bitrate %d < 100", kbps);
    kbps = 100;
  }
  videoMaxBitrate_ = kbps;
}

void TLKVideoEngine::setVideoFramerate(int32_t framesPerSecond) {
  if (framesPerSecond < 1) {
    TLK_LOG(env_.service.logger(), TLKLogLevelWarning, "error set video framerate %d < 1", framesPerSecond);
    framesPerSecond = 1;
  } else if (framesPerSecond > 60) {
    TLK_LOG(env_.service.logger(), TLKLogLevelWarning, "error set video framerate %d > 60", framesPerSecond);
    framesPerSecond = 60;
  }
  videoFramerate_ = framesPerSecond;
}

void TLKVideoEngine::setVideoPreset(int64_t preset) {
  if (env_.service.devicePolicy().isLowEndDevice) {
    TLK_LOG(env_.service.logger(), TLKLogLevelWarning, "low end device, only support preset 480p");
    preset = 4;
  }
  videoPreset_ = preset;
}

void TLKVideoEngine::setTransportSession(std::shared_ptr<TLKTransportSession> session) {
  // A call's transforms end with it.
  if (!session) transforms_.removeAll();
  transforms_.setTransportSession(std::move(session));
}

void TLKVideoEngine::setActiveParticipants(const std::vector<int64_t>& uids) {
  transforms_.setActiveParticipants(uids);
}

void TLKVideoEngine::onReceivedVideoTransformCommand(std::span<const uint8_t> data, int64_t from) {
  transforms_.onReceivedVideoTransformCommand(data, from);
}

}  // namespace tlk
