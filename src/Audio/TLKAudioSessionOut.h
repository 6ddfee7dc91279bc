#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "Audio/TLKAudioFrameContext.h"
#include "Audio/TLKOpus.h"
#include "Audio/TLKRingBuffer.h"

namespace tlk {

class Clock;
class TLKAudioFilter;
class TLKLogger;

// Receives the session's packets and own-volume reports (the engine).
class TLKAudioSessionOutDelegate {
 public:
  virtual ~TLKAudioSessionOutDelegate() = default;
  // 0 means the packet did not go out.
  virtual int32_t outputAudioData(std::span<const uint8_t> /*data*/, const TLKAudioFrameContext& /*context*/,
                                  int16_t /*seqId*/) {
    return 0;
  }
  virtual void reportAudioVolumeOfSelf(int32_t /*volume*/) {}
};

// Cuts captured audio into encoder frames, filters, mutes, gates on voice activity, suppresses silent
// frames and numbers the packets. Capture runs on one thread; mute, DTX, quality and the filter list may
// be changed from others.
class TLKAudioSessionOut {
 public:
  // Nothing when the codec refuses the rate and duration.
  static std::unique_ptr<TLKAudioSessionOut> init(int32_t sampleRate, int32_t frameMs, TLKLogger& logger,
                                                  const Clock& clock,
                                                  std::weak_ptr<TLKAudioSessionOutDelegate> delegate);

  // `size` is in bytes. The context's duration picks the frame length; every frame's packet carries
  // the context with its own volume index.
  void processNewAudioCaptureData(const int16_t* samples, int32_t size, TLKAudioFrameContext& context);

  void addFilter(std::shared_ptr<TLKAudioFilter> filter);
  void removeFilter(const std::shared_ptr<TLKAudioFilter>& filter);
  bool hasFilter(const std::shared_ptr<TLKAudioFilter>& filter) const;
  std::vector<std::shared_ptr<TLKAudioFilter>> filters() const;

  int16_t getCurrentSeqid() const { return seqid_; }
  int16_t seqid() const { return seqid_; }
  void setSeqid(int16_t seqid) { seqid_ = seqid; }
  int32_t getAudioQuality() const { return opus_->getQuality(); }
  void setAudioQuality(int32_t quality) { opus_->setQuality(quality); }
  int32_t getEncoderComplexity() const { return opus_->getComplexity(); }
  void setEncoderComplexity(int32_t complexity) { opus_->setComplexity(complexity); }

  bool isMuted() const { return isMuted_; }
  void setIsMuted(bool muted) { isMuted_ = muted; }
  bool dtxEnabled() const { return dtxEnabled_; }
  void setDtxEnabled(bool enabled) { dtxEnabled_ = enabled; }
  float dtxForceInterval() const { return dtxForceInterval_; }
  void setDtxForceInterval(float seconds) { dtxForceInterval_ = seconds; }
  std::weak_ptr<TLKAudioSessionOutDelegate> delegate() const;
  void setDelegate(std::weak_ptr<TLKAudioSessionOutDelegate> delegate);

  bool vadActive() const { return vadActive_; }
  int32_t audioVolume() const { return audioVolume_; }

 private:
  TLKAudioSessionOut(std::unique_ptr<TLKOpus> opus, TLKLogger& logger, const Clock& clock,
                     std::weak_ptr<TLKAudioSessionOutDelegate> delegate);
  void processFrame(int16_t* frame, int32_t frameSize, int32_t framesPer20ms, TLKAudioFrameContext& context);
  // Runs the chain; returns the recorder to feed the final frame, if any.
  std::shared_ptr<TLKAudioFilter> runFilters(int16_t* frame, int32_t frameSize);
  void updateVoiceActivity(int32_t framesPer20ms);
  void updateOwnVolume(int32_t level, int32_t framesPer20ms);
  bool shouldSuppress() const;
  void send(const int16_t* frame, int32_t frameSize, int32_t level, TLKAudioFrameContext& context);

  TLKLogger& logger_;
  const Clock& clock_;
  TLKRingBuffer recordBuffer_;
  std::unique_ptr<TLKOpus> opus_;
  int32_t audioVolume_ = 0;
  int32_t count_ = 0;
  bool vadActive_ = false;
  float vadRatio_ = 1.0f;
  float vadRatioLowPass_ = 0.0f;
  int32_t lastRealSent_ = -1;
  int64_t lastSentTimeUs_;
  std::atomic<bool> isMuted_{false};
  std::atomic<bool> dtxEnabled_{false};
  std::atomic<float> dtxForceInterval_{1.0f};
  int16_t seqid_ = 0;
  mutable std::mutex mutex_;
  std::weak_ptr<TLKAudioSessionOutDelegate> delegate_;
  std::vector<std::shared_ptr<TLKAudioFilter>> filters_;
};

}  // namespace tlk
