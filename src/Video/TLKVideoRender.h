#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Runtime/Runtime.h"
#include "Video/TLKRenderFrame.h"
#include "Video/TLKVideoAudioSync.h"

namespace tlk {

class TLKCallQualityMgr;
class TLKLogger;

// Receiver of the frames a render scheduler releases (the member's receive session).
class TLKVideoRenderDelegate {
 public:
  virtual ~TLKVideoRenderDelegate() = default;
  // A frame that is due now; called on the scheduler's render queue.
  virtual void readyToRenderVideoFrame(const std::shared_ptr<TLKRenderFrame>& frame) = 0;
};

// Bits of a `seqlog` entry.
enum : uint8_t {
  TLKVideoRenderLogIFrame = 0x80,          // a key frame was received with the number
  TLKVideoRenderLogWaitedForAudio = 0x40,  // it waited for audio at least once
  TLKVideoRenderLogNotShown = 0x20,        // decoded but not shown (too late)
  TLKVideoRenderLogLagDigitMask = 0x0F,    // lag digit 1..9; 0 never taken
};

// One scheduling step's figures for the frame at the head of the buffer (`renderSchedule`
// steps 3 to 6), computed from what the scheduler knows; no side effects.
struct TLKRenderPacingInput {
  int16_t playingSeqid = 0;        // a: the member's audio packet now played, 0 when none
  int32_t audioFrameMs = 10;       // m
  int16_t audioSeqId = 0;          // g: the frame's context (0 without one)
  int16_t timestamp = 0;           // the frame's capture timestamp (0 without a context)
  int16_t lastFrameTimeStamp = 0;  // of the frame taken before
  int64_t msSinceLastRender = 0;   // whole ms since the last delivery
  size_t queued = 0;               // c: frames in the buffer, the head included
};
struct TLKRenderPacing {
  int16_t h = 0;                      // audio frames by which video lags, plus 3 (signed)
  bool waitForAudio = false;          // video ahead of audio with 5 or fewer frames queued
  int16_t interval = 0;               // d: timestamp difference to the previous frame
  int32_t A = 0;                      // d clamped to 0..200 ms
  int64_t E = 0;                      // ms since the last delivery, plus 1
  int32_t w = 0;                      // max(h, 0)
  int32_t L = 0;                      // lag in ms
  int32_t C = 0;                      // speed-up in ms (after the 270 ms rule)
  std::optional<int32_t> delayExtra;  // the audio delay request, 1..20, when L >= 270
  int32_t skip = 0;
  int64_t delayMs = 0;  // until the frame is handed on
  uint8_t lagDigit = 0;
  bool tooLate = false;        // decode without showing; the next tick after 1 ms
  bool cutToKeyFrame = false;  // too late with 31 or more queued
};
TLKRenderPacing TLKRenderPacingFor(const TLKRenderPacingInput& in);

struct TLKVideoRenderEnvironment {
  Runtime& runtime;
  TLKLogger& logger;
  TLKCallQualityMgr& quality;
  // The audio engine's lip-sync operations; null: no audio (nothing playing, 10 ms frames).
  std::shared_ptr<TLKVideoAudioSync> audio;
};

// The render scheduler of one remote member: a buffer of received frames and a
// self-rearming timer on its private serial queue "com.tlkit.renderQueue" that releases the frames
// paced by their capture timestamps and in step with the member's audio, skips frames that come too
// late, asks the audio side to hold back when video lags, and keeps a per-sequence-number history that
// it logs when it is destroyed. Waiting is always a delayed task, never a block.
class TLKVideoRender : public std::enable_shared_from_this<TLKVideoRender> {
 public:
  static constexpr int64_t kIdleRecheckMs = 10;     // empty buffer, or waiting for audio
  static constexpr int64_t kCatchUpTickMs = 1;      // a too-late frame
  static constexpr int32_t kMaxIntervalMs = 200;    // longest wait taken from capture timestamps
  static constexpr int32_t kAudioDelayLagMs = 270;  // from this lag on audio is asked to wait instead
  static constexpr int32_t kHistoryMaxLength = 8192;
  // Without the member's audio playing, a new key frame is never held back longer than this by the
  // pacing of the frames queued before it: they are dropped (the key frame does not need them).
  static constexpr int64_t kMaxKeyFrameHoldMs = 1000;

  // Runs the first scheduling step at once; later ones rearm themselves on the render queue.
  static std::shared_ptr<TLKVideoRender> create(TLKVideoRenderEnvironment environment);
  ~TLKVideoRender();
  TLKVideoRender(const TLKVideoRender&) = delete;
  TLKVideoRender& operator=(const TLKVideoRender&) = delete;

  // Any thread: appends the frame (on the render queue) and notes key frames in the history.
  void putFrame(std::shared_ptr<TLKRenderFrame> frame);
  // One scheduling step; runs on the render queue and rearms itself. Called once by `create`; a
  // second call would start a second loop.
  void renderSchedule();

  Queue& renderQueue() { return *renderQueue_; }
  int64_t from() const { return from_; }
  void setFrom(int64_t uid) { from_ = uid; }
  std::shared_ptr<TLKVideoRenderDelegate> delegate() const;
  void setDelegate(std::weak_ptr<TLKVideoRenderDelegate> delegate);
  // Monotonic time (µs) of the last delivery to the delegate; creation time at first.
  int64_t lastFrameRenderTimeUs() const { return lastFrameRenderTimeUs_; }

  // State, for the quality reporting and for tests.
  const std::string& rOid() const { return rOid_; }
  int16_t currentTimeInterval() const { return currentTimeInterval_; }
  int16_t lastFrameTimeStamp() const { return lastFrameTimeStamp_; }
  uint16_t lastSeq() const { return lastSeq_; }
  size_t bufferCount() const;
  uint8_t seqlogEntry(uint16_t seqid) const { return seqlog_[seqid].load(std::memory_order_relaxed); }
  // The history text from `start` up to `lastSeq` - 1, as written at destruction.
  struct History {
    uint16_t start = 0;
    uint16_t end = 0;
    std::string text;
  };
  History history() const;

 private:
  explicit TLKVideoRender(TLKVideoRenderEnvironment environment);
  void scheduleNext(int64_t delayMs, std::shared_ptr<TLKRenderFrame> frame);
  void append(std::shared_ptr<TLKRenderFrame> frame, int64_t arrivalMs);
  void dropBacklogBeforeNewKeyFrame();
  // Removes the frames between the head and the newest key frame when 31 or more are queued.
  void cutToNewestKeyFrame(size_t queued);
  void setLog(uint16_t seqid, uint8_t value) { seqlog_[seqid].store(value, std::memory_order_relaxed); }

  TLKVideoRenderEnvironment env_;
  std::shared_ptr<Queue> renderQueue_;
  const std::string rOid_;

  mutable std::mutex bufferLock_;  // the buffer changes on the render queue only; readers lock
  std::deque<std::shared_ptr<TLKRenderFrame>> buffer_;

  // Written on the render queue only.
  std::atomic<int16_t> lastFrameTimeStamp_{0};
  std::atomic<uint16_t> lastSeq_{0};
  std::atomic<int16_t> currentTimeInterval_{0};
  std::array<std::atomic<uint8_t>, 65536> seqlog_{};
  std::atomic<int64_t> lastFrameRenderTimeUs_;

  std::atomic<int64_t> from_{0};
  mutable std::mutex delegateLock_;
  std::weak_ptr<TLKVideoRenderDelegate> delegate_;
};

}  // namespace tlk
