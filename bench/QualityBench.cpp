// Cost of the quality recorders: one recorded sample of each kind (each runs about once a second
// per member, from many places), and the per-second and per-minute ticks of a 20-member call.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "CallQualityReport/Models/TLKLostRateCollection.h"
#include "CallQualityReport/Models/TLKQDataRecord.h"
#include "CallQualityReport/Models/TLKQXLARTT.h"
#include "CallQualityReport/TLKCallQualityDefine.h"
#include "Runtime/SimRuntime.h"

namespace tlk {
namespace {

constexpr int kMembers = 20;

struct Recorders {
  SimRuntime rt;
  std::shared_ptr<Queue> queue = rt.makeSerialQueue(TLKCallQualityQueueLabel);
  std::shared_ptr<TLKQDataRecord> data = TLKQDataRecord::make(rt, queue);
  TLKLostRateCollection audio{TLKLostRateCollectionConfig::audio(), rt, queue};
  TLKLostRateCollection video{TLKLostRateCollectionConfig::video(), rt, queue};
  TLKQXLARTT rtt{rt, queue};

  // Every member enabled and playing, with its minute timers running.
  Recorders() {
    const int64_t now = rt.clock().wallMs();
    for (int64_t uid = 1; uid <= kMembers; ++uid) {
      for (TLKLostRateCollection* c : {&audio, &video}) {
        c->setEnable(true, uid, now);
        c->start(uid, now);
        c->startTimerFirst(60, uid);
      }
      rtt.startAudio(true, now, uid);
      rtt.startTimerFirst(60, uid);
    }
  }
};

using Record = std::function<void(Recorders&, int64_t uid, int64_t timeMs)>;

// One call of a recording operation, for members in turn.
void BM_RecordOneSample(benchmark::State& state, const Record& record) {
  Recorders r;
  const int64_t t0 = r.rt.clock().wallMs();
  int64_t i = 0;
  for (auto _ : state) {
    ++i;
    record(r, i % kMembers + 1, t0 + i);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK_CAPTURE(BM_RecordOneSample, addAudioData,
                  Record([](Recorders& r, int64_t uid, int64_t) { r.data->addAudioData(160, uid); }));
BENCHMARK_CAPTURE(BM_RecordOneSample, addVideoMainData,
                  Record([](Recorders& r, int64_t uid, int64_t) { r.data->addVideoMainData(1200, uid); }));
BENCHMARK_CAPTURE(BM_RecordOneSample, addVideoThumbFrame,
                  Record([](Recorders& r, int64_t uid, int64_t) { r.data->addVideoThumbFrame(1, uid); }));
BENCHMARK_CAPTURE(BM_RecordOneSample, recordFrame,
                  Record([](Recorders& r, int64_t uid, int64_t) { r.data->recordFrame(uid); }));
BENCHMARK_CAPTURE(BM_RecordOneSample, recordLostFrame,
                  Record([](Recorders& r, int64_t uid, int64_t) { r.data->recordLostFrame(uid, 1); }));
BENCHMARK_CAPTURE(BM_RecordOneSample, recordJitter, Record([](Recorders& r, int64_t uid, int64_t t) {
                    r.data->recordJitter(uid, static_cast<int32_t>(t % 7));
                  }));
// A start and its completion.
BENCHMARK_CAPTURE(BM_RecordOneSample, recordVideoEncodeStart_pair,
                  Record([](Recorders& r, int64_t, int64_t t) {
                    const auto key = static_cast<int32_t>(t);
                    r.data->recordVideoEncodeStart(true, false, false, key, t);
                    r.data->recordVideoEncodeStart(false, true, false, key, t + 5);
                  }));
BENCHMARK_CAPTURE(BM_RecordOneSample, recordVideoDecodeStart_pair,
                  Record([](Recorders& r, int64_t uid, int64_t t) {
                    const auto key = static_cast<int16_t>(t);
                    r.data->recordVideoDecodeStart(true, uid, false, key, t);
                    r.data->recordVideoDecodeStart(false, uid, true, key, t + 3);
                  }));
// What the audio receive path records at every pull without a stall.
BENCHMARK_CAPTURE(BM_RecordOneSample, audioPull_start_endFreeze,
                  Record([](Recorders& r, int64_t uid, int64_t t) {
                    r.audio.start(uid, t);
                    r.audio.endFreeze(uid, t);
                  }));
BENCHMARK_CAPTURE(BM_RecordOneSample, videoStall_startFreeze_endFreeze,
                  Record([](Recorders& r, int64_t uid, int64_t t) {
                    r.video.startFreeze(uid, t);
                    r.video.endFreeze(uid, t + 200);
                  }));
BENCHMARK_CAPTURE(BM_RecordOneSample, saveRTT, Record([](Recorders& r, int64_t uid, int64_t t) {
                    r.rtt.saveRTT(static_cast<int32_t>(t % 500), uid);
                  }));
BENCHMARK_CAPTURE(BM_RecordOneSample, startAudio,
                  Record([](Recorders& r, int64_t uid, int64_t t) { r.rtt.startAudio(true, t, uid); }));

// A statistic in its running phase.
void BM_QualityDataAddDouble(benchmark::State& state) {
  TLKQualityData q;
  double v = 0;
  for (auto _ : state) {
    q.addDoubleData(v);
    v = v < 1000 ? v + 1.5 : 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QualityDataAddDouble);

// The data record's one-second tick with every counter in use for 20 members (the samples recorded
// during the second are included).
void BM_SecondTick20Members(benchmark::State& state) {
  Recorders r;
  // Only the one-second tick runs.
  r.audio.stop();
  r.video.stop();
  r.rtt.stop();
  for (int64_t uid = 1; uid <= kMembers; ++uid) r.data->registerJitterLostRecord(uid, [] { return 3; });
  for (auto _ : state) {
    for (int64_t uid = 1; uid <= kMembers; ++uid) {
      r.data->addAudioData(6000, uid);
      r.data->addVideoMainData(60000, uid);
      r.data->addVideoThumbData(9000, uid);
      r.data->addVideoMainFrame(25, uid);
      r.data->addVideoThumbFrame(15, uid);
      r.data->recordFrame(uid);
      r.data->recordLostFrame(uid, 1);
    }
    r.rt.advance(1000);
  }
}
BENCHMARK(BM_SecondTick20Members)->Unit(benchmark::kMicrosecond);

// One minute tick for 20 members: the audio and video stall minutes and the round-trip minute of
// each (60 timer ticks on the main queue, 60 calculations on the quality queue).
void BM_MinuteTick20Members(benchmark::State& state) {
  Recorders r;
  r.data->stop();  // only the minute timers tick
  for (auto _ : state) r.rt.advance(60'000);
  state.counters["ratio_to_real_time"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 60.0,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MinuteTick20Members)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tlk
