// Assembling and serialising the end-of-call report of a 30-minute call with 8 members.
#include <benchmark/benchmark.h>

#include <memory>

#include "CallQualityReport/Models/TLKLostRateCollection.h"
#include "CallQualityReport/Models/TLKQDataRecord.h"
#include "CallQualityReport/Models/TLKQXLARTT.h"
#include "CallQualityReport/TLKCallQualityReport.h"
#include "CallQualityReport/TLKQualitySections.h"
#include "Runtime/Dict.h"
#include "Runtime/SimRuntime.h"
#include "Transport/Loopback/TLKLoopbackTransport.h"
#include "Transport/TLKSdwan.h"

namespace {

constexpr int64_t kOwn = 1;
constexpr int kMembers = 8;
// Thirty minutes as 1800 one-second steps, each ending with a 1000 ms advance of the simulated
// clock.
constexpr int kSeconds = 30 * 60;

// Fills a report with a call's worth of per-second samples; the simulated clock drives its timers.
std::shared_ptr<tlk::TLKCallQualityReport> recordedCall(tlk::SimRuntime& rt, tlk::TLKSdwan& sdwan,
                                                        const std::shared_ptr<tlk::Queue>& queue) {
  auto report = tlk::TLKCallQualityReport::make(sdwan, queue);
  auto& sections = *report->sections();
  const int64_t t0 = rt.clock().wallMs();
  // Only members 2 to 8 get stall collection and a section start time, matching the skip of the
  // own uid inside the loop.
  for (int64_t uid = 2; uid <= kMembers; ++uid) {
    report->audioLostRateCollection()->setEnable(true, uid, t0);
    report->videoLostRateCollection()->setEnable(true, uid, t0);
    sections.startTime(sdwan.serverTimestampMs(), uid);
  }
  for (int s = 0; s < kSeconds; ++s) {
    const int64_t now = rt.clock().wallMs();
    for (int64_t uid = 1; uid <= kMembers; ++uid) {
      report->qDataRecord()->addAudioData(4000, uid);
      report->qDataRecord()->addVideoMainData(60000, uid);
      report->qDataRecord()->addVideoMainFrame(25, uid);
      if (uid == kOwn) continue;
      // Jitter cycles through 60 to 99 and, below, the round trip through 100 to 599.
      report->qDataRecord()->recordJitter(uid, 60 + s % 40);
      report->qRTTRecord()->startAudio(true, now, uid);
      report->qRTTRecord()->saveRTT(100 + s % 500, uid);
      for (auto* collection : {report->audioLostRateCollection(), report->videoLostRateCollection()}) {
        collection->start(uid, now);
        // Each 17-second cycle holds one one-second stall: start at s = 0, 17, …, 1785 and end one
        // second later, 106 stalls over the call.
        if (s % 17 == 0) collection->startFreeze(uid, now);
        if (s % 17 == 1) collection->endFreeze(uid, now);
      }
    }
    // The score alternates between 3 and 4 from second to second.
    sections.recordScore(3 + s % 2);
    sections.recordCPUUsage(40.0f + static_cast<float>(s % 50), 20.0f);
    // The third and fourth arguments grow by 500 000 and 70 000 each second.
    sections.recordTraffic(0, 0, int64_t{s} * 500'000, int64_t{s} * 70'000);
    // The advance runs the report's timers, so each second's samples are ticked before the next
    // second is recorded.
    rt.advance(1000);
  }
  return report;
}

void BM_AssembleAndSerialiseReport(benchmark::State& state) {
  for (auto _ : state) {
    // Building the runtime, the login and the 30 simulated minutes stay out of the timing; only
    // preparing and serialising are measured.
    state.PauseTiming();
    tlk::SimRuntime rt;
    auto loopback = std::make_shared<tlk::TLKLoopbackTransport>();
    tlk::TLKSdwan sdwan(rt, loopback, tlk::TLKSdwan::Config{"bench", "1.0"});
    sdwan.loginManager().login(tlk::TLKAccount{kOwn, "86", false});
    auto queue = rt.makeSerialQueue("com.px.callQualityReport");
    auto report = recordedCall(rt, sdwan, queue);
    state.ResumeTiming();

    report->prepareData();
    const std::string text = report->toDictionary().dump();
    benchmark::DoNotOptimize(text.data());
    // Overwritten each iteration, so it shows the size of the last report.
    state.counters["bytes"] = static_cast<double>(text.size());
  }
}
// A fixed five iterations, since each one first simulates a full 1800-second call untimed.
BENCHMARK(BM_AssembleAndSerialiseReport)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
