/*
 * Adds up byte, frame and loss counters per uid as events arrive. On each one-second tick, each
 * counter's growth since the previous tick becomes a sample in a per-uid TLKQualityData. Each
 * TLKQCalculateData holds a running total and the total at the last tick, so calculate samples
 * total minus last and then moves last forward. Encode and decode times come from pairing a start
 * with its completion under the same key. make builds the record and starts the tick, and stop
 * cancels the tick and takes one last sample.
 */
#include "CallQualityReport/Models/TLKQDataRecord.h"

#include <optional>

#include "Runtime/Runtime.h"

namespace tlk {

namespace {

constexpr double kTickSeconds = 1.0;
// Bytes per kilobit of 1024 bits.
constexpr int32_t kBytesPerKilobit = 128;

// Adds each counter's growth since the previous tick to its uid's statistic, as `toSample` turns it
// into a sample.
template <typename ToSample>
void sampleGrowth(TLKQDataRecord::Counters& counters, TLKQDataRecord::Statistics& results,
                  ToSample toSample) {
  for (auto& [uid, counter] : counters) {
    // Example: a total of 5120 bytes after 1024 at the last tick is 4096 bytes of growth, which
    // the kilobits converter turns into 32.
    results[uid].addDoubleData(toSample(counter.total - counter.last));
    counter.last = counter.total;
  }
}

// A start call stores its time under the key; a completion forgets the key and yields the duration
// in whole milliseconds when it succeeded after a stored start.
template <typename Key>
std::optional<int64_t> matchTiming(std::map<Key, int64_t>& starts, bool start, bool success, Key key,
                                   int64_t timeMs) {
  if (start) {
    // A second start under the same key replaces the first time.
    starts[key] = timeMs;
    return std::nullopt;
  }
  auto it = starts.find(key);
  // A completion with no stored start, or a failed one, yields nothing but still clears the key,
  // so a stale start cannot pair with a later completion. A stored start of 0 or less counts as
  // absent.
  const int64_t startMs = it == starts.end() ? 0 : it->second;
  if (it != starts.end()) starts.erase(it);
  if (startMs > 0 && success) return timeMs - startMs;
  return std::nullopt;
}

}  // namespace

std::shared_ptr<TLKQDataRecord> TLKQDataRecord::make(Runtime& runtime, std::shared_ptr<Queue> qualityQueue) {
  // The constructor is private, so make uses new directly and is the only way to get a record.
  std::shared_ptr<TLKQDataRecord> record(new TLKQDataRecord());
  record->timer_ = runtime.mainQueue().every(
      kTickSeconds, [weakRecord = std::weak_ptr(record), weakQueue = std::weak_ptr(qualityQueue)] {
        auto queue = weakQueue.lock();
        // Once the quality queue is gone, ticks do nothing.
        if (!queue) return;
        queue->async([weakRecord] {
          // A tick already on its way when the record stopped takes no sample.
          auto self = weakRecord.lock();
          if (self && !self->timer_.isCancelled()) self->calculate();
        });
      });
  return record;
}

TLKQDataRecord::~TLKQDataRecord() {
  // Cancels the tick in case stop was never called.
  timer_.cancel();
}

void TLKQDataRecord::addAudioData(int64_t bytes, int64_t uid) {
  // A new uid gets a counter on first use, and the next tick samples it.
  totalAudioDatas_[uid].total += bytes;
}

void TLKQDataRecord::addVideoMainData(int64_t bytes, int64_t uid) {
  totalVideoMainDatas_[uid].total += bytes;
}

void TLKQDataRecord::addVideoThumbData(int64_t bytes, int64_t uid) {
  totalVideoThumbDatas_[uid].total += bytes;
}

void TLKQDataRecord::addVideoMainFrame(int64_t count, int64_t uid) {
  totalVideoMainFrames_[uid].total += count;
}

void TLKQDataRecord::addVideoThumbFrame(int64_t count, int64_t uid) {
  totalVideoThumbFrames_[uid].total += count;
}

void TLKQDataRecord::recordFrame(int64_t uid) {
  totalFrames_[uid].total += 1;
}

void TLKQDataRecord::recordLostFrame(int64_t uid, int32_t count) {
  totalLostFrames_[uid].total += count;
}

void TLKQDataRecord::recordVideoEncodeStart(bool start, bool encodeSuccess, bool isThumb, int32_t key,
                                            int64_t timeMs) {
  auto duration = matchTiming(videoEncodeStartTimes_, start, encodeSuccess, key, timeMs);
  if (!duration) return;
  auto& statistic = isThumb ? videoThumbEncodeTime_ : videoMainEncodeTime_;
  // The statistic is created on the first successful encode, which is why the getters return null
  // before then.
  if (!statistic) statistic = std::make_unique<TLKQualityData>();
  statistic->addDoubleData(static_cast<double>(*duration));
}

void TLKQDataRecord::recordVideoDecodeStart(bool start, int64_t decodeUid, bool success, int16_t key,
                                            int64_t timeMs) {
  // Decode starts are kept per decoding uid, so equal keys from different uids never pair.
  auto duration = matchTiming(videoDecodeStartTimes_[decodeUid], start, success, key, timeMs);
  if (duration) videoDecodeTimes_[decodeUid].addDoubleData(static_cast<double>(*duration));
}

void TLKQDataRecord::recordJitter(int64_t uid, int32_t bufferLength) {
  jitterStates_[uid].addDoubleData(bufferLength);
}

void TLKQDataRecord::registerJitterLostRecord(int64_t uid, std::function<int32_t()> block) {
  jitterLostRecordBlocks_[uid] = std::move(block);
}

void TLKQDataRecord::stop() {
  // Cancelling first means a tick already queued behind this call sees the cancellation and takes
  // no second sample. calculate then takes the last part-second.
  timer_.cancel();
  calculate();
}

void TLKQDataRecord::calculate() {
  const auto kilobits = [](int64_t bytes) {
    // The growth is cut to int32_t and then divided as whole numbers, so any remainder below 128
    // bytes is dropped: 1000 bytes give 7.
    return static_cast<double>(static_cast<int32_t>(bytes) / kBytesPerKilobit);
  };
  const auto frames = [](int64_t count) { return static_cast<double>(count); };
  sampleGrowth(totalAudioDatas_, resultAudioDatas_, kilobits);
  sampleGrowth(totalVideoThumbDatas_, resultVideoThumbDatas_, kilobits);
  sampleGrowth(totalVideoMainDatas_, resultVideoMainDatas_, kilobits);
  sampleGrowth(totalVideoThumbFrames_, resultVideoThumbFrames_, frames);
  sampleGrowth(totalVideoMainFrames_, resultVideoMainFrames_, frames);

  for (const auto& [uid, block] : jitterLostRecordBlocks_) {
    // Each registered block is called once per tick, and its return value is stored as that uid's
    // jitter-buffer loss sample.
    if (block) jitterlosts_[uid].addDoubleData(block());
  }

  // Loss is sampled only for uids that have reported lost frames. Example: 3 frames lost and 60
  // shown in a tick give 0.05.
  for (auto& [uid, lost] : totalLostFrames_) {
    auto shown = totalFrames_.find(uid);
    const int64_t shownInTick = shown == totalFrames_.end() ? 0 : shown->second.total - shown->second.last;
    // A real quotient: whole-number division would read 0 for any loss below one frame per frame shown.
    const double rate =
        shownInTick == 0 ? 0 : static_cast<double>(lost.total - lost.last) / static_cast<double>(shownInTick);
    lostFrameRates_[uid].addDoubleData(rate);
    if (shown != totalFrames_.end()) shown->second.last = shown->second.total;
    lost.last = lost.total;
  }
}

}  // namespace tlk
