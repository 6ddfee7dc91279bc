#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "CallQualityReport/Models/Common/TLKQCalculateData.h"
#include "CallQualityReport/Models/Common/TLKQualityData.h"
#include "CallQualityReport/TLKQualityRecording.h"
#include "Runtime/Queue.h"

namespace tlk {

class Runtime;

// One call's per-member traffic, frame, codec-time and jitter counters. Once a second (a main-queue
// timer that hops onto the quality queue) the counters become per-second samples: kilobits and
// frames of each stream, jitter-buffer loss and the share of frames lost before display. Used only on
// the quality queue.
class TLKQDataRecord final : public TLKQDataRecording {
 public:
  using Counters = std::map<int64_t, TLKQCalculateData>;
  using Statistics = std::map<int64_t, TLKQualityData>;

  // Starts the one-second tick at once.
  static std::shared_ptr<TLKQDataRecord> make(Runtime& runtime, std::shared_ptr<Queue> qualityQueue);
  ~TLKQDataRecord() override;

  void addAudioData(int64_t bytes, int64_t uid) override;
  void addVideoMainData(int64_t bytes, int64_t uid) override;
  void addVideoThumbData(int64_t bytes, int64_t uid) override;
  void addVideoMainFrame(int64_t count, int64_t uid) override;
  void addVideoThumbFrame(int64_t count, int64_t uid) override;
  void recordFrame(int64_t uid) override;
  void recordLostFrame(int64_t uid, int32_t count) override;
  void recordVideoEncodeStart(bool start, bool encodeSuccess, bool isThumb, int32_t key,
                              int64_t timeMs) override;
  void recordVideoDecodeStart(bool start, int64_t decodeUid, bool success, int16_t key,
                              int64_t timeMs) override;
  void recordJitter(int64_t uid, int32_t bufferLength) override;
  void registerJitterLostRecord(int64_t uid, std::function<int32_t()> block) override;

  // Ends the tick and takes the last part-second's samples.
  void stop();

  // Running byte and frame totals: own uid sent, other uids received.
  const Counters& totalAudioDatas() const { return totalAudioDatas_; }
  const Counters& totalVideoThumbDatas() const { return totalVideoThumbDatas_; }
  const Counters& totalVideoMainDatas() const { return totalVideoMainDatas_; }
  const Counters& totalVideoThumbFrames() const { return totalVideoThumbFrames_; }
  const Counters& totalVideoMainFrames() const { return totalVideoMainFrames_; }
  const Counters& totalFrames() const { return totalFrames_; }
  const Counters& totalLostFrames() const { return totalLostFrames_; }
  // Per-second samples: kilobits (1024 bits), frames, jitter-buffer loss %, lost / shown frames.
  const Statistics& resultAudioDatas() const { return resultAudioDatas_; }
  const Statistics& resultVideoThumbDatas() const { return resultVideoThumbDatas_; }
  const Statistics& resultVideoMainDatas() const { return resultVideoMainDatas_; }
  const Statistics& resultVideoThumbFrames() const { return resultVideoThumbFrames_; }
  const Statistics& resultVideoMainFrames() const { return resultVideoMainFrames_; }
  const Statistics& jitterlosts() const { return jitterlosts_; }
  const Statistics& lostFrameRates() const { return lostFrameRates_; }
  // Encode and decode durations (ms); the encode statistics are null until their first sample.
  const TLKQualityData* videoThumbEncodeTime() const { return videoThumbEncodeTime_.get(); }
  const TLKQualityData* videoMainEncodeTime() const { return videoMainEncodeTime_.get(); }
  const Statistics& videoDecodeTimes() const { return videoDecodeTimes_; }
  // Jitter-buffer play-out lengths.
  const Statistics& jitterStates() const { return jitterStates_; }

 private:
  TLKQDataRecord() = default;
  void calculate();

  TimerHandle timer_;
  std::map<int32_t, int64_t> videoEncodeStartTimes_;
  std::map<int64_t, std::map<int16_t, int64_t>> videoDecodeStartTimes_;
  Counters totalAudioDatas_, totalVideoThumbDatas_, totalVideoMainDatas_;
  Counters totalVideoThumbFrames_, totalVideoMainFrames_;
  Counters totalFrames_, totalLostFrames_;
  Statistics resultAudioDatas_, resultVideoThumbDatas_, resultVideoMainDatas_;
  Statistics resultVideoThumbFrames_, resultVideoMainFrames_;
  std::unique_ptr<TLKQualityData> videoThumbEncodeTime_, videoMainEncodeTime_;
  Statistics videoDecodeTimes_;
  Statistics jitterStates_;
  std::map<int64_t, std::function<int32_t()>> jitterLostRecordBlocks_;
  Statistics jitterlosts_;
  Statistics lostFrameRates_;
};

}  // namespace tlk
