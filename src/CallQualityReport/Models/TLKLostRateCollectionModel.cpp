/*
 * Tracks one member's playing spans and stalls on two separate clocks. The whole-call clock
 * (beginTimeMS_, beginLostMS_, endLostMS_, endTimeMS_) adds closed span time to totalMixTime_. It
 * also records each reported stall, with the smooth interval before it, in durations_ and
 * intervals_. The per-minute clock (headTimePerMS_, headCatonTimePerMS_) adds up playing and stall
 * time since the last minute boundary, and calculateWithTime turns that into a percentage appended
 * to array_. A value of -1 means nothing is open. Start and stall events count only after
 * enable(true).
 */
#include "CallQualityReport/Models/TLKLostRateCollectionModel.h"

#include <algorithm>
#include <cmath>

namespace tlk {

namespace {

// Shortest stall (exclusive) that counts in a minute: 200 ms of audio, 600 ms of video.
bool countsInMinute(int64_t stallMs, int64_t type) {
  // The comparison is strict: a 200 ms audio stall does not count, but 201 ms does. Types other
  // than 0 and 1 never count.
  return (type == 0 && stallMs > 200) || (type == 1 && stallMs > 600);
}

// A real last part-minute must have at least this much playing time.
constexpr int64_t kMinLastMinuteMs = 15001;

int64_t entriesWithoutMarker(const std::vector<int64_t>& list) {
  // Counts real entries, leaving out the -1 pad that a list gets when the other list received the
  // first entry.
  return std::count_if(list.begin(), list.end(), [](int64_t v) { return v != -1; });
}

}  // namespace

void TLKLostRateCollectionModel::startWithTime(int64_t t) {
  // The minute clock starts at the first start while enabled; a non-positive head means it is
  // idle.
  if (enable_ && headTimePerMS_ <= 0) headTimePerMS_ = static_cast<double>(t);

  // A start while a span is already open is ignored.
  if (!enable_ || beginTimeMS_ > 0) return;
  beginTimeMS_ = t;
  // After an earlier span, the pause is stored as a negative interval followed by a zero duration.
  // If the lists are out of step, a zero duration is added first so the two stay paired. Example:
  // an end at 10000 and a start at 12500 give interval -2500 and duration 0.
  if (endTimeMS_ >= 1) {
    // A pause since the last span: a negative interval between zero durations.
    if (entriesWithoutMarker(intervals_) != entriesWithoutMarker(durations_)) recordDuration(0);
    recordInterval(endTimeMS_ - t);
    recordDuration(0);
  }
}

void TLKLostRateCollectionModel::endWithTime(int64_t t) {
  if (headTimePerMS_ >= 0) {
    // Adds the minute's playing time up to t and leaves the minute clock idle.
    totalMixTimePerMS_ += t - static_cast<int64_t>(headTimePerMS_);
    headTimePerMS_ = -1;
  }

  // Only an open span is closed. Example: a span from 1000 to 9000 whose last stall ended at 4000
  // adds 8000 to totalMixTime_ and records an interval of 5000.
  if (beginTimeMS_ < 1) return;
  totalMixTime_ += t - beginTimeMS_;
  recordInterval(t - (endLostMS_ > 0 ? endLostMS_ : beginTimeMS_));
  beginTimeMS_ = -1;
  endTimeMS_ = t;
  // The next span's first interval runs from its own start, not from this span's last stall.
  endLostMS_ = -1;
}

void TLKLostRateCollectionModel::enable(bool flag, int64_t t) {
  if (!flag) {
    // Switching off counts everything up to now, short stalls included.
    if (headTimePerMS_ > 0) totalMixTimePerMS_ += t - static_cast<int64_t>(headTimePerMS_);
    if (headCatonTimePerMS_ > 0) durationPerMS_ += t - static_cast<int64_t>(headCatonTimePerMS_);
    // Both heads are left idle, so the endWithTime call below adds nothing more to the minute.
    headTimePerMS_ = -1;
    headCatonTimePerMS_ = -1;
  }

  enable_ = flag;
  if (!flag) {
    endWithTime(t);
    endTimeMS_ = -1;  // so the next span records no pause
  }
}

void TLKLostRateCollectionModel::startFreezeWithTime(int64_t t, const TLKLostRateCollectionConfig& config) {
  // A minute stall starts only while the minute clock runs and no minute stall is open.
  if (enable_ && headTimePerMS_ >= 0 && headCatonTimePerMS_ <= 0)
    headCatonTimePerMS_ = static_cast<double>(t);

  // A whole-call stall needs an open span and no open stall, and only types 0 and 1 record one.
  if (!enable_ || beginTimeMS_ < 0 || beginLostMS_ > 0) return;
  if (config.type == 0 || config.type == 1) beginLostMS_ = t;
}

void TLKLostRateCollectionModel::endFreezeWithTime(int64_t t, const TLKLostRateCollectionConfig& config) {
  if (headCatonTimePerMS_ >= 0) {
    const auto stallMs = static_cast<int64_t>(static_cast<double>(t) - headCatonTimePerMS_);
    if (countsInMinute(stallMs, config.type)) durationPerMS_ += stallMs;
    headCatonTimePerMS_ = -1;
  }

  if (beginLostMS_ < 0) return;
  const int64_t d = t - beginLostMS_;
  // Stalls that are too short are dropped but still closed. Example: with the video config (150,
  // 0), a 120 ms stall is dropped, and a 400 ms stall is stored with the interval since the
  // previous stall's end or the span start.
  if (d >= config.freezedLowerLimit && d >= config.minReportFreezedTime) {
    lostList_.push_back(d);
    recordInterval(beginLostMS_ - (endLostMS_ > 0 ? endLostMS_ : beginTimeMS_));
    recordDuration(d);
    // The next stall's interval is measured from here.
    endLostMS_ = t;
  }
  beginLostMS_ = -1;
}

void TLKLostRateCollectionModel::calculateWithTime(int64_t x) {
  // At the minute boundary x, the open stall and playing time up to x are added, and each open
  // head moves to x so the next minute counts from there.
  if (headCatonTimePerMS_ >= 0) {
    durationPerMS_ += x - static_cast<int64_t>(headCatonTimePerMS_);
    headCatonTimePerMS_ = static_cast<double>(x);
  }
  if (headTimePerMS_ >= 0) {
    totalMixTimePerMS_ += x - static_cast<int64_t>(headTimePerMS_);
    headTimePerMS_ = static_cast<double>(x);
  }

  if (leaved()) {
    array_.emplace_back(int32_t{-2});
  } else if (!(stop() && totalMixTimePerMS_ < kMinLastMinuteMs)) {
    // Example: a 4500 ms stall in 60000 ms of playing gives 7.5. A result of 0/0 is NaN and is
    // stored as 0, and results are capped at 100.
    float rate = static_cast<float>(100.0 * static_cast<double>(durationPerMS_) /
                                    static_cast<double>(totalMixTimePerMS_));
    if (std::isnan(rate) || rate == 0) rate = 0;  // also turns -0 into 0
    array_.emplace_back(std::min(rate, 100.0f));
  }
  totalMixTimePerMS_ = -1;
  durationPerMS_ = 0;
}

void TLKLostRateCollectionModel::recordInterval(int64_t n) {
  // A zero interval, from a stall right at a span start or right after another stall, is not
  // recorded, although its duration is. This is why startWithTime re-pairs the lists.
  if (n == 0) return;
  interval_.addDoubleData(static_cast<double>(n));
  intervals_.push_back(n);
  // When the first entry is an interval, durations_ gets a -1 pad so the two lists line up
  // position by position.
  if (durations_.empty()) durations_.push_back(-1);
}

void TLKLostRateCollectionModel::recordDuration(int64_t n) {
  duration_.addDoubleData(static_cast<double>(n));
  durations_.push_back(n);
  if (intervals_.empty()) intervals_.push_back(-1);
}

}  // namespace tlk
