#include "Video/TLKVideoRender.h"

#include <algorithm>

#include "CallQualityReport/TLKCallQualityMgr.h"
#include "Runtime/Uuid.h"
#include "Transport/TLKLog.h"

namespace tlk {

namespace {
// More than this many waiting frames means the scheduler cannot keep up with what arrives (capture
// timestamps far apart while audio does not play, say): the oldest are dropped so memory stays bounded.
// Far above anything the pacing rules leave queued (they cut at 31 when video lags).
constexpr size_t kMaxBufferedFrames = 300;
}  // namespace

TLKRenderPacing TLKRenderPacingFor(const TLKRenderPacingInput& in) {
  TLKRenderPacing p;
  // Sequence numbers and timestamps wrap: differences are taken modulo 2^16 as signed 16-bit values.
  p.h = in.playingSeqid == 0 ? int16_t(0)
                             : int16_t(uint16_t(uint16_t(in.playingSeqid) - uint16_t(in.audioSeqId) + 3u));
  p.waitForAudio = in.queued <= 5 && p.h < 0;
  p.interval = int16_t(uint16_t(uint16_t(in.timestamp) - uint16_t(in.lastFrameTimeStamp)));
  p.A = std::clamp<int32_t>(p.interval, 0, TLKVideoRender::kMaxIntervalMs);
  p.E = in.msSinceLastRender + 1;
  p.w = std::max<int32_t>(p.h, 0);
  p.L = in.audioFrameMs * p.w;
  p.C = p.L / 30;
  if (p.L >= TLKVideoRender::kAudioDelayLagMs) {
    p.delayExtra = std::min(p.C, 28) - 8;
    p.C = 8;
  }
  p.skip = p.C > 1 && in.queued == 1 ? 1 : p.C;
  p.delayMs = std::max<int64_t>(int64_t(p.A) - p.E - p.skip, 0);
  p.lagDigit = uint8_t(p.w > 89 ? 9 : p.w / 10 + 1);
  p.tooLate = in.queued >= 11 && p.L >= 1001;
  p.cutToKeyFrame = p.tooLate && in.queued >= 31;
  if (p.tooLate) p.delayMs = TLKVideoRender::kCatchUpTickMs;
  return p;
}

std::shared_ptr<TLKVideoRender> TLKVideoRender::create(TLKVideoRenderEnvironment environment) {
  std::shared_ptr<TLKVideoRender> render(new TLKVideoRender(std::move(environment)));
  render->env_.quality.registerObj(TLKFrameDataTypeVideo, render->rOid_);
  render->renderSchedule();
  return render;
}

TLKVideoRender::TLKVideoRender(TLKVideoRenderEnvironment environment)
    : env_(std::move(environment)),
      renderQueue_(env_.runtime.makeSerialQueue("com.tlkit.renderQueue")),
      rOid_(uuidString(env_.runtime.random())),
      lastFrameRenderTimeUs_(env_.runtime.clock().monotonicUs()) {}

TLKVideoRender::~TLKVideoRender() {
  {
    std::lock_guard lock(bufferLock_);
    buffer_.clear();
  }
  const History log = history();
  const int64_t uid = from_;
  TLK_LOG(env_.logger, TLKLogLevelInfo, "VideoLog of %lld (%d-%d):\n%@", uid, int(log.start), int(log.end),
          log.text);
  env_.quality.frameDataForid(rOid_, TLKFrameDataTypeVideo,
                              [uid, text = log.text, oid = rOid_](const std::shared_ptr<TLKFrameData>& data) {
                                if (data) data->addData(TLKFrameDataTypeVideo, uid, text, oid);
                              });
}

std::shared_ptr<TLKVideoRenderDelegate> TLKVideoRender::delegate() const {
  std::lock_guard lock(delegateLock_);
  return delegate_.lock();
}

void TLKVideoRender::setDelegate(std::weak_ptr<TLKVideoRenderDelegate> delegate) {
  std::lock_guard lock(delegateLock_);
  delegate_ = std::move(delegate);
}

size_t TLKVideoRender::bufferCount() const {
  std::lock_guard lock(bufferLock_);
  return buffer_.size();
}

void TLKVideoRender::putFrame(std::shared_ptr<TLKRenderFrame> frame) {
  if (!frame) return;
  const int64_t arrivalMs = env_.runtime.clock().wallMs();
  renderQueue_->async([weak = weak_from_this(), frame = std::move(frame), arrivalMs]() mutable {
    if (auto self = weak.lock()) self->append(std::move(frame), arrivalMs);
  });
}

void TLKVideoRender::append(std::shared_ptr<TLKRenderFrame> frame, int64_t arrivalMs) {
  const uint16_t seq = uint16_t(frame->seqid);
  const bool keyFrame = frame->context && frame->context->isIFrame();
  size_t dropped = 0;
  {
    std::lock_guard lock(bufferLock_);
    buffer_.push_back(frame);
    while (buffer_.size() > kMaxBufferedFrames) {
      buffer_.pop_front();
      ++dropped;
    }
  }
  const int64_t uid = from_;
  if (dropped > 0) {
    TLK_LOG(env_.logger, TLKLogLevelWarning, "render buffer full, dropped %d oldest frames from:%lld",
            int(dropped), uid);
    env_.quality.recordLostFrame(uid, int32_t(dropped));
  }
  // The history restarts after the 16-bit wrap.
  if (seq > 65500 && seqlogEntry(1) != 0) {
    for (auto& entry : seqlog_) entry.store(0, std::memory_order_relaxed);
  }
  if (keyFrame) {
    setLog(seq, uint8_t(seqlogEntry(seq) | TLKVideoRenderLogIFrame));
    env_.quality.receiveIFrameForUid(uid, arrivalMs);
    // With the member's audio playing the lip-sync rules bound how late video gets; without it the
    // capture timestamps alone pace the frames, and a backlog (a burst after a stall, timestamps far
    // apart) would hold the new key frame back for as long as those frames take.
    if (!env_.audio || env_.audio->getCurrentPlayingSeqidOf(uid) == 0) dropBacklogBeforeNewKeyFrame();
  }
}

void TLKVideoRender::dropBacklogBeforeNewKeyFrame() {
  const int64_t uid = from_;
  size_t dropped = 0;
  int64_t pendingMs = 0;
  {
    std::lock_guard lock(bufferLock_);
    const size_t k = buffer_.size() - 1;  // the new key frame; the head stays, as in the too-late cut
    if (k < 2) return;
    auto timestamp = [](const std::shared_ptr<TLKRenderFrame>& f) {
      return f->context ? f->context->timestamp() : int16_t(0);
    };
    for (size_t j = 1; j <= k; ++j) {
      const int16_t d =
          int16_t(uint16_t(uint16_t(timestamp(buffer_[j])) - uint16_t(timestamp(buffer_[j - 1]))));
      pendingMs += std::clamp<int32_t>(d, 0, kMaxIntervalMs);
    }
    if (pendingMs <= kMaxKeyFrameHoldMs) return;
    buffer_.erase(buffer_.begin() + 1, buffer_.begin() + std::ptrdiff_t(k));
    dropped = k - 1;
  }
  TLK_LOG(env_.logger, TLKLogLevelInfo,
          "render queue held %lld ms before a new key frame, dropped %d frames from:%lld", pendingMs,
          int(dropped), uid);
  env_.quality.recordLostFrame(uid, int32_t(dropped));
}

void TLKVideoRender::renderSchedule() {
  Clock& clock = env_.runtime.clock();
  std::shared_ptr<TLKRenderFrame> f;
  size_t c = 0;
  {
    std::lock_guard lock(bufferLock_);
    if (!buffer_.empty()) {
      f = buffer_.front();
      c = buffer_.size();
    }
  }
  if (!f) {
    scheduleNext(kIdleRecheckMs, nullptr);
    return;
  }
  const int64_t from = from_;
  env_.quality.recordFrame(from);
  const uint16_t seq = uint16_t(f->seqid);
  lastSeq_ = seq;

  TLKVideoFrameContext* context = f->context.get();
  TLKRenderPacingInput in;
  in.playingSeqid = env_.audio ? env_.audio->getCurrentPlayingSeqidOf(from) : int16_t(0);
  in.audioFrameMs = env_.audio ? env_.audio->getAudioFrameMsOf(from) : 10;
  in.audioSeqId = context ? context->audioSeqId() : int16_t(0);
  in.timestamp = context ? context->timestamp() : int16_t(0);
  in.lastFrameTimeStamp = lastFrameTimeStamp_;
  in.msSinceLastRender = (clock.monotonicUs() - lastFrameRenderTimeUs_) / 1000;
  in.queued = c;
  const TLKRenderPacing p = TLKRenderPacingFor(in);

  // Video ahead of audio: the frame stays at the head. A frame without a context never waits.
  if (p.waitForAudio && context) {
    setLog(seq, uint8_t(seqlogEntry(seq) | TLKVideoRenderLogWaitedForAudio));
    scheduleNext(kIdleRecheckMs, nullptr);
    return;
  }

  currentTimeInterval_ = p.interval;
  lastFrameTimeStamp_ = in.timestamp;
  if (p.delayExtra && env_.audio) env_.audio->setVideoDelayExtra(*p.delayExtra, from);
  setLog(seq, uint8_t((seqlogEntry(seq) & ~TLKVideoRenderLogLagDigitMask) | p.lagDigit));

  if (p.tooLate) {
    if (p.cutToKeyFrame) cutToNewestKeyFrame(c);
    setLog(seq, uint8_t(seqlogEntry(seq) | TLKVideoRenderLogNotShown));
    if (context) context->setFlag(TLKVideoFrameNotRenderToScreen);
    TLK_LOG(env_.logger, TLKLogLevelInfo,
            "视频滞后不渲染：du:%d delta:%d, bufNum:%d, frameInterval:%d 视频：%d  音频：%d from:%lld", p.E,
            p.w, int(c), p.A, in.audioSeqId, in.playingSeqid, from);
    env_.quality.recordLostFrame(from, 1);
  }

  {
    std::lock_guard lock(bufferLock_);
    if (!buffer_.empty() && buffer_.front() == f) buffer_.pop_front();
  }

  // Step 8: the member's video plays. (Its rule reports a stall only when no frame was taken and the
  // last interval was below 200 ms; this step is reached with a frame taken, so it never does.)
  const int64_t nowMs = clock.wallMs();
  env_.quality.start(TLKQMedia::Video, from, nowMs);
  env_.quality.endFreeze(TLKQMedia::Video, from, nowMs);
  scheduleNext(p.delayMs, std::move(f));
}

void TLKVideoRender::cutToNewestKeyFrame(size_t queued) {
  const int64_t from = from_;
  size_t found = 0;
  {
    std::lock_guard lock(bufferLock_);
    for (size_t i = buffer_.size(); i-- > 1;) {
      const auto& context = buffer_[i]->context;
      if (context && context->isIFrame()) {
        found = i;
        break;
      }
    }
    if (found >= 1) buffer_.erase(buffer_.begin() + 1, buffer_.begin() + std::ptrdiff_t(found));
  }
  if (found < 1) return;
  TLK_LOG(env_.logger, TLKLogLevelInfo, "视频累积过多删除帧%d of %d from:%lld", int(found), int(queued),
          from);
  env_.quality.recordLostFrame(from, int32_t(found - 1));
}

void TLKVideoRender::scheduleNext(int64_t delayMs, std::shared_ptr<TLKRenderFrame> frame) {
  renderQueue_->after(double(delayMs) / 1000.0, [weak = weak_from_this(), frame = std::move(frame)] {
    auto self = weak.lock();
    if (!self) return;  // the scheduler is gone: the loop ends
    if (frame) {
      self->lastFrameRenderTimeUs_ = self->env_.runtime.clock().monotonicUs();
      if (auto delegate = self->delegate()) delegate->readyToRenderVideoFrame(frame);
    }
    self->renderSchedule();
  });
}

TLKVideoRender::History TLKVideoRender::history() const {
  History h;
  const uint16_t last = lastSeq_;
  h.end = last;
  uint32_t start = last;
  for (uint32_t s = 1; s < last; ++s) {
    if (seqlogEntry(uint16_t(s)) != 0) {
      start = s;
      break;
    }
  }
  if (last > uint32_t(kHistoryMaxLength) && start < last - uint32_t(kHistoryMaxLength))
    start = last - uint32_t(kHistoryMaxLength);
  h.start = uint16_t(start);
  for (uint32_t s = start; s < last; ++s) {
    const uint8_t e = seqlogEntry(uint16_t(s));
    if (e == 0) {
      h.text += '0';
      continue;
    }
    if (e & TLKVideoRenderLogIFrame) h.text += "<I>";
    if (e & TLKVideoRenderLogWaitedForAudio) h.text += '-';
    if (e & TLKVideoRenderLogNotShown) h.text += 'd';
    h.text += std::to_string(e & TLKVideoRenderLogLagDigitMask);
  }
  return h;
}

}  // namespace tlk
