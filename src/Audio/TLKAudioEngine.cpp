/*
 * Runs one client's audio. `Start` brings up the parts in order: the session, the send session,
 * the receiver, mixer and external audio, the filters, and finally the device graph. `Stop` takes
 * them down, stopping the graph before it releases the objects the graph calls into. The shared
 * objects are guarded by `mutex_`, and methods copy the pointers out under the lock and then work
 * on the copies without it.
 */
#include "Audio/TLKAudioEngine.h"

#include "Audio/TLKAudioFilterAEC3.h"
#include "Audio/TLKAudioFilterRnnoise.h"
#include "Audio/TLKAudioFilterSpeexNoise.h"
#include "Audio/TLKAudioReceiver.h"
#include "Audio/TLKAudioSendChoice.h"
#include "Audio/TLKExternalAudio.h"
#include "CallQualityReport/TLKCallQualityMgr.h"
#include "Platform/Audio/AudioSession.h"
#include "Runtime/Runtime.h"
#include "Transport/TLKDevicePolicy.h"
#include "Transport/TLKDispatch.h"
#include "Transport/TLKLog.h"
#include "Transport/TLKSdwan.h"

namespace tlk {

// The constructor is private, so every engine is owned by a `shared_ptr`; the `weak_from_this`
// calls in `Start` and `makeGraph` rely on that.
std::shared_ptr<TLKAudioEngine> TLKAudioEngine::make(TLKAudioEngineEnvironment environment) {
  return std::shared_ptr<TLKAudioEngine>(new TLKAudioEngine(std::move(environment)));
}

// `alterAECEnabled_` starts from the device policy; `Start` takes its value into `isOpenAEC_` each
// time.
TLKAudioEngine::TLKAudioEngine(TLKAudioEngineEnvironment environment)
    : env_(std::move(environment)),
      graphEnvironment_{env_.devices, env_.service.logger(), env_.notifications,
                        env_.service.dispatch().sharedQueue()},
      alterAECEnabled_(env_.service.devicePolicy().needExtraEchoCancellation.load()) {
  env_.quality.setDenoiseLevel(denoiseLevel_);
}

TLKAudioEngine::~TLKAudioEngine() {
  stopObservingNotifications();
  if (audioGraph_) {
    audioGraph_->AUGraphStop();
    audioGraph_->AUGraphDestroy();
  }
}

TLKLogger& TLKAudioEngine::logger() const {
  return env_.service.logger();
}

// `isPrepared_` is cleared first, so a failed `setActive` leaves it false and the next `Start`
// prepares again. The other two failures are only logged. 0.01 s matches the default 10 ms frame.
void TLKAudioEngine::PrepareAudioSession() {
  isPrepared_ = false;
  AudioSession& session = env_.audioSession;
  if (auto error =
          session.setCategory(AudioSession::kCategoryPlayAndRecord, AudioSession::kModeVoiceChat,
                              AudioSession::kOptionMixWithOthers | AudioSession::kOptionAllowBluetooth |
                                  AudioSession::kOptionAllowBluetoothA2DP)) {
    TLK_LOG(logger(), TLKLogLevelWarning, "setCategory err:%@", *error);
  }
  if (auto error = session.setActive(true, AudioSession::kSetActiveNotifyOthersOnDeactivation)) {
    TLK_LOG(logger(), TLKLogLevelWarning, "setActive err:%@", *error);
    return;
  }
  if (auto error = session.setPreferredIOBufferDuration(0.01)) {
    TLK_LOG(logger(), TLKLogLevelWarning, "setPreferredIOBufferDuration err:%@", *error);
  }
  isPrepared_ = true;
}

std::shared_ptr<TLKAudioGraph> TLKAudioEngine::makeGraph() {
  auto graph = TLKAudioGraph::init(audioSampleRate_, graphEnvironment_);
  // The graph gets only a weak reference, so it does not keep the engine alive.
  graph->setDelegate(weak_from_this());
  return graph;
}

void TLKAudioEngine::Start() {
  // The participant list is refreshed even when the engine is already running.
  auto session = transportSession();
  if (session) {
    std::lock_guard lock(mutex_);
    activeParticipants_ = session->activeParticipants();
  }
  if (!isPrepared_) PrepareAudioSession();
  if (isRunning_) return;

  const int32_t rate = audioSampleRate_;
  auto out = TLKAudioSessionOut::init(rate, audioFrameMs_, logger(), env_.service.runtime().clock(),
                                      weak_from_this());
  // Nothing has been stored yet, so a refused rate leaves the engine stopped and unchanged.
  if (!out) return;  // the codec has logged the refused rate
  // DTX starts off; `applyDtxPolicy` turns it on when the participant list calls for it.
  out->setDtxEnabled(false);
  out->setDtxForceInterval(1.0f);
  auto receiver =
      std::make_shared<TLKAudioReceiver>(env_.service, env_.quality, rate, audioFrameMs_, weak_from_this());
  receiver->setMaxMixNum(maxMixNum_);
  receiver->setAudioPreferredMode(audioPreferredMode_);
  {
    std::lock_guard lock(mutex_);
    receiver->setActiveParticipants(activeParticipants_);
    receiver->setAudioAcceptList(audioAcceptList_);
    // A graph is made only when none is kept. `Stop` moves it out, so each `Start` after a `Stop`
    // builds a new one.
    if (!audioGraph_) audioGraph_ = makeGraph();
    audioSessionOut_ = std::shared_ptr<TLKAudioSessionOut>(std::move(out));
    receiver_ = receiver;
    audioMixer_ = std::make_shared<TLKAudioMixer>(weak_from_this());
    externalAudio_ = std::make_shared<TLKExternalAudio>(logger(), rate);
  }

  const TLKDevicePolicy& policy = env_.service.devicePolicy();
  isLowEndDevice_ = policy.isLowEndDevice.load();
  audioSessionOut_->setEncoderComplexity(isLowEndDevice_ ? TLKOpus::kComplexityLowEnd
                                                         : TLKOpus::kComplexityDefault);
  isOpenAEC_ = alterAECEnabled_.load();
  // Exactly one echo canceller runs: either the AEC3 filter on the send session or the graph's
  // processing unit.
  if (isOpenAEC_) {
    auto aec = std::make_shared<TLKAudioFilterAEC3>(logger());
    audioSessionOut_->addFilter(aec);
    std::lock_guard lock(mutex_);
    webrtcAEC3_ = aec;
  }
  audioGraph_->setUsingAudioProcessingUnitForEchoCancel(!isOpenAEC_);
  // Both denoisers are made but `chooseNoiseFilter` installs only one. It reads `isOpenAEC_` and
  // `audioSessionOut_`, so it must run after both are set.
  if (policy.supportDenoise) {
    auto rnn = std::make_shared<TLKAudioFilterRnnoise>(logger());
    auto speex = std::make_shared<TLKAudioFilterSpeexNoise>(logger());
    rnn->setDenoiseLevel(denoiseLevel_);
    speex->setDenoiseLevel(denoiseLevel_);
    {
      std::lock_guard lock(mutex_);
      rnnDenoiser_ = rnn;
      speexDenoiser_ = speex;
    }
    chooseNoiseFilter();
  }
  // The recorder always exists, but it is inserted into the send path only if recording was
  // enabled before `Start`.
  auto recorder = std::make_shared<TLKAudioFilterRecorder>(logger());
  recorder->setDelegate(weak_from_this());
  if (audioRecorderEnabled_) audioSessionOut_->addFilter(recorder);
  {
    std::lock_guard lock(mutex_);
    recorder_ = recorder;
  }
  // Settings changed while stopped take effect on the new objects here.
  setAudioQuality(audioQuality_);
  audioSessionOut_->setIsMuted(isMuted_);
  if (session) session->setAppMuted(isMuted_);

  // The graph starts last, once everything its callbacks reach is in place.
  audioGraph_->AUGraphCreate();
  audioGraph_->AUGraphStart();
  isRunning_ = true;
  observeNotifications();
}

void TLKAudioEngine::Stop() {
  TLK_LOG(logger(), TLKLogLevelInfo, "Stop audio engine");
  // A second `Stop` only logs, and it leaves `isMuted_` as it was.
  if (!isRunning_) return;
  isRunning_ = false;
  isPrepared_ = false;
  stopObservingNotifications();
  std::shared_ptr<TLKAudioGraph> graph;
  {
    std::lock_guard lock(mutex_);
    activeParticipants_.reset();
    audioAcceptList_.reset();
    graph = std::move(audioGraph_);
  }
  if (graph) {
    // Stopping the device waits for a running callback to finish; nothing reaches the objects after.
    graph->AUGraphStop();
    graph->AUGraphDestroy();
    graph.reset();
    std::shared_ptr<TLKAudioSessionOut> out;
    std::shared_ptr<TLKExternalAudio> external;
    {
      std::lock_guard lock(mutex_);
      receiver_.reset();
      out = std::move(audioSessionOut_);
      for (const std::shared_ptr<TLKAudioFilter>& filter :
           std::initializer_list<std::shared_ptr<TLKAudioFilter>>{rnnDenoiser_, speexDenoiser_, webrtcAEC3_,
                                                                  recorder_}) {
        if (filter && out) out->removeFilter(filter);
      }
      rnnDenoiser_.reset();
      speexDenoiser_.reset();
      webrtcAEC3_.reset();
      recorder_.reset();
      audioMixer_.reset();
      external = std::move(externalAudio_);
    }
    // Recording has to be enabled again before the next `Start`.
    audioRecorderEnabled_ = false;
  }
  isMuted_ = false;
}

void TLKAudioEngine::chooseNoiseFilter() {
  std::shared_ptr<TLKAudioSessionOut> out;
  std::shared_ptr<TLKAudioFilter> rnn, speex;
  {
    std::lock_guard lock(mutex_);
    out = audioSessionOut_;
    rnn = rnnDenoiser_;
    speex = speexDenoiser_;
  }
  if (!out || !rnn || !speex) return;
  // Only RNNoise estimates voice probability, which voice gating in multiparty calls needs.
  const bool useRnnoise = mode_ == 2 || isOpenAEC_;
  const auto& wanted = useRnnoise ? rnn : speex;
  const auto& unwanted = useRnnoise ? speex : rnn;
  if (out->hasFilter(unwanted)) out->removeFilter(unwanted);
  if (!out->hasFilter(wanted)) {
    out->addFilter(wanted);
    TLK_LOG(logger(), TLKLogLevelInfo, useRnnoise ? "addFilter:rnnoise" : "addFilter:speex");
  }
}

void TLKAudioEngine::applyDtxPolicy() {
  std::shared_ptr<TLKAudioSessionOut> out;
  std::vector<int64_t> participants;
  {
    std::lock_guard lock(mutex_);
    out = audioSessionOut_;
    // With no participant list set, an empty list is passed on.
    if (activeParticipants_) participants = *activeParticipants_;
  }
  if (!out) return;
  // DTX is turned on only when the participant count and the mix limit yield an interval.
  if (auto interval = TLKDtxForceIntervalFor(participants, maxMixNum_)) {
    out->setDtxEnabled(true);
    out->setDtxForceInterval(*interval);
  } else {
    out->setDtxEnabled(false);
  }
}

// Each accessor returns its own reference, so the object stays valid for the caller even after
// `Stop` clears the field.
std::shared_ptr<TLKTransportSession> TLKAudioEngine::transportSession() const {
  std::lock_guard lock(mutex_);
  return transportSession_;
}

std::shared_ptr<TLKAudioSessionOut> TLKAudioEngine::audioSessionOut() const {
  std::lock_guard lock(mutex_);
  return audioSessionOut_;
}

std::shared_ptr<TLKAudioReceiver> TLKAudioEngine::receiver() const {
  std::lock_guard lock(mutex_);
  return receiver_;
}

std::shared_ptr<TLKAudioGraph> TLKAudioEngine::audioGraph() const {
  std::lock_guard lock(mutex_);
  return audioGraph_;
}

std::vector<std::shared_ptr<TLKAudioFilter>> TLKAudioEngine::captureFilters() const {
  auto out = audioSessionOut();
  // Empty while the engine is stopped.
  return out ? out->filters() : std::vector<std::shared_ptr<TLKAudioFilter>>{};
}

}  // namespace tlk
