/*
 * Turns one remote member's packets into playback blocks. processReceiveAudioData copies each
 * packet into a frame for the jitter buffer and moves the member's mix priority toward the volume
 * level its context carries. requestDataOfSize decides whether the member is mixed against the
 * caller's threshold, then pulls frames one at a time until the ring holds a whole block,
 * decoding, concealing or filling silence. Each pull reports playing and stalls to the quality
 * manager, and each block feeds a smoothed volume that the delegate hears every 10 × framesPer20ms
 * blocks.
 */
#include "Audio/TLKAudioSessionIn.h"

#include <array>
#include <cstring>

#include "Audio/TLKAudioSendChoice.h"
#include "Audio/TLKAudioVolume.h"
#include "Audio/TLKBufferFrame.h"
#include "Audio/TLKJitterBuffer.h"
#include "CallQualityReport/TLKCallQualityMgr.h"
#include "Runtime/Clock.h"
#include "Runtime/Runtime.h"
#include "Transport/TLKLog.h"
#include "Transport/TLKRecordingMember.h"
#include "Transport/TLKSdwan.h"

namespace tlk {

namespace {
// 40 ms at 48000 Hz, the longest frame.
constexpr size_t kDecodeAreaSamples = 1920;
}  // namespace

// The constructor is private, so every session made here has a working codec; a refused rate or
// duration gives null instead.
std::unique_ptr<TLKAudioSessionIn> TLKAudioSessionIn::initWithFrom(
    int64_t uid, int32_t sampleRate, int32_t frameMs, TLKSdwan& service, TLKCallQualityMgr& quality,
    std::weak_ptr<TLKAudioSessionInDelegate> delegate) {
  auto opus = TLKOpus::initWithSampleRate(sampleRate, frameMs, service.logger());
  if (!opus) return nullptr;
  return std::unique_ptr<TLKAudioSessionIn>(
      new TLKAudioSessionIn(uid, std::move(opus), service, quality, std::move(delegate)));
}

TLKAudioSessionIn::TLKAudioSessionIn(int64_t uid, std::unique_ptr<TLKOpus> opus, TLKSdwan& service,
                                     TLKCallQualityMgr& quality,
                                     std::weak_ptr<TLKAudioSessionInDelegate> delegate)
    : service_(service),
      quality_(quality),
      playRingBuffer_(service.logger(), TLKRingBuffer::kDefaultBufferSize),
      opus_(std::move(opus)),
      jitterBuffer_(TLKJitterBuffer::make(service, quality, service.runtime().random())),
      delegate_(std::move(delegate)) {
  playRingBuffer_.setSampleRate(opus_->sampleRate());
  jitterBuffer_->setFrom(uid);
  setFrom(uid);
}

TLKAudioSessionIn::~TLKAudioSessionIn() = default;

void TLKAudioSessionIn::setFrom(int64_t uid) {
  from_ = uid;
  // A recording member is never mixed and reports no loss.
  isRobot_ = TLKIsRecordingMember(uid);
}

void TLKAudioSessionIn::setAudioPreferredMode(int32_t mode) {
  jitterBuffer_->setAudioPreferredMode(mode);
}

void TLKAudioSessionIn::setVideoDelayExtra(int32_t frames) {
  jitterBuffer_->setExtraForVideoDelay(frames);
}

int32_t TLKAudioSessionIn::getJitterBufferLostRate() const {
  // Members not mixed count as 0 loss, so only mixed members raise the receiver's average.
  return isRobot_ || !isMixing_ ? 0 : jitterBuffer_->lostRate();
}

void TLKAudioSessionIn::processReceiveAudioData(std::span<const uint8_t> payload,
                                                const std::optional<TLKAudioFrameContext>& context,
                                                int16_t seqId, int64_t uid) {
  // A packet carrying another uid is logged and dropped, but still stamps the quality start time
  // below.
  if (uid != from_) {
    TLK_LOG(service_.logger(), TLKLogLevelWarning, "incorrect from:%lld", (long long)uid);
  } else {
    auto frame = std::make_shared<TLKBufferFrame>();
    frame->data.assign(payload.begin(), payload.end());
    frame->seqid = seqId;
    frame->context = context;
    updateMixPriority(context);
    jitterBuffer_->putFrame(std::move(frame));
    ++packetsReceived_;
    quality_.addAudioData(int64_t(payload.size()), uid);
  }
  quality_.startTime(service_.serverTimestampMs(), uid);
}

void TLKAudioSessionIn::updateMixPriority(const std::optional<TLKAudioFrameContext>& context) {
  const int32_t volume = context ? context->volume() : 0;
  const auto level = TLKAudioVolumeLevelOf(volume);
  // A missing context reads as volume 0; when that volume maps to no level, the priority is left
  // unchanged.
  if (!level) return;
  const int32_t priority = mixPriority_;
  // Rises by a fifth of the gap and falls by a twentieth, with integer truncation: priority 100
  // and level 50 gives (50 + 1900) / 20 = 97, and priority 50 and level 100 gives (100 + 200) / 5
  // = 60.
  mixPriority_ = *level > priority ? (*level + 4 * priority) / 5 : (*level + 19 * priority) / 20;
}

bool TLKAudioSessionIn::decideMixing(int32_t threshold) {
  bool mixing = false;
  if (!isRobot_) {
    const int32_t priority = mixPriority_;
    // Hysteresis: at threshold 60 a new member needs 60, but one already mixed stays down to 30. A
    // waiting jitter buffer or a cleared needMixing_ always excludes the member.
    mixing = (priority >= threshold || (isMixing_ && priority >= threshold / 2)) &&
             !jitterBuffer_->isWaiting() && needMixing_;
  }
  isMixing_ = mixing;
  return mixing;
}

std::optional<std::vector<int16_t>> TLKAudioSessionIn::requestDataOfSize(int32_t size, int32_t threshold) {
  const bool mixing = decideMixing(threshold);
  // While the buffer waits, priority decays by 2% per block, e.g. 100 to 98.
  if (jitterBuffer_->isWaiting()) mixPriority_ = mixPriority_ * 49 / 50;

  // An odd byte size rounds down to whole samples; a negative size gives an empty block.
  std::vector<int16_t> block(size_t(std::max(size, 0)) / 2);
  const int32_t bytes = int32_t(block.size() * 2);
  int32_t framesPer20ms = 2;
  // Enough pulls for the block in 5 ms frames with room for skipped ones. A decoder that fails every
  // frame must not keep the playback thread here: the rest of the block is then silence.
  const int32_t maxPulls = 4 * (bytes / std::max(opus_->sampleRate() / 100, 1) + 2);
  int32_t pulls = 0;
  while (!playRingBuffer_.getData(block.data(), bytes)) {
    if (pulls++ == maxPulls) {
      // Whatever whole samples are left go out, and the rest of the block is zeroed.
      const int32_t available = playRingBuffer_.availableDataSize() & ~1;
      playRingBuffer_.getData(block.data(), available);
      std::memset(block.data() + available / 2, 0, size_t(bytes - available));
      break;
    }
    pullOneFrame(mixing, framesPer20ms);
  }
  // Volume is tracked even when the member is not mixed, in which case the block holds silence and
  // nothing is returned.
  updateVolume(block, framesPer20ms);
  if (!mixing) return std::nullopt;
  return block;
}

void TLKAudioSessionIn::pullOneFrame(bool mixing, int32_t& framesPer20ms) {
  TLKLogger& logger = service_.logger();
  const auto frame = jitterBuffer_->getFrame();
  const int64_t nowMs = service_.runtime().clock().wallMs();
  bool stallStarts = false;
  if (frame) {
    droping_ = frame->isDroppable;
    repeatCount_ = 0;
  } else {
    ++repeatCount_;
    // A stall starts on the second empty pull in a row, and never right after a droppable frame,
    // so a single gap is not counted.
    stallStarts = repeatCount_ == 2 && !droping_;
  }
  reportPullToQuality(stallStarts, frame != nullptr, nowMs);

  std::array<int16_t, kDecodeAreaSamples> area;
  auto append = [&](int32_t decoded, const char* failure) {
    if (decoded < 1) {
      TLK_LOG(logger, TLKLogLevelWarning, "%s", failure);
      return false;
    }
    playRingBuffer_.putFrame(area.data(), decoded * 2);
    return true;
  };
  if (!frame) {
    // An empty pull still puts audio in the ring, concealment when mixed, silence otherwise, so
    // the fill loop keeps progressing.
    if (mixing) {
      if (append(opus_->decode({}, area), "opus decode with NULL failed")) ++framesConcealed_;
    } else {
      appendSilence();
    }
    return;
  }
  currentSeqid_ = frame->seqid;
  // A droppable frame moves the playing seqid but adds no audio; the caller's loop simply pulls
  // again.
  if (frame->isDroppable) return;
  if (frame->context) {
    const int32_t ms = TLKAudioFrameMsOf(*frame->context);
    opus_->setFrameMs(ms);
    // 5 ms gives 4, 10 ms gives 2, and 20 or 40 ms gives 1.
    framesPer20ms = ms == 5 ? 4 : ms == 10 ? 2 : 1;
  } else {
    TLK_LOG(logger, TLKLogLevelWarning, "context error");
    framesPer20ms = 1;
  }
  if (!mixing) {
    appendSilence();
    return;
  }
  // The lost frame rebuilt from this packet's redundancy goes into the ring before this packet's
  // own audio, keeping the order.
  if (frame->isPreviousFrameLost && append(opus_->decodeWithFEC(frame->data, area), "decodeWithFEC failed"))
    ++framesRecovered_;
  if (!append(opus_->decode(frame->data, area), "opus decode failed")) return;
  ++framesDecoded_;
  // Fast play is tried only on seqids divisible by framesPer20ms, at most once per 20 ms of audio.
  if (jitterBuffer_->isAccelerating() && frame->seqid % framesPer20ms == 0)
    playRingBuffer_.tryFastPlay(frame->fastLevel);
}

TLKAudioSessionIn::Counters TLKAudioSessionIn::counters() const {
  return {packetsReceived_, framesDecoded_, framesRecovered_, framesConcealed_};
}

void TLKAudioSessionIn::reportPullToQuality(bool stallStarts, bool gotFrame, int64_t nowMs) {
  const int64_t uid = from_;
  if (!isRobot_ && needMixing_) {
    quality_.start(TLKQMedia::Audio, uid, nowMs);
    // A stall lasts until a frame comes again; ending it at the next empty pull would measure every
    // stall as one pull long.
    if (stallStarts) {
      quality_.startFreeze(TLKQMedia::Audio, uid, nowMs);
    } else if (gotFrame) {
      quality_.endFreeze(TLKQMedia::Audio, uid, nowMs);
    }
    quality_.startAudio(true, nowMs, uid);
  } else {
    // Recording members and members not wanted in the mix end their audio tracking on every pull.
    quality_.end(TLKQMedia::Audio, uid, nowMs);
    quality_.startAudio(false, nowMs, uid);
  }
}

void TLKAudioSessionIn::appendSilence() {
  std::array<int16_t, kDecodeAreaSamples> zeros{};
  // Silence is one decoder frame, capped at the 1920-sample area.
  playRingBuffer_.putFrame(zeros.data(), std::min<int32_t>(opus_->getDecFrameSize(), kDecodeAreaSamples) * 2);
}

void TLKAudioSessionIn::updateVolume(std::span<const int16_t> block, int32_t framesPer20ms) {
  const int32_t level = TLKAudioMeanLevel(block);
  const int32_t weight = 10 * framesPer20ms;
  // With 10 ms frames the weight is 20: volume 0 and block level 210 gives 210 / 21 = 10.
  audioVolume_ = (audioVolume_ * weight + level) / (weight + 1);
  if (++count_ >= weight) {
    count_ = 0;
    if (auto target = delegate_.lock()) target->reportAudioVolume(audioVolume_, from_);
  }
}

}  // namespace tlk
