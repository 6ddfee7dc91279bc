/*
 * Reorders received audio packets by 16-bit sequence number and releases one per pull, adapting
 * its target length to the network. putFrame inserts in order under the mutex. Each pull chooses
 * between waiting, releasing the head, repeating the last frame and skipping a gap, and writes a
 * code per sequence number into seqlog_. A timer on the shared queue shrinks the target when the
 * buffer stayed well filled, resets the per-period counters and reschedules itself.
 */
#include "Audio/TLKJitterBuffer.h"

#include <algorithm>

#include "Audio/TLKSeqNum.h"
#include "CallQualityReport/TLKCallQualityMgr.h"
#include "Runtime/Random.h"
#include "Runtime/Uuid.h"
#include "Transport/TLKLog.h"
#include "Transport/TLKSdwan.h"

namespace tlk {

namespace {

// Marks a period with no playing pull; the timer does not shrink while minReadyLastSecond_ still
// holds it.
constexpr int16_t kNoPullSeen = 10000;

bool isLossCode(int8_t code) {
  return code == 0 || code == 10 || code == 20 || code == 30;
}

// Silence packets are thinned harder the faster the buffer plays.
bool isDroppableSilence(int16_t seqid, int32_t level) {
  // Example: at level 1, only seqids divisible by 5 are dropped; at level 3 and above, every
  // silence packet is.
  switch (level) {
    case 0:
      return seqid % 15 == 0;
    case 1:
      return seqid % 5 == 0;
    case 2:
      return seqid % 2 == 0;
    default:
      return true;
  }
}

}  // namespace

std::shared_ptr<TLKJitterBuffer> TLKJitterBuffer::make(TLKSdwan& service, TLKCallQualityMgr& quality,
                                                       RandomSource& random) {
  // Registration and the first timerAction run only after construction, because scheduling the
  // timer needs weak_from_this, which requires the shared pointer to exist.
  std::shared_ptr<TLKJitterBuffer> buffer(new TLKJitterBuffer(service, quality, random));
  buffer->quality_.registerObj(TLKFrameDataTypeAudio, buffer->rOid_);
  buffer->timerAction();
  return buffer;
}

TLKJitterBuffer::TLKJitterBuffer(TLKSdwan& service, TLKCallQualityMgr& quality, RandomSource& random)
    : logger_(service.logger()),
      sharedQueue_(service.dispatch().sharedQueue()),
      quality_(quality),
      random_(random),
      rOid_(uuidString(random)) {
  buffer_.reserve(kMaxFrames + 1);
}

void TLKJitterBuffer::setFrom(int64_t uid) {
  from_.store(uid, std::memory_order_relaxed);
  quality_.registerJitterLostRecord(uid, [weak = weak_from_this()]() -> int32_t {
    auto self = weak.lock();
    return self ? self->lostRate() : 0;
  });
  recordBufferLengthIfGetFrame();
}

void TLKJitterBuffer::recordBufferLengthIfGetFrame() {
  quality_.recordJitter(from(), bufferLength());
}

void TLKJitterBuffer::setAudioPreferredMode(int32_t mode) {
  struct Params {
    int32_t maxLength, minLength, maxNumNotReady, checkInterval;
  };
  // Each row gives maximum length, minimum length, empty pulls before rebuffering and timer
  // interval; mode 1 selects the first row.
  static constexpr Params kModes[] = {{30, 2, 4, 4}, {20, 2, 5, 3}, {45, 4, 3, 5}};
  if (mode < 1 || mode > 3) return;
  const Params& p = kModes[mode - 1];
  maxJitterBufferLength_.store(p.maxLength, std::memory_order_relaxed);
  minJitterBufferLength_.store(p.minLength, std::memory_order_relaxed);
  maxNumNotReady_.store(p.maxNumNotReady, std::memory_order_relaxed);
  checkInterval_.store(p.checkInterval, std::memory_order_relaxed);
}

void TLKJitterBuffer::setExtraForVideoDelay(int32_t frames) {
  if (frames < 0) {
    TLK_LOG(logger_, TLKLogLevelWarning, "incorrect jitter buffer extra:%d for video delay", frames);
    return;
  }
  if (frames > kMaxExtraForVideoDelay) {
    TLK_LOG(logger_, TLKLogLevelWarning, "too large jitter buffer extra:%d for video delay, max = 20",
            frames);
    frames = kMaxExtraForVideoDelay;
  }
  int32_t current = extra_.load(std::memory_order_relaxed);
  // The extra can only rise here: the loop retries when another thread changed it, and stops once
  // the stored value is at least as large.
  while (frames > current && !extra_.compare_exchange_weak(current, frames, std::memory_order_relaxed)) {
  }
}

// --- insertion ---

void TLKJitterBuffer::putFrame(std::shared_ptr<TLKBufferFrame> frame) {
  if (!frame) return;
  std::lock_guard lock(mutex_);
  const auto number = uint16_t(frame->seqid);
  // A frame at or before the last released sequence number is too late to play; it is only
  // recorded in seqlog_.
  if (hasLastSeq_ && !seqIsAfter(number, lastSeq_)) {
    noteLateLocked(number);
    return;
  }
  insertLocked(std::move(frame));
  // Past the cap, the 20 oldest frames are dropped at once.
  if (buffer_.size() > kMaxFrames) buffer_.erase(buffer_.begin(), buffer_.begin() + 20);
  // Waiting ends at half the target length, and lastSeq_ is set one before the head so that the
  // next pull releases the head as the expected frame.
  if (getState() == TLKJitterStateWaiting && int32_t(buffer_.size()) >= bufferLength() / 2) {
    state_.store(TLKJitterStatePlaying, std::memory_order_relaxed);
    lastSeq_ = uint16_t(buffer_.front()->seqid - 1);
    hasLastSeq_ = true;
  }
}

void TLKJitterBuffer::noteLateLocked(uint16_t number) {
  int8_t& entry = seqlog_[number];
  if (entry == 0) {
    // Only a late frame whose entry is 0 gets its distance recorded, held at -127 or above;
    // entries 10, 20 and 30 are raised by one, and any other entry is left alone.
    entry = int8_t(std::max(seqDiff(number, lastSeq_) - 1, -127));
  } else if (entry == 10 || entry == 20 || entry == 30) {
    ++entry;
  }
}

void TLKJitterBuffer::insertLocked(std::shared_ptr<TLKBufferFrame> frame) {
  const auto number = uint16_t(frame->seqid);
  auto it = buffer_.end();
  // The scan runs back from the end, so an in-order packet stops the loop at once; a duplicate
  // number keeps the first copy.
  while (it != buffer_.begin()) {
    const int32_t d = seqDiff(number, uint16_t((*std::prev(it))->seqid));
    if (d == 0) return;  // duplicate
    if (d > 0) break;
    --it;
  }
  buffer_.insert(it, std::move(frame));
}

// --- pull ---

std::shared_ptr<TLKBufferFrame> TLKJitterBuffer::getFrame() {
  PullEffects effects;
  std::shared_ptr<TLKBufferFrame> frame;
  {
    std::lock_guard lock(mutex_);
    frame = pullLocked(effects);
  }
  // Recording and logging run after the mutex is released; PullEffects carries what the pull
  // decided.
  if (effects.recordTarget) recordBufferLengthIfGetFrame();
  if (effects.headBeforeLastSeq) TLK_LOG(logger_, TLKLogLevelError, "应该不会发生******");
  return frame;
}

std::shared_ptr<TLKBufferFrame> TLKJitterBuffer::pullLocked(PullEffects& effects) {
  if (++playCount_ % 100 == 0) updateLostRateLocked();

  if (getState() == TLKJitterStateWaiting) {
    int8_t& entry = seqlog_[lastSeq_];
    entry = entry < 100 ? int8_t(100) : int8_t(std::min(entry + 1, 127));
    // On the 101st consecutive waiting pull, the target falls back to the initial length and the
    // count restarts.
    if (waitCount_++ >= 100) {
      waitCount_ = 0;
      bufferLength_.store(kInitialBufferLength, std::memory_order_relaxed);
      effects.recordTarget = true;
    }
    return nullptr;
  }
  waitCount_ = 0;

  if (getState() == TLKJitterStatePlaying) {
    const int32_t ready = readyRunLocked();
    if (ready < minReadyLastSecond_.load(std::memory_order_relaxed)) {
      minReadyLastSecond_.store(int16_t(ready), std::memory_order_relaxed);
    }
  }

  if (buffer_.empty()) return underrunLocked(effects);

  auto& head = buffer_.front();
  const auto number = uint16_t(head->seqid);
  const int32_t d = seqDiff(number, lastSeq_);
  if (d < 0) {
    effects.headBeforeLastSeq = true;
    return nullptr;
  }
  // A gap above 10, or any gap while accelerating, is skipped outright: the missing numbers are
  // marked 0 and the head is released.
  if (d > 10 || getState() == TLKJitterStateAccelerating) {
    markSkippedLocked(uint16_t(lastSeq_ + 1), d - 1);
    if (d == 2) {
      head->isPreviousFrameLost = true;
      seqlog_[uint16_t(number - 1)] = 10;
    }
    return releaseHeadLocked();
  }
  if (d >= 3) {
    // A gap of 2 to 9 frames: repeat the previous frame twice, then conceal and move on so that the
    // next pull can rebuild the frame just before the head from its redundancy.
    ++lastSeq_;
    if (lastFrame_ && ++lastFrame_->repeatTimes <= 2) {
      seqlog_[lastSeq_] = 30;
      return lastFrame_;
    }
    seqlog_[lastSeq_] = 20;
    // Example: lastSeq_ is 10, the head is 15, and the last frame is freshly released. Pull 1
    // repeats it at 11 and pull 2 repeats it at 12. Pull 3 reaches 13, marks 20 and conceals. The
    // next pull then sees d == 2 and flags the head.
    markSkippedLocked(uint16_t(lastSeq_ + 1), seqDiff(uint16_t(number - 2), lastSeq_));
    lastSeq_ = uint16_t(number - 2);
    return nullptr;
  }
  if (d == 2) {
    head->isPreviousFrameLost = true;
    seqlog_[uint16_t(number - 1)] = 10;
  }
  return releaseHeadLocked();
}

std::shared_ptr<TLKBufferFrame> TLKJitterBuffer::underrunLocked(PullEffects& effects) {
  // After maxNumNotReady empty pulls in a period, the buffer rebuffers and the target grows by one
  // plus this period's rebufferings, capped at the maximum plus the video extra. Example: target
  // 10, one earlier rebuffer, gives 12.
  if (numNotReady_.fetch_add(1, std::memory_order_relaxed) + 1 >= maxNumNotReady()) {
    const int32_t cap = maxJitterBufferLength() + extraForVideoDelay();
    const int32_t grown = bufferLength() + numWaiting_.load(std::memory_order_relaxed) + 1;
    bufferLength_.store(int16_t(std::min(grown, cap)), std::memory_order_relaxed);
    effects.recordTarget = true;
    state_.store(TLKJitterStateWaiting, std::memory_order_relaxed);
    minReadyLastSecond_.store(0, std::memory_order_relaxed);
    numNotReady_.store(0, std::memory_order_relaxed);
    numWaiting_.fetch_add(1, std::memory_order_relaxed);
  }
  if (!lastFrame_) return nullptr;
  // repeatTimes is shared with the gap path, so the last frame is handed out again at most twice
  // however the repeats arise.
  if (++lastFrame_->repeatTimes > 2) {
    seqlog_[lastSeq_] = 60;
    return nullptr;
  }
  seqlog_[lastSeq_] = 50;
  return lastFrame_;
}

std::shared_ptr<TLKBufferFrame> TLKJitterBuffer::releaseHeadLocked() {
  auto head = std::move(buffer_.front());
  buffer_.erase(buffer_.begin());
  lastSeq_ = uint16_t(head->seqid);
  hasLastSeq_ = true;
  lastFrame_ = head;
  seqlog_[lastSeq_] = 1;

  const int32_t n = int32_t(buffer_.size()) + 1;  // the head included
  const int32_t target = bufferLength();
  const uint8_t state = getState();
  // Example: with target 8 and 17 frames, playing switches to accelerating; it returns to playing
  // once fewer than 8, or at most 4, remain.
  if (n > 2 * target && n >= 16 && state == TLKJitterStatePlaying) {
    state_.store(TLKJitterStateAccelerating, std::memory_order_relaxed);
    minReadyLastSecond_.store(0, std::memory_order_relaxed);
  } else if ((n < target || n <= 4) && state == TLKJitterStateAccelerating) {
    state_.store(TLKJitterStatePlaying, std::memory_order_relaxed);
  }

  if (getState() == TLKJitterStateAccelerating) {
    // Example: 45 frames with target 8 give 45 / 20 = 2; the level never exceeds 6.
    const int32_t level = std::min(n / std::max(2 * target, 20), 6);
    if (head->data.size() <= 3 && isDroppableSilence(head->seqid, level)) {
      head->isDroppable = true;
      seqlog_[lastSeq_] = 40;
    } else {
      head->fastLevel = level;
      seqlog_[lastSeq_] = int8_t(level + 2);
    }
  }
  return head;
}

int32_t TLKJitterBuffer::readyRunLocked() const {
  int32_t run = 0;
  for (const auto& frame : buffer_) {
    if (uint16_t(frame->seqid) != uint16_t(lastSeq_ + run + 1)) break;
    ++run;
  }
  return run;
}

void TLKJitterBuffer::markSkippedLocked(uint16_t from, int32_t count) {
  for (int32_t i = 0; i < count; ++i) seqlog_[uint16_t(from + i)] = 0;
}

void TLKJitterBuffer::updateLostRateLocked() {
  int32_t lost = 0;
  // Counts lost codes over the 100 numbers ending at lastSeq_ and blends them in at weight 1/5: a
  // previous rate of 10 and 20 lost give 12.
  for (int32_t i = 0; i < 100; ++i) lost += isLossCode(seqlog_[uint16_t(lastSeq_ - i)]);
  setLostRate((lost + 4 * lostRate()) / 5);
}

// --- adaptation timer ---

void TLKJitterBuffer::timerAction() {
  const int32_t m = minReadyLastSecond_.load(std::memory_order_relaxed);
  const int32_t target = bufferLength();
  const int32_t extra = extraForVideoDelay();
  if (1 < m && m != kNoPullSeen && target > minJitterBufferLength() + extra) {
    // Example: target 12 and a smallest run of 6 give a step of (6 - 2) / 2 + 1 = 3; below a
    // target of 10 the step is always 1, and a run above 7 gives 3.
    const int32_t step = target < 10 ? 1 : m > 7 ? 3 : (m - 2) / 2 + 1;
    bufferLength_.store(int16_t(target - step), std::memory_order_relaxed);
    state_.store(TLKJitterStateAccelerating, std::memory_order_relaxed);
    if (random_.oneIn(3)) {
      TLK_LOG(logger_, TLKLogLevelInfo, "decrease bufferlength of %lld -->: %d. extraVideo:%d (1/3)", from(),
              target - step, extra);
    }
    recordBufferLengthIfGetFrame();
  }
  minReadyLastSecond_.store(kNoPullSeen, std::memory_order_relaxed);
  numNotReady_.store(0, std::memory_order_relaxed);
  numWaiting_.store(0, std::memory_order_relaxed);
  int32_t current = extra_.load(std::memory_order_relaxed);
  while (current > 0 && !extra_.compare_exchange_weak(current, current - 1, std::memory_order_relaxed)) {
  }
  scheduleTimer();
}

void TLKJitterBuffer::scheduleTimer() {
  // The interval is read each time the timer is scheduled, so a mode change applies from the next
  // tick; the weak capture ends the chain once the buffer is gone.
  sharedQueue_.after(double(checkInterval()), [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->timerAction();
  });
}

// --- introspection ---

uint16_t TLKJitterBuffer::lastSeq() const {
  std::lock_guard lock(mutex_);
  return lastSeq_;
}

int8_t TLKJitterBuffer::seqlog(uint16_t seq) const {
  std::lock_guard lock(mutex_);
  return seqlog_[seq];
}

std::vector<int16_t> TLKJitterBuffer::bufferedSeqids() const {
  std::lock_guard lock(mutex_);
  std::vector<int16_t> seqids;
  seqids.reserve(buffer_.size());
  for (const auto& frame : buffer_) seqids.push_back(frame->seqid);
  return seqids;
}

}  // namespace tlk
