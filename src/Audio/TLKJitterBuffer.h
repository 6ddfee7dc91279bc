#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Audio/TLKBufferFrame.h"

namespace tlk {

class Queue;
class RandomSource;
class TLKCallQualityMgr;
class TLKLogger;
class TLKSdwan;

// States of a jitter buffer.
enum : uint8_t {
  TLKJitterStateWaiting = 0,
  TLKJitterStatePlaying = 1,
  TLKJitterStateAccelerating = 2,
};

// Encoded audio of one remote member: ordered by 16-bit sequence number and released one frame per
// pull. The target length (in frames) grows after underruns, shrinks on a timer when the buffer stayed
// comfortably full, and fast play starts when far more than the target waits. Gaps are marked for
// redundancy, repeated or concealed; every decision lands in a per-number event log that is dumped
// when the buffer goes away.
//
// `putFrame` and `getFrame` hold the buffer's lock; the timer (on the transport's shared queue) and
// the video side change only atomic fields, seen at the next pull.
class TLKJitterBuffer : public std::enable_shared_from_this<TLKJitterBuffer> {
 public:
  static constexpr int16_t kInitialBufferLength = 6;
  static constexpr size_t kMaxFrames = 200;
  static constexpr int32_t kMaxExtraForVideoDelay = 20;

  // Registers with the quality side's frame data and starts the adaptation timer. `random` draws the
  // buffer's identity and the sampled logs; the service gives the log and the shared queue. The
  // service, the quality manager and `random` must outlive the buffer.
  static std::shared_ptr<TLKJitterBuffer> make(TLKSdwan& service, TLKCallQualityMgr& quality,
                                               RandomSource& random);
  ~TLKJitterBuffer();
  TLKJitterBuffer(const TLKJitterBuffer&) = delete;
  TLKJitterBuffer& operator=(const TLKJitterBuffer&) = delete;

  // Also registers the loss-rate source for the member and records the target length.
  void setFrom(int64_t uid);
  int64_t from() const { return from_.load(std::memory_order_relaxed); }

  void putFrame(std::shared_ptr<TLKBufferFrame> frame);
  // One pull: the next frame, the previous one again (a repeat), or nothing.
  std::shared_ptr<TLKBufferFrame> getFrame();

  bool isWaiting() const { return getState() == TLKJitterStateWaiting; }
  bool isAccelerating() const { return getState() == TLKJitterStateAccelerating; }
  uint8_t getState() const { return state_.load(std::memory_order_relaxed); }

  // Modes 1..3 of the application's audio preference; other values change nothing.
  void setAudioPreferredMode(int32_t mode);
  // Frames of extra delay the video side asks for, 0..20. Raises the extra; only the timer lowers it.
  void setExtraForVideoDelay(int32_t frames);

  int32_t lostRate() const { return lostRate_.load(std::memory_order_relaxed); }
  void setLostRate(int32_t lostRate) { lostRate_.store(lostRate, std::memory_order_relaxed); }

  void recordBufferLengthIfGetFrame();
  // The periodic adaptation step; reschedules itself while the buffer lives.
  void timerAction();

  // Symbol of an event-log code in the dump.
  static std::string_view bufferToString(int32_t code);

  // Introspection for diagnostics and tests.
  int16_t bufferLength() const { return bufferLength_.load(std::memory_order_relaxed); }
  int32_t extraForVideoDelay() const { return extra_.load(std::memory_order_relaxed); }
  int32_t maxJitterBufferLength() const { return maxJitterBufferLength_.load(std::memory_order_relaxed); }
  int32_t minJitterBufferLength() const { return minJitterBufferLength_.load(std::memory_order_relaxed); }
  int32_t maxNumNotReady() const { return maxNumNotReady_.load(std::memory_order_relaxed); }
  int32_t checkInterval() const { return checkInterval_.load(std::memory_order_relaxed); }
  const std::string& rOid() const { return rOid_; }
  uint16_t lastSeq() const;
  int8_t seqlog(uint16_t seq) const;
  std::vector<int16_t> bufferedSeqids() const;

 private:
  TLKJitterBuffer(TLKSdwan& service, TLKCallQualityMgr& quality, RandomSource& random);

  // What a pull decided that must happen outside the lock.
  struct PullEffects {
    bool recordTarget = false;
    bool headBeforeLastSeq = false;
  };
  std::shared_ptr<TLKBufferFrame> pullLocked(PullEffects& effects);
  std::shared_ptr<TLKBufferFrame> underrunLocked(PullEffects& effects);
  std::shared_ptr<TLKBufferFrame> releaseHeadLocked();
  void insertLocked(std::shared_ptr<TLKBufferFrame> frame);
  void noteLateLocked(uint16_t number);
  void updateLostRateLocked();
  int32_t readyRunLocked() const;
  void markSkippedLocked(uint16_t from, int32_t count);
  void scheduleTimer();
  // The event log as symbols, from the first logged number up to `lastSeq`.
  std::string dumpSeqlog(int32_t& start, int32_t& end);

  TLKLogger& logger_;
  Queue& sharedQueue_;
  TLKCallQualityMgr& quality_;
  RandomSource& random_;
  const std::string rOid_;

  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<TLKBufferFrame>> buffer_;  // ascending by sequence number
  uint16_t lastSeq_ = 0;
  // `lastSeq_` holds a real number; 0 is a valid one once the stream wraps.
  bool hasLastSeq_ = false;
  std::shared_ptr<TLKBufferFrame> lastFrame_;
  uint32_t playCount_ = 0;
  int32_t waitCount_ = 0;
  std::array<int8_t, 65536> seqlog_{};

  // Written by the timer or the video side as well as by pulls.
  std::atomic<uint8_t> state_{TLKJitterStateWaiting};
  std::atomic<int16_t> bufferLength_{kInitialBufferLength};
  std::atomic<int16_t> minReadyLastSecond_{10000};
  std::atomic<int16_t> numNotReady_{0};
  std::atomic<int16_t> numWaiting_{0};
  std::atomic<int32_t> maxJitterBufferLength_{30};
  std::atomic<int32_t> minJitterBufferLength_{2};
  std::atomic<int32_t> extra_{0};
  std::atomic<int32_t> maxNumNotReady_{3};
  std::atomic<int32_t> checkInterval_{5};
  std::atomic<int32_t> lostRate_{0};
  std::atomic<int64_t> from_{0};
};

}  // namespace tlk
