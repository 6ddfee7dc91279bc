#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "Audio/TLKAudioFrameContext.h"
#include "Audio/TLKOpus.h"
#include "Audio/TLKRingBuffer.h"

namespace tlk {

class RandomSource;
class TLKCallQualityMgr;
class TLKJitterBuffer;
class TLKSdwan;

class TLKAudioSessionInDelegate {
 public:
  virtual ~TLKAudioSessionInDelegate() = default;
  virtual void reportAudioVolume(int32_t /*volume*/, int64_t /*uid*/) {}
};

// One remote member's audio: packets into a jitter buffer, then pulled, decoded (with redundancy and
// concealment) and cut into playback blocks. Intake runs on the transport's delivery thread, blocks
// on the playback thread.
class TLKAudioSessionIn {
 public:
  // Nothing when the codec refuses the rate and duration.
  static std::unique_ptr<TLKAudioSessionIn> initWithFrom(int64_t uid, int32_t sampleRate, int32_t frameMs,
                                                         TLKSdwan& service, TLKCallQualityMgr& quality,
                                                         std::weak_ptr<TLKAudioSessionInDelegate> delegate);
  ~TLKAudioSessionIn();
  TLKAudioSessionIn(const TLKAudioSessionIn&) = delete;
  TLKAudioSessionIn& operator=(const TLKAudioSessionIn&) = delete;

  void processReceiveAudioData(std::span<const uint8_t> payload,
                               const std::optional<TLKAudioFrameContext>& context, int16_t seqId,
                               int64_t uid);
  // `size` bytes of playback, or nothing when this member is not mixed. `threshold` is the lowest
  // priority mixed this time.
  std::optional<std::vector<int16_t>> requestDataOfSize(int32_t size, int32_t threshold);

  int32_t getJitterBufferLostRate() const;
  int32_t getAudioFrameMs() const { return opus_->getFrameMs(); }
  void setAudioPreferredMode(int32_t mode);
  void setVideoDelayExtra(int32_t frames);

  void setFrom(int64_t uid);
  int64_t from() const { return from_; }
  bool isRobot() const { return isRobot_; }
  int16_t currentSeqid() const { return currentSeqid_; }
  int32_t audioRepeatFactor() const { return audioRepeatFactor_; }
  void setAudioRepeatFactor(int32_t factor) { audioRepeatFactor_ = factor; }
  int32_t mixPriority() const { return mixPriority_; }
  void setMixPriority(int32_t priority) { mixPriority_ = priority; }
  bool isMixing() const { return isMixing_; }
  bool needMixing() const { return needMixing_; }
  void setNeedMixing(bool need) { needMixing_ = need; }
  TLKJitterBuffer& jitterBuffer() { return *jitterBuffer_; }

  // Since the session began: packets taken in, frames decoded from their own packet, rebuilt from the
  // next packet's redundancy, and made up by concealment.
  struct Counters {
    int64_t packetsReceived = 0, framesDecoded = 0, framesRecovered = 0, framesConcealed = 0;
  };
  Counters counters() const;

 private:
  TLKAudioSessionIn(int64_t uid, std::unique_ptr<TLKOpus> opus, TLKSdwan& service, TLKCallQualityMgr& quality,
                    std::weak_ptr<TLKAudioSessionInDelegate> delegate);
  void updateMixPriority(const std::optional<TLKAudioFrameContext>& context);
  bool decideMixing(int32_t threshold);
  // One pull from the jitter buffer into the playout ring; `framesPer20ms` follows the frame decoded.
  void pullOneFrame(bool mixing, int32_t& framesPer20ms);
  void reportPullToQuality(bool stallStarts, bool gotFrame, int64_t nowMs);
  void appendSilence();
  void updateVolume(std::span<const int16_t> block, int32_t framesPer20ms);

  TLKSdwan& service_;
  TLKCallQualityMgr& quality_;
  TLKRingBuffer playRingBuffer_;
  std::unique_ptr<TLKOpus> opus_;
  std::shared_ptr<TLKJitterBuffer> jitterBuffer_;
  std::weak_ptr<TLKAudioSessionInDelegate> delegate_;
  int32_t audioVolume_ = 0;
  int32_t count_ = 0;
  std::atomic<bool> isRobot_{false};
  int32_t repeatCount_ = 0;
  bool droping_ = false;
  std::atomic<bool> isMixing_{false};
  std::atomic<bool> needMixing_{true};
  std::atomic<int16_t> currentSeqid_{0};
  std::atomic<int32_t> audioRepeatFactor_{0};
  std::atomic<int32_t> mixPriority_{100};
  std::atomic<int64_t> from_{0};
  std::atomic<int64_t> packetsReceived_{0}, framesDecoded_{0}, framesRecovered_{0}, framesConcealed_{0};
};

}  // namespace tlk
