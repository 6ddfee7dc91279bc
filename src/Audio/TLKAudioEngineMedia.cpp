/*
 * Carries audio between the device callbacks, the transport session and the delegate.
 * onNewAudioRecordingData picks a frame length and quality for each capture frame and hands the
 * frame to the session-out path. Encoded frames come back through outputAudioData and go to the
 * session. The playback callback fills device buffers from the mixer, then gives the same samples
 * to the software echo canceller and the recorder as their far end. Received packets and mixing
 * requests go to the receiver, and volumes reach the delegate on the main queue.
 */
#include <cstring>

#include "Audio/TLKAudioEngine.h"
#include "Audio/TLKAudioFilterAEC3.h"
#include "Audio/TLKAudioReceiver.h"
#include "Audio/TLKAudioSendChoice.h"
#include "Audio/TLKExternalAudio.h"
#include "CallQualityReport/TLKCallQualityMgr.h"
#include "Transport/TLKDevicePolicy.h"
#include "Transport/TLKDispatch.h"
#include "Transport/TLKLog.h"
#include "Transport/TLKLoginManager.h"
#include "Transport/TLKSdwan.h"

namespace tlk {

template <typename Call>
void TLKAudioEngine::toDelegateOnMainQueue(Call call) {
  // The delegate is copied under the mutex and locked only when the queued call runs, so a
  // delegate released in the meantime gets nothing.
  std::weak_ptr<TLKAudioEngineDelegate> delegate;
  {
    std::lock_guard lock(mutex_);
    delegate = delegate_;
  }
  env_.service.dispatch().runAsyncOnMainQueue([delegate, call] {
    if (auto target = delegate.lock()) call(*target);
  });
}

void TLKAudioEngine::onNewAudioRecordingData(AudioBuffer& buffer) {
  if (!isRunning_) return;
  std::shared_ptr<TLKAudioSessionOut> out;
  std::shared_ptr<TLKTransportSession> session;
  {
    std::lock_guard lock(mutex_);
    out = audioSessionOut_;
    session = transportSession_;
  }
  // A frame is dropped unless the engine is running and both the session-out path and the
  // transport session exist.
  if (!out || !session) return;
  // lastFrameMs_ feeds the previous choice back in. The video cap is clamped to INT32_MAX before
  // narrowing, so a larger value stays positive instead of wrapping.
  const TLKAudioSendChoice choice = TLKChooseAudioSend({
      .suggestedAudioBitrate = session->statistics().suggestedAudioBitrate,
      .audioOnly = mediaType_ == 1,
      .engineMode = mode_,
      .extraEchoCancellerOn = isOpenAEC_,
      .lowEndDevice = isLowEndDevice_,
      .videoMaxBitrate = int32_t(std::min<uint32_t>(env_.videoMaxBitrate(), INT32_MAX)),
      .lastFrameMs = lastFrameMs_,
  });
  TLKAudioFrameContext context;
  context.setFlag(TLKAudioFrameFlagForMs(choice.frameMs));
  lastFrameMs_ = choice.frameMs;
  // audioFrameMs_ is also set by setAudioPreferredMode; the next captured frame overwrites that
  // value.
  audioFrameMs_ = choice.frameMs;
  out->setAudioQuality(choice.quality);
  out->processNewAudioCaptureData(static_cast<const int16_t*>(buffer.data), int32_t(buffer.dataByteSize),
                                  context);
}

void TLKAudioEngine::onRequestAudioPlaybackData(AudioBuffer& buffer) {
  auto* samples = static_cast<int16_t*>(buffer.data);
  const int32_t size = int32_t(buffer.dataByteSize);
  std::shared_ptr<TLKAudioMixer> mixer;
  std::shared_ptr<TLKAudioFilterAEC3> aec;
  std::shared_ptr<TLKAudioFilterRecorder> recorder;
  if (isRunning_) {
    std::lock_guard lock(mutex_);
    mixer = audioMixer_;
    if (isOpenAEC_) aec = webrtcAEC3_;
    if (audioRecorderEnabled_) recorder = recorder_;
  }
  // With no mixer, whether the engine is stopped or the mixer is not yet built, the buffer is
  // zeroed so the device plays silence.
  if (!mixer) {
    std::memset(samples, 0, buffer.dataByteSize);
    TLK_LOG(logger(), TLKLogLevelInfo, "audioEngine Stopped");
    return;
  }
  mixer->requestData(samples, size);
  // The canceller and the recorder get the samples after mixing, so their far end is exactly what
  // the loudspeaker plays.
  if (aec) aec->putReferenceAudio(samples, size);
  if (recorder) recorder->putPlaybackAudio(samples, size);
}

int32_t TLKAudioEngine::outputAudioData(std::span<const uint8_t> data, const TLKAudioFrameContext& context,
                                        int16_t seqId) {
  // Returns -1 when stopped, 0 when there is no session, and 1 once the frame is handed to the
  // session.
  if (!isRunning_) return -1;
  auto session = transportSession();
  if (!session) return 0;
  // Sent bytes are counted for the quality report only when there is an active account.
  if (auto account = env_.service.loginManager().activeAccount())
    env_.quality.addAudioData(int64_t(data.size()), account->vuid);
  const auto contextBytes = context.toData();
  session->sendAudioData(data, contextBytes, seqId);
  return 1;
}

void TLKAudioEngine::reportAudioVolumeOfSelf(int32_t volume) {
  if (!isRunning_) return;
  toDelegateOnMainQueue([volume](TLKAudioEngineDelegate& d) { d.onAudioVolumeOfSelf(volume); });
}

void TLKAudioEngine::reportAudioVolume(int32_t volume, int64_t uid) {
  if (!isRunning_) return;
  toDelegateOnMainQueue([volume, uid](TLKAudioEngineDelegate& d) { d.onAudioVolume(volume, uid); });
}

std::vector<std::vector<int16_t>> TLKAudioEngine::requestDataFromAudioInsOfSize(int32_t size) {
  auto live = receiver();
  if (!isRunning_ || !live) return {};
  auto blocks = live->requestDataFromAudioInsOfSize(size);
  // The application's own sound is mixed like one more member, and only here: it is never sent.
  if (auto external = externalAudio()) {
    if (auto block = external->getAudioDataOfSize(size)) blocks.push_back(std::move(*block));
  }
  return blocks;
}

void TLKAudioEngine::onAudioFilterRecorderData(std::span<const uint8_t> data) {
  if (!isRunning_) return;
  std::shared_ptr<TLKAudioEngineDelegate> target;
  {
    std::lock_guard lock(mutex_);
    target = delegate_.lock();
  }
  // Unlike the volumes, recorder data goes to the delegate synchronously on the calling thread.
  // The span points at a buffer that lives only for this call.
  if (target) target->onAudioRecorderData(data);
}

void TLKAudioEngine::didReceiveAudioData(TLKTransportSession&, std::span<const uint8_t> data,
                                         std::span<const uint8_t> context, int16_t seqId, int64_t from) {
  auto live = receiver();
  if (!isRunning_ || !live) return;
  live->didReceiveAudioData(data, context, seqId, from);
}

int32_t TLKAudioEngine::requestJitterBufferAudioRepeatFactorOf(TLKTransportSession&, int64_t uid) {
  auto live = receiver();
  if (!isRunning_ || !live) return 0;
  return live->requestJitterBufferAudioRepeatFactorOf(uid);
}

}  // namespace tlk
