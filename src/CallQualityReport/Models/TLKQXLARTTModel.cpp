#include "CallQualityReport/Models/TLKQXLARTTModel.h"

namespace tlk {

namespace {
constexpr int32_t kHighRttMs = 400;
constexpr int32_t kUnknownRtt = -1;
constexpr int32_t kMaxUnknownSamples = 50;
}  // namespace

void TLKQXLARTTModel::startMedia(bool start, int64_t t) {
  if (start) {
    if (enableTime_ <= 0) enableTime_ = t;
  } else if (enableTime_ != 0) {
    enableTotal_ += static_cast<int32_t>(t - enableTime_);
    enableTime_ = 0;
  }
}

void TLKQXLARTTModel::saveRTT(int32_t rttMs) {
  if (enableTime_ == 0) return;
  if (rttMs >= kHighRttMs) {
    ++highRttTotal_;
  } else if (rttMs == kUnknownRtt) {
    ++invalidCount_;
  }
}

void TLKQXLARTTModel::calculateWithTime(int64_t nowMs) {
  // An open span counts up to the tick, or a member playing without a break would never count.
  if (enableTime_ != 0) {
    enableTotal_ += static_cast<int32_t>(nowMs - enableTime_);
    enableTime_ = nowMs;
  }

  if (leaved()) {
    array_.emplace_back(int32_t{-2});
  } else if (invalidCount_ > kMaxUnknownSamples) {
    array_.emplace_back(int32_t{0});
  } else if (enableTotal_ == 0) {
    array_.emplace_back(int32_t{-1});
  } else {
    // Seconds as a real number: whole seconds would divide by zero below one second.
    const double activeSeconds = enableTotal_ / 1000.0;
    const double rate = 100.0 * (activeSeconds - highRttTotal_) / activeSeconds;
    array_.emplace_back(rate < 0 ? 0.0f : static_cast<float>(rate));
  }
  invalidCount_ = 0;
  highRttTotal_ = 0;
  enableTotal_ = 0;
}

}  // namespace tlk
