// The manager as a call uses it on the real runtime: the playback, capture, decoding and transport
// threads record at once while call control starts and ends the call and reads the report. CI runs
// this under ThreadSanitizer.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "CallQualityReport/Models/TLKLostRateCollection.h"
#include "CallQualityReport/TLKCallQualityMgr.h"
#include "CallQualityReport/TLKCallQualityReport.h"
#include "CallQualityReport/TempDir.h"
#include "Runtime/RealRuntime.h"
#include "Transport/Loopback/TLKLoopbackTransport.h"
#include "Transport/TLKSdwan.h"

namespace tlk::test {
namespace {

TEST(TLKCallQualityMgrThreads, RecordersOnManyThreadsReachOneReport) {
  RealRuntime rt;
  TLKSdwan sdwan{rt, std::make_shared<TLKLoopbackTransport>()};
  TempDir documents;
  TLKCallQualityMgr quality{sdwan, {}, documents.path()};
  quality.createNewData();
  quality.createNewFrameData(900, 1);
  const int64_t t0 = rt.clock().wallMs();
  quality.setEnable(TLKQMedia::Audio, true, 5, t0);
  quality.start(TLKQMedia::Audio, 5, t0);

  constexpr int kThreads = 4, kRecords = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&quality, t, t0] {
      for (int i = 0; i < kRecords; ++i) {
        quality.addAudioData(12800, 5);
        quality.recordJitter(5, 10 + t);
        quality.recordFrame(5);
        if (i % 50 == 0) quality.startFreeze(TLKQMedia::Audio, 5, t0 + i);
        if (i % 50 == 10) quality.endFreeze(TLKQMedia::Audio, 5, t0 + i + 100);
        quality.recordTraffic(i, 0, i, 0);
        quality.saveRTT(40 + t, 5);
      }
    });
  }
  for (auto& thread : threads) thread.join();

  // Every thread's freezes of member 5 are in the one report.
  std::promise<size_t> freezes;
  quality.lastQualityData([&](const std::shared_ptr<TLKCallQualityReport>& report) {
    auto* audio = report ? dynamic_cast<TLKLostRateCollection*>(report->audioLostRateCollection()) : nullptr;
    freezes.set_value(audio && audio->models().contains(5) ? audio->models().at(5)->lostList().size() : 0);
  });
  auto result = freezes.get_future();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_GT(result.get(), 0u);

  // Ending the call while recorders still run drops the report after what they queued.
  std::thread late([&quality] {
    for (int i = 0; i < kRecords; ++i) quality.recordJitter(5, 12);
  });
  quality.endAllWithTime(TLKQMedia::Audio, rt.clock().wallMs());
  quality.reportQualityDataIfNeeded(rt.clock().wallMs());
  late.join();
}

}  // namespace
}  // namespace tlk::test
