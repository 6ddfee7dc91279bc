/*
 * Tests TLKCallQualityMgr through QualityFixture's journaling fakes and through reports built on
 * real recorders. Every recording entry point only enqueues work; once the runtime runs it, the
 * work reaches the recorder for its media or role on the quality queue, and only while a report
 * exists. reportQualityDataIfNeeded ends the call and drops the report after the work queued
 * before it. Further tests cover deferred access callbacks, notification-driven entries, per-call
 * frame data, and destruction of the manager while tasks are still pending.
 */
#include "CallQualityReport/TLKCallQualityMgr.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Platform/System/ApplicationState.h"
#include "Runtime/NotificationCenter.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CallQualityReport/Models/TLKLostRateCollection.h"
#include "CallQualityReport/Models/TLKQDataRecord.h"
#include "CallQualityReport/Models/TLKQXLARTT.h"
#include "CallQualityReport/QualityFixture.h"
#include "CallQualityReport/TLKCallQualityDefine.h"
#include "CallQualityReport/TLKQualitySections.h"

namespace tlk {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Holds one entry point: the call to make and the journal lines it must produce, in order.
struct Recording {
  std::function<void(TLKCallQualityMgr&)> call;
  std::vector<std::string> recorded;
};

// Every recording entry point and what it must reach.
std::vector<Recording> everyRecording() {
  using M = TLKCallQualityMgr;
  // Media-specific calls route by TLKQMedia to the audio or video fake. leavedTime fans out to
  // rtt, audio and video in that order. handleCallStatus lands on sections.recordNetworkStatus,
  // and reportRealContation lands on realTime.sendCondition.
  return {
      {[](M& q) { q.addAudioData(320, 5); }, {"data.addAudioData(320,5)"}},
      {[](M& q) { q.addVideoMainData(9000, 5); }, {"data.addVideoMainData(9000,5)"}},
      {[](M& q) { q.addVideoThumbData(900, 5); }, {"data.addVideoThumbData(900,5)"}},
      {[](M& q) { q.addVideoMainFrame(2, 5); }, {"data.addVideoMainFrame(2,5)"}},
      {[](M& q) { q.addVideoThumbFrame(1, 5); }, {"data.addVideoThumbFrame(1,5)"}},
      {[](M& q) { q.recordFrame(5); }, {"data.recordFrame(5)"}},
      {[](M& q) { q.recordLostFrame(5, 3); }, {"data.recordLostFrame(5,3)"}},
      {[](M& q) { q.recordVideoEncodeStart(true, false, true, 1234, 1000); },
       {"data.recordVideoEncodeStart(true,false,true,1234,1000)"}},
      {[](M& q) { q.recordVideoDecodeStart(false, 5, true, -2, 1010); },
       {"data.recordVideoDecodeStart(false,5,true,-2,1010)"}},
      {[](M& q) { q.recordJitter(5, 4); }, {"data.recordJitter(5,4)"}},
      {[](M& q) { q.registerJitterLostRecord(5, [] { return 7; }); }, {"data.registerJitterLostRecord(5)"}},
      {[](M& q) { q.start(TLKQMedia::Audio, 5, 100); }, {"audio.start(5,100)"}},
      {[](M& q) { q.end(TLKQMedia::Video, 5, 101); }, {"video.end(5,101)"}},
      {[](M& q) { q.startFreeze(TLKQMedia::Video, 5, 102); }, {"video.startFreeze(5,102)"}},
      {[](M& q) { q.endFreeze(TLKQMedia::Audio, 5, 103); }, {"audio.endFreeze(5,103)"}},
      {[](M& q) { q.setEnable(TLKQMedia::Video, false, 5, 104); }, {"video.setEnable(false,5,104)"}},
      {[](M& q) { q.endAllWithTime(TLKQMedia::Audio, 105); }, {"audio.endAllWithTime(105)"}},
      {[](M& q) { q.startAudio(true, 106, 5); }, {"rtt.startAudio(true,106,5)"}},
      {[](M& q) { q.startVideo(false, 107, 5); }, {"rtt.startVideo(false,107,5)"}},
      {[](M& q) { q.saveRTT(-1, 5); }, {"rtt.saveRTT(-1,5)"}},
      {[](M& q) { q.leavedTime(108, 5); },
       {"rtt.leavedTime(108,5)", "audio.leavedTime(108,5)", "video.leavedTime(108,5)"}},
      {[](M& q) { q.startTime(1767225650000, 5); }, {"sections.startTime(1767225650000,5)"}},
      {[](M& q) { q.setDenoiseLevel(3); }, {"sections.setDenoiseLevel(3)"}},
      {[](M& q) { q.lowerDenoiseLevel(1); }, {"sections.lowerDenoiseLevel(1)"}},
      {[](M& q) { q.receiveIFrameForUid(5, 109); }, {"sections.receiveIFrameForUid(5,109)"}},
      {[](M& q) { q.requestUid(5, 110); }, {"sections.requestUid(5,110)"}},
      {[](M& q) { q.setNoVideoUid(5); }, {"sections.setNoVideoUid(5)"}},
      {[](M& q) { q.recordWidth(640, 480, 5, true); }, {"sections.recordWidth(640,480,5,true)"}},
      {[](M& q) { q.joinSessionStart(111); }, {"sections.joinSessionStart(111)"}},
      {[](M& q) { q.joinSessionSuccess(112); }, {"sections.joinSessionSuccess(112)"}},
      {[](M& q) { q.p2pStart(113); }, {"sections.p2pStart(113)"}},
      {[](M& q) { q.p2pPause(114); }, {"sections.p2pPause(114)"}},
      {[](M& q) { q.p2pEnd(115); }, {"sections.p2pEnd(115)"}},
      {[](M& q) { q.recordTraffic(1, 2, 3, 4); }, {"sections.recordTraffic(1,2,3,4)"}},
      {[](M& q) { q.recordCPUUsage(12.5f, 3.25f); }, {"sections.recordCPUUsage(12.5,3.25)"}},
      {[](M& q) { q.recordScore(88); }, {"sections.recordScore(88)"}},
      {[](M& q) {
         q.handleCallStatus({.bandwidthDown = 1,
                             .bandwidthUp = 2,
                             .downRTT = 3,
                             .meRTT = 4,
                             .lossRateDown = 5,
                             .lossRateUp = 6});
       },
       {"sections.recordNetworkStatus(1,2,3,4,5,6)"}},
      {[](M& q) {
         q.addNetworkSample({.score = 9,
                             .lostDown = 8,
                             .lostUp = 7,
                             .jitterCount = 6,
                             .RTT = 5,
                             .bandWidthUp = 4,
                             .bandWidthDown = 3,
                             .jitterBufferLostRate = 2});
       },
       {"realTime.addNetworkSample(9,8,7,6,5,4,3,2)"}},
      {[](M& q) { q.setNetworkReachable(-2); }, {"realTime.setNetworkReachable(-2)"}},
      {[](M& q) { q.recordCPU(50.5f, 20.f); }, {"realTime.recordCPU(50.5,20)"}},
      {[](M& q) { q.reportRealContation(); }, {"realTime.sendCondition()"}},
  };
}

class TLKCallQualityMgrTest : public test::QualityFixture {};

TEST_F(TLKCallQualityMgrTest, QueueHasTheQualityLabel) {
  // The queue's label and the exported constant must agree.
  EXPECT_EQ(quality.queue().label(), "com.px.callQualityReport");
  EXPECT_EQ(std::string(TLKCallQualityQueueLabel), "com.px.callQualityReport");
}

// One report serves the whole loop, so the factory runs exactly once. Clearing the journal before
// each call isolates that call's lines.
TEST_F(TLKCallQualityMgrTest, EveryEntryPointReachesItsRecorderOnTheQualityQueue) {
  quality.createNewData();
  for (const auto& r : everyRecording()) {
    journal->clear();
    r.call(quality);
    EXPECT_THAT(*journal, IsEmpty()) << "callers only enqueue";
    rt.runUntilIdle();
    EXPECT_EQ(*journal, r.recorded);
  }
  EXPECT_EQ(reportsMade, 1);
}

// Without createNewData there is no report, so every call is dropped and the factory never runs.
TEST_F(TLKCallQualityMgrTest, WithoutAReportNothingIsRecorded) {
  for (const auto& r : everyRecording()) r.call(quality);
  rt.runUntilIdle();
  EXPECT_THAT(*journal, IsEmpty());
  EXPECT_EQ(reportsMade, 0);
}

// Tasks run in submission order. The 100-byte sample, queued before the end of the call, is
// recorded. The 200-byte sample and the real-time condition, queued after it, find no report.
TEST_F(TLKCallQualityMgrTest, EndOfCallDropsTheReportAfterWhatWasQueuedBefore) {
  quality.createNewData();
  quality.addAudioData(100, 5);
  quality.reportQualityDataIfNeeded(2000);
  quality.addAudioData(200, 5);
  quality.reportRealContation();
  std::vector<bool> reportSeen;
  // These callbacks are queued behind the end of the call, so both receive null.
  quality.lastQualityData([&](const auto& report) { reportSeen.push_back(report != nullptr); });
  quality.lastRealReport([&](const auto& report) { reportSeen.push_back(report != nullptr); });
  rt.runUntilIdle();
  EXPECT_THAT(*journal, ElementsAre("data.addAudioData(100,5)"));
  EXPECT_THAT(reportSeen, ElementsAre(false, false));

  quality.createNewData();  // the next call gets a new report
  quality.lastQualityData([&](const auto& report) { reportSeen.push_back(report != nullptr); });
  rt.runUntilIdle();
  EXPECT_THAT(reportSeen, ElementsAre(false, false, true));
  EXPECT_EQ(reportsMade, 2);
}

TEST_F(TLKCallQualityMgrTest, AccessBlocksRunLaterOnTheQualityQueue) {
  quality.createNewData();
  std::vector<std::string> seen;
  quality.lastQualityData([&](const auto& report) {
    EXPECT_TRUE(quality.queue().isCurrent());
    // The report exposes the data fake as its qDataRecord.
    seen.push_back(report && report->qDataRecord() == data.get() ? "report" : "other");
  });
  quality.lastRealReport(
      [&](const auto& report) { seen.push_back(report == realTime ? "real-time" : "other"); });
  // No createNewFrameData was called, so the frame-data callback receives nothing.
  quality.lastFrameData([&](const auto& frameData) { seen.push_back(frameData ? "frame data" : "none"); });
  // Nothing runs synchronously; the callbacks wait for the queue.
  EXPECT_THAT(seen, IsEmpty());
  rt.runUntilIdle();
  EXPECT_THAT(seen, ElementsAre("report", "real-time", "none"));
}

TEST_F(TLKCallQualityMgrTest, ReportQualityStartStampsTheReport) {
  quality.createNewData();
  // reportQualityStart stores the given time and sets the position to "start".
  quality.reportQualityStart(1767225600500);
  int64_t time = 0;
  std::string position;
  quality.lastQualityData([&](const auto& report) {
    time = report->report_time();
    position = report->report_position();
  });
  rt.runUntilIdle();
  EXPECT_EQ(time, 1767225600500);
  EXPECT_EQ(position, "start");
}

TEST_F(TLKCallQualityMgrTest, JitterLossSourceIsReadOnTheQualityQueue) {
  // A jitter buffer hands over its loss as an atomic behind a weak reference.
  auto lostRate = std::make_shared<std::atomic<int32_t>>(12);
  quality.createNewData();
  // The block captures only a weak reference, so it does not keep the atomic alive. After the
  // reset it reports 0.
  quality.registerJitterLostRecord(5, [weak = std::weak_ptr(lostRate)] {
    auto rate = weak.lock();
    return rate ? rate->load() : 0;
  });
  rt.runUntilIdle();
  // The fake stores the block only when the queued registration runs.
  ASSERT_TRUE(data->jitterLostBlock);
  EXPECT_EQ(data->jitterLostBlock(), 12);
  lostRate.reset();
  EXPECT_EQ(data->jitterLostBlock(), 0);
}

// An empty factory makes the manager build reports on real recorders. The audio freeze runs from
// t0+200 to t0+600, which gives the single lost-list entry of 400.
TEST_F(TLKCallQualityMgrTest, DefaultReportRecordsIntoRealRecorders) {
  TLKCallQualityMgr plain(sdwan, {}, documents.path());
  plain.createNewData();
  const int64_t t0 = rt.clock().wallMs();
  plain.addAudioData(12800, 5);
  plain.setEnable(TLKQMedia::Audio, true, 5, t0);
  plain.start(TLKQMedia::Audio, 5, t0);
  plain.startFreeze(TLKQMedia::Audio, 5, t0 + 200);
  plain.endFreeze(TLKQMedia::Audio, 5, t0 + 600);
  plain.end(TLKQMedia::Audio, 5, t0 + 800);
  plain.startVideo(true, t0, 5);
  plain.saveRTT(500, 5);
  // The simulated time is advanced instead of run until idle, because the record's timer keeps the
  // runtime busy.
  rt.advance(1000);

  bool checked = false;
  plain.lastQualityData([&](const std::shared_ptr<TLKCallQualityReport>& report) {
    ASSERT_TRUE(report);
    // sections() must point at the same object as sectionModels().
    EXPECT_EQ(report->sections(), static_cast<TLKQualitySectionRecording*>(&report->sectionModels()));
    auto* data = dynamic_cast<TLKQDataRecord*>(report->qDataRecord());
    auto* audio = dynamic_cast<TLKLostRateCollection*>(report->audioLostRateCollection());
    auto* video = dynamic_cast<TLKLostRateCollection*>(report->videoLostRateCollection());
    auto* rtt = dynamic_cast<TLKQXLARTT*>(report->qRTTRecord());
    ASSERT_TRUE(data && audio && video && rtt);
    EXPECT_EQ(data->resultAudioDatas().at(5).max(), 100);
    EXPECT_EQ(audio->config().minReportFreezedTime, 100);
    EXPECT_EQ(video->config().freezedLowerLimit, 150);
    EXPECT_THAT(audio->models().at(5)->lostList(), ElementsAre(400));
    // Video got only startVideo, which goes to the rtt record, so no video model exists.
    EXPECT_THAT(video->models(), IsEmpty());
    EXPECT_TRUE(rtt->dic().contains(5));
    checked = true;
  });
  rt.advance(1);  // the record's timer keeps the runtime busy: no runUntilIdle while it lives
  EXPECT_TRUE(checked);

  // The end of the call drops the report, and its timers with it.
  plain.reportQualityDataIfNeeded(rt.clock().wallMs());
  EXPECT_TRUE(rt.runUntilIdle());
}

// observe subscribes the manager to the center. Each seen() queues a read of the report and
// advances 1 ms so that the read runs.
TEST_F(TLKCallQualityMgrTest, TransportAndApplicationNotificationsBecomeReportEntries) {
  NotificationCenter center;
  TLKCallQualityMgr plain(sdwan, {}, documents.path());
  plain.observe(center);
  plain.createNewData();
  plain.setEnable(TLKQMedia::Video, true, 5, rt.clock().wallMs());
  rt.advance(10);
  struct Seen {
    int64_t relayBegin;
    bool videoEnabled;
  };
  auto seen = [&] {
    Seen out{};
    plain.lastQualityData([&](const std::shared_ptr<TLKCallQualityReport>& report) {
      out.relayBegin = report->sectionModels().important().p2pInfo.isRelayBeginTime();
      auto* video = dynamic_cast<TLKLostRateCollection*>(report->videoLostRateCollection());
      out.videoEnabled = video && video->models().at(5)->isEnabled();
    });
    rt.advance(1);
    return out;
  };

  // A ready change with enable true leaves the relay begin time at 0. The first relay start
  // records the current wall time, and a ready change to false sets it to -1.
  center.post("tlkP2pRelayReadyChange", nullptr, Dict{{"enable", true}});
  EXPECT_EQ(seen().relayBegin, 0);
  const int64_t startedAt = rt.clock().wallMs();
  center.post("tlkP2pRelayStart");
  EXPECT_EQ(seen().relayBegin, startedAt);
  rt.advance(500);
  center.post("tlkP2pRelayStart");  // only the first start counts
  EXPECT_EQ(seen().relayBegin, startedAt);
  center.post("tlkP2pRelayReadyChange", nullptr, Dict{{"enable", false}});
  EXPECT_EQ(seen().relayBegin, -1);

  EXPECT_TRUE(seen().videoEnabled);
  // Entering the background disables the enabled video model for uid 5, and becoming active
  // enables it again.
  center.post(ApplicationState::kDidEnterBackground);
  EXPECT_FALSE(seen().videoEnabled);
  center.post(ApplicationState::kDidBecomeActive);
  EXPECT_TRUE(seen().videoEnabled);
  // Ending the call drops the report along with its timers.
  plain.reportQualityDataIfNeeded(rt.clock().wallMs());
}

// registerObj ties an object id to the current call's frame data. Data added later under that id
// reaches that call even after a newer call has begun, while "early" has nowhere to go.
// frameDataForid must match both the id and the type.
TEST_F(TLKCallQualityMgrTest, FrameDataCollectsLogsOfTheObjectsOfItsCall) {
  quality.registerObj(TLKFrameDataTypeAudio, "early");  // no call yet: nowhere to register
  quality.createNewFrameData(77, 11);
  quality.registerObj(TLKFrameDataTypeAudio, "jb-1");
  quality.registerObj(TLKFrameDataTypeVideo, "render-1");
  quality.createNewFrameData(78, 11);
  quality.registerObj(TLKFrameDataTypeAudio, "jb-2");
  // The first call's jitter buffer delivers its log after the second call began.
  quality.addData(TLKFrameDataTypeAudio, 5, "jitter log", "jb-1");
  quality.addData(TLKFrameDataTypeAudio, 5, "late", "early");

  std::vector<int64_t> waitingFor;
  quality.frameDataForid("render-1", TLKFrameDataTypeVideo,
                         [&](const auto& f) { waitingFor.push_back(f ? f->sessionId() : -1); });
  quality.frameDataForid("jb-1", TLKFrameDataTypeAudio,
                         [&](const auto& f) { waitingFor.push_back(f ? f->sessionId() : -1); });
  quality.frameDataForid("render-1", TLKFrameDataTypeAudio,
                         [&](const auto& f) { waitingFor.push_back(f ? f->sessionId() : -1); });
  std::string last;
  quality.lastFrameData([&](const auto& f) { last = f->toDictionary().dump(); });
  rt.runUntilIdle();

  // render-1 as video finds call 77. jb-1 is expected to find nothing once its log has arrived,
  // and render-1 asked for as audio finds nothing.
  EXPECT_THAT(waitingFor, ElementsAre(77, -1, -1));
  // The second call has no entries: jb-2 was registered but sent no data. uid 11 comes from
  // createNewFrameData.
  EXPECT_EQ(last, R"({"session_id":78,"uid":11,"report_time":0,"audio":[],"video":[]})");
  std::string first;
  quality.frameDataForid("render-1", TLKFrameDataTypeVideo,
                         [&](const auto& f) { first = f->toDictionary().dump(); });
  rt.runUntilIdle();
  // The late log reached call 77 under the uid written as the string "5".
  EXPECT_EQ(
      first,
      R"({"session_id":77,"uid":11,"report_time":0,"audio":[{"uid":"5","log":"jitter log"}],"video":[]})");
}

TEST_F(TLKCallQualityMgrTest, TasksQueuedWhenTheManagerGoesAwayAreHarmless) {
  // The manager has an empty factory and an empty documents path.
  auto doomed =
      std::make_unique<TLKCallQualityMgr>(sdwan, TLKCallQualityDataFactory{}, std::filesystem::path());
  doomed->createNewData();
  doomed->createNewFrameData(1, 2);
  for (const auto& r : everyRecording()) r.call(*doomed);
  doomed.reset();
  // The tasks queued for the destroyed manager must still run to completion without effect.
  EXPECT_TRUE(rt.runUntilIdle());
}

}  // namespace
}  // namespace tlk
