#pragma once

#include <cstdint>
#include <memory>

namespace tlk {

// What the video paths ask of the audio engine to keep pictures in step with sound: the receive path
// the member's play-out (three operations), the send path the own recording position. The video side
// depends on these operations only, not on the engine.
class TLKVideoAudioSync {
 public:
  virtual ~TLKVideoAudioSync() = default;
  // Sequence number of the member's audio packet now being played; 0 when audio is not running or the
  // member has no audio.
  virtual int16_t getCurrentPlayingSeqidOf(int64_t uid) const = 0;
  // The member's audio frame duration in ms; 10 when unknown.
  virtual int32_t getAudioFrameMsOf(int64_t uid) const = 0;
  // Asks the member's jitter buffer for `frames` (0..20) of extra delay; the buffer keeps the largest.
  virtual void setVideoDelayExtra(int32_t frames, int64_t uid) = 0;
  // Sequence number of the own audio packet being recorded, stamped into outgoing frames; 0 without
  // audio.
  virtual int16_t getCurrentRecordingSeqid() const { return 0; }
};

// The operations of any engine that has them (the audio engine), held weakly: once the engine
// is gone the answers are "no audio" (0 and 10) and requests are dropped.
template <typename AudioEngine>
class TLKVideoAudioSyncOf final : public TLKVideoAudioSync {
 public:
  explicit TLKVideoAudioSyncOf(std::weak_ptr<AudioEngine> engine) : engine_(std::move(engine)) {}

  int16_t getCurrentPlayingSeqidOf(int64_t uid) const override {
    auto engine = engine_.lock();
    return engine ? engine->getCurrentPlayingSeqidOf(uid) : int16_t(0);
  }
  int32_t getAudioFrameMsOf(int64_t uid) const override {
    auto engine = engine_.lock();
    return engine ? engine->getAudioFrameMsOf(uid) : 10;
  }
  void setVideoDelayExtra(int32_t frames, int64_t uid) override {
    if (auto engine = engine_.lock()) engine->setVideoDelayExtra(frames, uid);
  }
  int16_t getCurrentRecordingSeqid() const override {
    auto engine = engine_.lock();
    return engine ? engine->getCurrentRecordingSeqid() : int16_t(0);
  }

 private:
  std::weak_ptr<AudioEngine> engine_;
};

}  // namespace tlk
