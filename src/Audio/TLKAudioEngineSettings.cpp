/*
 * Setters and getters for the call's audio settings. Each setter first stores its value on the
 * engine, then pushes it to whichever live parts exist: the session-out path, the receiver, the
 * denoisers or the transport session. Getters ask the live part while the engine is running, and
 * otherwise return a stored value or a fixed default. Speaker changes act on the audio session
 * directly. Toggling the extra echo canceller while running rebuilds the whole graph.
 */
#include "Audio/TLKAudioEngine.h"
#include "Audio/TLKAudioFilterAEC3.h"
#include "Audio/TLKAudioFilterRnnoise.h"
#include "Audio/TLKAudioFilterSpeexNoise.h"
#include "Audio/TLKAudioReceiver.h"
#include "CallQualityReport/TLKCallQualityMgr.h"
#include "Platform/Audio/AudioSession.h"
#include "Transport/TLKDevicePolicy.h"
#include "Transport/TLKLog.h"
#include "Transport/TLKSdwan.h"

namespace tlk {

namespace {
// Outputs that stop the speaker override from being applied.
bool isHeadsetOrBluetooth(AudioPortType port) {
  return port == AudioPortType::Headphones || port == AudioPortType::BluetoothA2DP ||
         port == AudioPortType::BluetoothHFP || port == AudioPortType::BluetoothLE;
}
}  // namespace

void TLKAudioEngine::setAudioSampleRate(int32_t rate) {
  // The rate is fixed while the engine is running. The change is dropped with a log and is not
  // queued.
  if (isRunning_) {
    TLK_LOG(logger(), TLKLogLevelInfo, "Can not change sampleRate when running");
    return;
  }
  audioSampleRate_ = rate;
}

void TLKAudioEngine::setAudioQuality(int32_t quality) {
  audioQuality_ = quality;
  if (auto out = audioSessionOut()) out->setAudioQuality(quality);
}

int32_t TLKAudioEngine::getAudioQuality() const {
  auto out = audioSessionOut();
  // Without a session-out path, the last value set here is returned.
  return out ? out->getAudioQuality() : audioQuality_.load();
}

void TLKAudioEngine::setSpeaker(bool on) {
  // The requested state is stored even when the override below is skipped, so restartGraph and
  // route changes apply it again later.
  isSpeakerOn_ = on;
  AudioSession& session = env_.audioSession;
  if (on) {
    // Any headset or Bluetooth output in the current route cancels turning the speaker on.
    for (AudioPortType port : session.currentRoute().outputs) {
      if (isHeadsetOrBluetooth(port)) {
        TLK_LOG(logger(), TLKLogLevelInfo, "setSpeaker cancelled because headset or bluetooth is plugged in");
        return;
      }
    }
    if (auto error = session.overrideOutputAudioPort(AudioSession::PortOverride::Speaker)) {
      TLK_LOG(logger(), TLKLogLevelWarning, "setSpeaker error:%@", *error);
    }
  } else if (auto error = session.overrideOutputAudioPort(AudioSession::PortOverride::None)) {
    TLK_LOG(logger(), TLKLogLevelError, "setSpeaker off error:%@", *error);
  }
}

bool TLKAudioEngine::isSpeakerOn() const {
  const auto outputs = env_.audioSession.currentRoute().outputs;
  // The first output of the current route decides. With an empty route, the last requested state
  // is returned.
  return outputs.empty() ? isSpeakerOn_.load() : outputs.front() == AudioPortType::BuiltInSpeaker;
}

void TLKAudioEngine::setMute(bool muted) {
  // Both the session-out path and the transport session receive the mute state.
  isMuted_ = muted;
  if (auto out = audioSessionOut()) out->setIsMuted(muted);
  if (auto session = transportSession()) session->setAppMuted(muted);
}

void TLKAudioEngine::setAudioPreferredMode(int32_t mode) {
  if (mode == audioPreferredMode_) return;
  audioPreferredMode_ = mode;
  // Mode 1 gives 10 ms frames and mode 3 gives 20 ms. Mode 2 gives 10 ms with the software
  // canceller on and 5 ms with it off. Any other mode keeps the current length but is still passed
  // to the receiver.
  if (mode == 1) audioFrameMs_ = 10;
  if (mode == 3) audioFrameMs_ = 20;
  if (mode == 2) audioFrameMs_ = isOpenAEC_ ? 10 : 5;
  if (auto live = receiver()) live->setAudioPreferredMode(mode);
}

// Only a real level reaches the report: the report keeps the lowest level the call used.
void TLKAudioEngine::setDenoiseLevel(int32_t level) {
  // Levels outside 0..3 are ignored entirely, the report included. A repeated valid level skips
  // the denoisers but is still reported.
  if (level < 0 || level > 3) return;
  if (level != denoiseLevel_) {
    denoiseLevel_ = level;
    std::lock_guard lock(mutex_);
    if (rnnDenoiser_) rnnDenoiser_->setDenoiseLevel(level);
    if (speexDenoiser_) speexDenoiser_->setDenoiseLevel(level);
  }
  env_.quality.lowerDenoiseLevel(level);
}

void TLKAudioEngine::setMaxMixNum(int32_t maxMixNum) {
  // The value goes through TLKAudioReceiver::checkedMaxMixNum before it is stored and passed on.
  maxMixNum_ = TLKAudioReceiver::checkedMaxMixNum(maxMixNum, logger());
  if (auto live = receiver()) live->setMaxMixNum(maxMixNum_);
}

int32_t TLKAudioEngine::getMaxMixNum() const {
  return maxMixNum_;
}

void TLKAudioEngine::setAudioRecorderEnabled(bool enabled) {
  // A repeated value returns early. The flag alone decides whether the playback path feeds the
  // recorder.
  if (enabled == audioRecorderEnabled_) return;
  audioRecorderEnabled_ = enabled;
  std::shared_ptr<TLKAudioFilterRecorder> recorder;
  {
    std::lock_guard lock(mutex_);
    recorder = recorder_;
  }
  auto out = audioSessionOut();
  // When either part is missing, only the flag changes.
  if (!recorder || !out) return;
  if (enabled) {
    out->addFilter(recorder);
  } else {
    out->removeFilter(recorder);
  }
}

void TLKAudioEngine::setAudioAcceptList(std::optional<std::set<int64_t>> acceptList) {
  std::shared_ptr<TLKAudioReceiver> live;
  {
    std::lock_guard lock(mutex_);
    // The value is stored and the receiver is read under one lock. The receiver then gets its own
    // copy by move.
    audioAcceptList_ = acceptList;
    live = receiver_;
  }
  if (live) live->setAudioAcceptList(std::move(acceptList));
}

void TLKAudioEngine::setMode(uint16_t mode) {
  mode_ = mode;
  // The noise filter is chosen again only while running, and only when the device policy supports
  // denoise.
  if (isRunning_ && env_.service.devicePolicy().supportDenoise) chooseNoiseFilter();
}

void TLKAudioEngine::setActiveParticipants(std::optional<std::vector<int64_t>> participants) {
  std::shared_ptr<TLKAudioReceiver> live;
  {
    std::lock_guard lock(mutex_);
    activeParticipants_ = participants;
    live = receiver_;
  }
  if (live) live->setActiveParticipants(std::move(participants));
  applyDtxPolicy();
}

void TLKAudioEngine::setTransportSession(std::shared_ptr<TLKTransportSession> session) {
  {
    std::lock_guard lock(mutex_);
    transportSession_ = session;
  }
  if (!session) return;
  // The engine becomes the session's audio delegate and pushes the current mute state at once. A
  // null session only clears the stored one.
  session->setAudioDelegate(weak_from_this());
  session->setAppMuted(isMuted_);
}

void TLKAudioEngine::setDelegate(std::weak_ptr<TLKAudioEngineDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

void TLKAudioEngine::setAlterAECEnabled(bool enabled) {
  TLK_LOG(logger(), TLKLogLevelInfo, "setAlterAECEnabled:%d", int(enabled));
  if (enabled == alterAECEnabled_) return;
  alterAECEnabled_ = enabled;
  // The software canceller's on-state follows this flag. While the engine is stopped, only the
  // flags change.
  isOpenAEC_ = enabled;
  if (!isRunning_) return;
  // rebuildGraph calls this synchronously before the new graph is published, so capturing by
  // reference stays valid.
  rebuildGraph([&] {
    const int policy = int(env_.service.devicePolicy().needExtraEchoCancellation.load());
    auto out = audioSessionOut();
    std::shared_ptr<TLKAudioFilterAEC3> aec;
    {
      std::lock_guard lock(mutex_);
      // The canceller is created on the first enable and kept when disabled. Its far end is
      // cleared before it joins the filter chain.
      if (enabled && !webrtcAEC3_) webrtcAEC3_ = std::make_shared<TLKAudioFilterAEC3>(logger());
      aec = webrtcAEC3_;
    }
    if (enabled) {
      aec->resetReferenceBuffer();
      if (out) out->addFilter(aec);
      TLK_LOG(logger(), TLKLogLevelInfo, "setAlterAECEnabled:%d, start software AEC as device policy is:%d",
              int(enabled), policy);
    } else {
      if (out && aec) out->removeFilter(aec);
      TLK_LOG(logger(), TLKLogLevelInfo, "setAlterAECEnabled:%d, stop software AEC as device policy is:%d",
              int(enabled), policy);
    }
  });
}

int16_t TLKAudioEngine::getCurrentRecordingSeqid() const {
  auto out = audioSessionOut();
  return isRunning_ && out ? out->getCurrentSeqid() : 0;
}

int16_t TLKAudioEngine::getCurrentPlayingSeqidOf(int64_t uid) const {
  auto live = receiver();
  return isRunning_ && live ? live->getCurrentPlayingSeqidOf(uid) : 0;
}

int32_t TLKAudioEngine::getAudioFrameMsOf(int64_t uid) const {
  auto live = receiver();
  // Defaults when stopped or without a receiver: 10 ms for the frame length, and 0 for sequence
  // ids and the loss rate.
  return isRunning_ && live ? live->getAudioFrameMsOf(uid) : 10;
}

void TLKAudioEngine::setVideoDelayExtra(int32_t frames, int64_t uid) {
  if (auto live = receiver()) live->setVideoDelayExtra(frames, uid);
}

int32_t TLKAudioEngine::getJitterBuffersAverageLossRateIns() const {
  auto live = receiver();
  return isRunning_ && live ? live->getJitterBuffersAverageLossRateIns() : 0;
}

}  // namespace tlk
