#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "Audio/TLKAudioMixer.h"

namespace tlk {

class TLKAudioSessionIn;
class TLKAudioSessionInDelegate;
class TLKCallQualityMgr;
class TLKLogger;
class TLKSdwan;

// The engine's receive side: one session per remote member, made on the member's first packet, and the
// choice of the loudest `maxMixNum` members to mix. The lock guards only the lookups; sessions work
// outside it.
class TLKAudioReceiver : public TLKAudioMixerDelegate {
 public:
  static constexpr int32_t kDefaultMaxMixNum = 5;

  TLKAudioReceiver(TLKSdwan& service, TLKCallQualityMgr& quality, int32_t sampleRate, int32_t frameMs,
                   std::weak_ptr<TLKAudioSessionInDelegate> sessionDelegate);
  ~TLKAudioReceiver() override;

  // Transport delivery thread.
  void didReceiveAudioData(std::span<const uint8_t> payload, std::span<const uint8_t> context, int16_t seqId,
                           int64_t uid);
  // Playback thread: a block of `size` bytes from each member mixed now.
  std::vector<std::vector<int16_t>> requestDataFromAudioInsOfSize(int32_t size) override;

  // Nothing means everybody.
  void setActiveParticipants(std::optional<std::vector<int64_t>> participants);
  void setAudioAcceptList(std::optional<std::set<int64_t>> acceptList);
  void setMaxMixNum(int32_t maxMixNum);
  // 1..20 as given; anything else is logged and becomes 10.
  static int32_t checkedMaxMixNum(int32_t maxMixNum, TLKLogger& logger);
  int32_t getMaxMixNum() const;
  void setAudioPreferredMode(int32_t mode);

  // The repeat factor the transport asks for a member (0..5), following its jitter-buffer loss.
  int32_t requestJitterBufferAudioRepeatFactorOf(int64_t uid);
  // Over the mixed members: the mean of loss rate plus five times the repeat factor; 0 for none.
  int32_t getJitterBuffersAverageLossRateIns() const;
  int16_t getCurrentPlayingSeqidOf(int64_t uid) const;
  int32_t getAudioFrameMsOf(int64_t uid) const;
  void setVideoDelayExtra(int32_t frames, int64_t uid);
  std::shared_ptr<TLKAudioSessionIn> session(int64_t uid) const;
  std::vector<std::shared_ptr<TLKAudioSessionIn>> sessions() const;

 private:
  int32_t mixThreshold(const std::vector<std::shared_ptr<TLKAudioSessionIn>>& sessions) const;

  TLKSdwan& service_;
  TLKCallQualityMgr& quality_;
  const int32_t sampleRate_;
  const int32_t frameMs_;
  std::weak_ptr<TLKAudioSessionInDelegate> sessionDelegate_;
  mutable std::mutex mutex_;
  std::map<int64_t, std::shared_ptr<TLKAudioSessionIn>> audioSessionIns_;
  std::optional<std::vector<int64_t>> activeParticipants_;
  std::optional<std::set<int64_t>> audioAcceptList_;
  int32_t maxMixNum_ = kDefaultMaxMixNum;
  int32_t preferredMode_ = 1;
};

}  // namespace tlk
