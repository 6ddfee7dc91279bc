#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "Audio/TLKAudioEngineDelegate.h"
#include "Audio/TLKAudioFilterRecorder.h"
#include "Audio/TLKAudioGraph.h"
#include "Audio/TLKAudioMixer.h"
#include "Audio/TLKAudioSessionIn.h"
#include "Audio/TLKAudioSessionOut.h"
#include "Runtime/NotificationCenter.h"
#include "Transport/TLKTransportSession.h"

namespace tlk {

class AudioDeviceProvider;
class AudioSession;
class CallObserver;
class TLKAudioFilterAEC3;
class TLKAudioFilterRnnoise;
class TLKAudioFilterSpeexAEC;
class TLKAudioFilterSpeexNoise;
class TLKAudioReceiver;
class TLKCallQualityMgr;
class TLKExternalAudio;
class TLKSdwan;

// What the engine works with besides the transport service; all must outlive it.
struct TLKAudioEngineEnvironment {
  TLKSdwan& service;
  TLKCallQualityMgr& quality;
  // Audio-session and application notifications arrive here.
  NotificationCenter& notifications;
  AudioSession& audioSession;
  CallObserver& callObserver;
  std::shared_ptr<AudioDeviceProvider> devices;
  // The call the system call screen shows now (empty when none).
  std::function<std::string()> currentCallUUID = [] { return std::string(); };
  // The video engine's cap in kbit/s; uncapped while there is no video engine.
  std::function<uint32_t()> videoMaxBitrate = [] { return 8000000u; };
};

// One client's audio: the device graph, the send session with its filters, a receive session per
// remote member and the mixer, the platform audio session's configuration and its events.
class TLKAudioEngine : public TLKAudioGraphDelegate,
                       public TLKAudioSessionOutDelegate,
                       public TLKAudioSessionInDelegate,
                       public TLKAudioMixerDelegate,
                       public TLKAudioFilterRecorderDelegate,
                       public TLKTransportSessionAudioDelegate,
                       public std::enable_shared_from_this<TLKAudioEngine> {
 public:
  static std::shared_ptr<TLKAudioEngine> make(TLKAudioEngineEnvironment environment);
  // The engine of the process's default client (TLKit::sharedSDK, which defines this).
  static std::shared_ptr<TLKAudioEngine> sharedInstance();
  ~TLKAudioEngine() override;
  TLKAudioEngine(const TLKAudioEngine&) = delete;
  TLKAudioEngine& operator=(const TLKAudioEngine&) = delete;

  // Lifecycle.
  void PrepareAudioSession();
  void Start();
  void Stop();
  bool isRunning() const { return isRunning_; }
  bool isPrepared() const { return isPrepared_; }

  // Settings.
  void setAudioSampleRate(int32_t rate);
  int32_t getAudioSampleRate() const { return audioSampleRate_; }
  void setAudioQuality(int32_t quality);
  int32_t getAudioQuality() const;
  void setSpeaker(bool on);
  bool isSpeakerOn() const;
  void setMute(bool muted);
  bool isMuted() const { return isMuted_; }
  void setAudioPreferredMode(int32_t mode);
  int32_t getAudioPreferredMode() const { return audioPreferredMode_; }
  int32_t getAudioFrameMs() const { return audioFrameMs_; }
  void setDenoiseLevel(int32_t level);
  int32_t getDenoiseLevel() const { return denoiseLevel_; }
  void setMaxMixNum(int32_t maxMixNum);
  int32_t getMaxMixNum() const;
  void setAlterAECEnabled(bool enabled);
  bool isAlterAECEnabled() const { return alterAECEnabled_; }
  void setAudioRecorderEnabled(bool enabled);
  bool audioRecorderEnabled() const { return audioRecorderEnabled_; }
  void setAudioAcceptList(std::optional<std::set<int64_t>> acceptList);
  void setMode(uint16_t mode);
  uint16_t mode() const { return mode_; }
  void setMediaType(int64_t mediaType) { mediaType_ = mediaType; }
  int64_t mediaType() const { return mediaType_; }
  void setActiveParticipants(std::optional<std::vector<int64_t>> participants);
  void setTransportSession(std::shared_ptr<TLKTransportSession> session);
  void setDelegate(std::weak_ptr<TLKAudioEngineDelegate> delegate);
  bool isOpenAEC() const { return isOpenAEC_; }

  // The application's own sounds, mixed into the loudspeaker only; each returns 0 while stopped.
  int32_t createExternalAudioTrack(const AudioStreamBasicDescription& format);
  int32_t destroyExternalAudioTrack(int32_t trackId);
  int32_t mixExternalAudio(std::span<const uint8_t> pcm, int32_t trackId);
  int32_t setExternalAudioVolume(float volume, int32_t trackId);

  // Queries for the call and the video side.
  int16_t getCurrentRecordingSeqid() const;
  int16_t getCurrentPlayingSeqidOf(int64_t uid) const;
  int32_t getAudioFrameMsOf(int64_t uid) const;
  void setVideoDelayExtra(int32_t frames, int64_t uid);
  int32_t getJitterBuffersAverageLossRateIns() const;
  // The live objects, for the application's statistics and for tests; null while stopped.
  std::shared_ptr<TLKAudioSessionOut> audioSessionOut() const;
  std::shared_ptr<TLKAudioReceiver> receiver() const;
  std::shared_ptr<TLKAudioGraph> audioGraph() const;
  std::shared_ptr<TLKExternalAudio> externalAudio() const;
  std::vector<std::shared_ptr<TLKAudioFilter>> captureFilters() const;

  // Graph.
  void onNewAudioRecordingData(AudioBuffer& buffer) override;
  void onRequestAudioPlaybackData(AudioBuffer& buffer) override;
  // Send session.
  int32_t outputAudioData(std::span<const uint8_t> data, const TLKAudioFrameContext& context,
                          int16_t seqId) override;
  void reportAudioVolumeOfSelf(int32_t volume) override;
  // Receive sessions and mixer.
  void reportAudioVolume(int32_t volume, int64_t uid) override;
  std::vector<std::vector<int16_t>> requestDataFromAudioInsOfSize(int32_t size) override;
  // Recorder.
  void onAudioFilterRecorderData(std::span<const uint8_t> data) override;
  // Transport.
  void didReceiveAudioData(TLKTransportSession& session, std::span<const uint8_t> data,
                           std::span<const uint8_t> context, int16_t seqId, int64_t from) override;
  int32_t requestJitterBufferAudioRepeatFactorOf(TLKTransportSession& session, int64_t uid) override;

 private:
  explicit TLKAudioEngine(TLKAudioEngineEnvironment environment);
  TLKLogger& logger() const;
  std::shared_ptr<TLKAudioGraph> makeGraph();
  void chooseNoiseFilter();
  void applyDtxPolicy();
  // Starts the device path again after the platform took it away.
  void restartGraph();
  // A new device path from scratch (media-services reset, echo canceller switched); `beforeStart` runs
  // once the new graph exists.
  void rebuildGraph(const std::function<void()>& beforeStart);
  void resetEchoReference();
  void observeNotifications();
  void stopObservingNotifications();
  void handleAudioInterruption(const Notification& notification);
  void handleMediaServicesReset(const Notification& notification);
  void handleAudioRouteChange(const Notification& notification);
  void applicationWillResignActive();
  void applicationDidBecomeActive();
  std::shared_ptr<TLKTransportSession> transportSession() const;
  template <typename Call>
  void toDelegateOnMainQueue(Call call);

  TLKAudioEngineEnvironment env_;
  TLKAudioGraphEnvironment graphEnvironment_;

  // Guards the objects below that the audio threads and the control side share.
  mutable std::mutex mutex_;
  std::shared_ptr<TLKAudioGraph> audioGraph_;
  std::shared_ptr<TLKAudioSessionOut> audioSessionOut_;
  std::shared_ptr<TLKAudioReceiver> receiver_;
  std::shared_ptr<TLKAudioMixer> audioMixer_;
  std::shared_ptr<TLKExternalAudio> externalAudio_;
  std::shared_ptr<TLKAudioFilterRnnoise> rnnDenoiser_;
  std::shared_ptr<TLKAudioFilterSpeexNoise> speexDenoiser_;
  std::shared_ptr<TLKAudioFilterAEC3> webrtcAEC3_;
  std::shared_ptr<TLKAudioFilterRecorder> recorder_;
  std::shared_ptr<TLKTransportSession> transportSession_;
  std::optional<std::vector<int64_t>> activeParticipants_;
  std::optional<std::set<int64_t>> audioAcceptList_;
  std::weak_ptr<TLKAudioEngineDelegate> delegate_;

  std::atomic<int32_t> audioSampleRate_{48000};
  std::atomic<int32_t> audioFrameMs_{10};
  std::atomic<int32_t> lastFrameMs_{0};
  std::atomic<int32_t> audioQuality_{3};
  std::atomic<bool> isSpeakerOn_{true};
  std::atomic<bool> isMuted_{false};
  std::atomic<int32_t> denoiseLevel_{3};
  std::atomic<int32_t> maxMixNum_{5};
  std::atomic<bool> audioRecorderEnabled_{false};
  std::atomic<bool> isOpenAEC_{false};
  std::atomic<bool> isLowEndDevice_{false};
  std::atomic<bool> alterAECEnabled_;
  std::atomic<int32_t> audioPreferredMode_{1};
  std::atomic<bool> isRunning_{false};
  std::atomic<bool> isPrepared_{false};
  std::atomic<uint16_t> mode_{0};
  std::atomic<int64_t> mediaType_{0};
  // Another phone call took the audio while the application was inactive.
  std::atomic<bool> interruptedByOtherCall_{false};
  std::vector<NotificationCenter::Token> observations_;
  std::optional<uint64_t> volumeObservation_;
};

}  // namespace tlk
