/*
 * Turns captured samples into numbered packets. processNewAudioCaptureData buffers the samples
 * and, for each whole encoder frame of the context's duration, runs the filter chain, applies
 * mute, feeds the recorder, updates voice activity and own volume, then either suppresses the
 * frame or encodes it and hands it to the delegate. The mutex guards the filter list and the
 * delegate; mute, DTX and its interval are atomics, and the remaining state is touched by the
 * capture path.
 */
#include "Audio/TLKAudioSessionOut.h"

#include <algorithm>
#include <array>

#include "Audio/TLKAudioFilter.h"
#include "Audio/TLKAudioSendChoice.h"
#include "Audio/TLKAudioVolume.h"
#include "Runtime/Clock.h"
#include "Transport/TLKLog.h"

namespace tlk {

namespace {
// Hysteresis: activity turns on above 0.2 and off only below 0.1, so a level in between keeps the
// current state.
constexpr float kVadOnThreshold = 0.2f;
constexpr float kVadOffThreshold = 0.1f;
}  // namespace

std::unique_ptr<TLKAudioSessionOut> TLKAudioSessionOut::init(
    int32_t sampleRate, int32_t frameMs, TLKLogger& logger, const Clock& clock,
    std::weak_ptr<TLKAudioSessionOutDelegate> delegate) {
  auto opus = TLKOpus::initWithSampleRate(sampleRate, frameMs, logger);
  if (!opus) return nullptr;
  return std::unique_ptr<TLKAudioSessionOut>(
      new TLKAudioSessionOut(std::move(opus), logger, clock, std::move(delegate)));
}

TLKAudioSessionOut::TLKAudioSessionOut(std::unique_ptr<TLKOpus> opus, TLKLogger& logger, const Clock& clock,
                                       std::weak_ptr<TLKAudioSessionOutDelegate> delegate)
    : logger_(logger),
      clock_(clock),
      recordBuffer_(logger, TLKRingBuffer::kDefaultBufferSize),
      opus_(std::move(opus)),
      lastSentTimeUs_(clock.monotonicUs()),
      delegate_(std::move(delegate)) {
  recordBuffer_.setSampleRate(opus_->sampleRate());
}

void TLKAudioSessionOut::addFilter(std::shared_ptr<TLKAudioFilter> filter) {
  std::lock_guard lock(mutex_);
  filters_.push_back(std::move(filter));
}

void TLKAudioSessionOut::removeFilter(const std::shared_ptr<TLKAudioFilter>& filter) {
  std::lock_guard lock(mutex_);
  // Removes every entry holding this same filter.
  std::erase(filters_, filter);
}

bool TLKAudioSessionOut::hasFilter(const std::shared_ptr<TLKAudioFilter>& filter) const {
  std::lock_guard lock(mutex_);
  return std::find(filters_.begin(), filters_.end(), filter) != filters_.end();
}

std::vector<std::shared_ptr<TLKAudioFilter>> TLKAudioSessionOut::filters() const {
  std::lock_guard lock(mutex_);
  return filters_;
}

std::weak_ptr<TLKAudioSessionOutDelegate> TLKAudioSessionOut::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_;
}

void TLKAudioSessionOut::setDelegate(std::weak_ptr<TLKAudioSessionOutDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

void TLKAudioSessionOut::processNewAudioCaptureData(const int16_t* samples, int32_t size,
                                                    TLKAudioFrameContext& context) {
  recordBuffer_.putData(samples, size);
  const int32_t frameMs = TLKAudioFrameMsOf(context);
  opus_->setFrameMs(frameMs);
  const int32_t frameSize = opus_->getEncFrameSize();
  // 5 ms gives 4, 10 ms 2, 20 ms 1, and 40 ms 0, raised to 1.
  const int32_t framesPer20ms = std::max(20 / frameMs, 1);
  std::array<int16_t, TLKOpus::kMaxFrameSamples> frame;
  // A remainder shorter than a frame stays buffered for the next capture call.
  while (recordBuffer_.hasFrameOfSize(frameSize * 2)) {
    recordBuffer_.getFrame(frame.data(), frameSize * 2);
    processFrame(frame.data(), frameSize, framesPer20ms, context);
  }
}

std::shared_ptr<TLKAudioFilter> TLKAudioSessionOut::runFilters(int16_t* frame, int32_t frameSize) {
  std::lock_guard lock(mutex_);
  std::shared_ptr<TLKAudioFilter> recorder;
  for (size_t i = 0; i < filters_.size(); ++i) {
    const auto& filter = filters_[i];
    // Recorders skip the chain; when several are listed only the last one found is returned.
    if (filter->isRecorder()) {
      recorder = filter;
      continue;
    }
    filter->filterAudio(frame, frameSize * 2);
    // A later filter's ratio overrides an earlier one's.
    if (auto ratio = filter->getVadRatio()) vadRatio_ = *ratio;
  }
  return recorder;
}

void TLKAudioSessionOut::processFrame(int16_t* frame, int32_t frameSize, int32_t framesPer20ms,
                                      TLKAudioFrameContext& context) {
  // Reset each frame, so when no filter reports a ratio the frame counts as voice.
  vadRatio_ = 1.0f;
  auto recorder = runFilters(frame, frameSize);
  // Muting after the chain means the recorder gets silence; zeroing the low-pass makes activity
  // fall at once.
  if (isMuted_) {
    std::fill_n(frame, frameSize, int16_t(0));
    vadRatio_ = 0.0f;
    vadRatioLowPass_ = 0.0f;
  }
  if (recorder) recorder->filterAudio(frame, frameSize * 2);
  updateVoiceActivity(framesPer20ms);
  const int32_t level = TLKAudioMeanLevel({frame, size_t(frameSize)});
  updateOwnVolume(level, framesPer20ms);
  if (shouldSuppress()) return;
  send(frame, frameSize, level, context);
}

void TLKAudioSessionOut::updateVoiceActivity(int32_t framesPer20ms) {
  // Rises fast, falls over about 60 frames of 20 ms whatever the frame duration.
  const float slow = 60.0f * float(framesPer20ms);
  if (vadRatio_ > vadRatioLowPass_) {
    // Rising: ratio 1 from 0 gives 0.5, over 0.2, so activity starts on the first frame. Falling
    // with 20 ms frames: 0.5 becomes 0.5 × 60 / 61 ≈ 0.49.
    vadRatioLowPass_ = (vadRatio_ + vadRatioLowPass_) * 0.5f;
  } else {
    vadRatioLowPass_ = (vadRatio_ + vadRatioLowPass_ * slow) / (slow + 1.0f);
  }
  if (vadRatioLowPass_ > kVadOnThreshold && !vadActive_) {
    vadActive_ = true;
    if (dtxEnabled_) TLK_LOG(logger_, TLKLogLevelInfo, "audio vadActive -> YES，有语音活动，开始发送音频");
  } else if (vadRatioLowPass_ < kVadOffThreshold && vadActive_) {
    vadActive_ = false;
    if (dtxEnabled_)
      TLK_LOG(logger_, TLKLogLevelInfo, "audio vadActive -> NO，短时无语音活动，可以停止发送音频帧");
  }
}

void TLKAudioSessionOut::updateOwnVolume(int32_t level, int32_t framesPer20ms) {
  const int32_t weight = 10 * framesPer20ms;
  audioVolume_ = (audioVolume_ * weight + level) / (weight + 1);
  if (++count_ < weight) return;
  count_ = 0;
  if (auto delegate = this->delegate().lock()) delegate->reportAudioVolumeOfSelf(audioVolume_);
}

bool TLKAudioSessionOut::shouldSuppress() const {
  // A zero result from the last send means that packet did not go out, so the next frame is sent
  // regardless; the initial −1 allows suppression from the start.
  if (!(dtxEnabled_ || isMuted_) || vadActive_ || lastRealSent_ == 0) return false;
  const double sinceLastSent = double(clock_.monotonicUs() - lastSentTimeUs_) / 1e6;
  // With an interval of 1.0, one frame per second still goes out during silence or mute.
  return sinceLastSent < dtxForceInterval_;
}

void TLKAudioSessionOut::send(const int16_t* frame, int32_t frameSize, int32_t level,
                              TLKAudioFrameContext& context) {
  // The volume index goes into the context first, so the packet carries the level of this frame.
  context.setVolume(TLKAudioVolumeIndexOf(level), logger_);
  std::array<uint8_t, TLKOpus::kMaxFrameSamples> encoded;
  const int32_t length =
      opus_->encode({frame, size_t(frameSize)}, {encoded.data(), size_t(frameSize)}, frameSize);
  // A library error on a working encoder: the frame is lost, no number is used.
  if (length < 0) return;
  lastSentTimeUs_ = clock_.monotonicUs();
  // Wraps through unsigned, e.g. 32767 becomes −32768.
  seqid_ = int16_t(uint16_t(seqid_) + 1);
  auto delegate = this->delegate().lock();
  // Without a delegate the result is −1, which keeps suppression possible.
  lastRealSent_ =
      delegate ? delegate->outputAudioData({encoded.data(), size_t(length)}, context, seqid_) : -1;
}

}  // namespace tlk
