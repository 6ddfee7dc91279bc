/*
 * Tests of TLKCallQualityReport that read back the dictionaries it builds: the condition section
 * with its defaults and this machine's facts, the simple and full forms, a member's start aligned
 * to a clock minute together with the first RTT tick, network score groups, prepareData folding
 * members' stalls and CPU samples into important and detail, first-video, join and traffic
 * figures, stream sizes, and TLKP2PInfo. The fixture logs in account 1000 with country code 49
 * over the loopback transport and makes the report on a serial queue, so the condition carries
 * that account.
 */
#include "CallQualityReport/TLKCallQualityReport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "CallQualityReport/Models/TLKLostRateCollection.h"
#include "CallQualityReport/Models/TLKQXLARTT.h"
#include "CallQualityReport/TLKQualitySections.h"
#include "Runtime/Dict.h"
#include "Transport/TransportFixture.h"

namespace tlk {
namespace {

using ::testing::ElementsAre;

// The logged-in uid; sizes recorded for it land in video_output, while those of any other uid land
// in that member's detail entry.
constexpr int64_t kOwn = 1000;

class TLKCallQualityReportTest : public test::TransportFixture {
 protected:
  TLKCallQualityReportTest() {
    loopback->setSelectedUdpRelays({});
    // Condition reads this account: uid "1000" and country code "49", unlike the bare report's
    // "86".
    sdwan.loginManager().login(TLKAccount{kOwn, "49", false});
    report = TLKCallQualityReport::make(sdwan, queue);
  }

  // A remote member playing audio from `from` to `to` with one stall.
  void playAudio(int64_t uid, int64_t from, int64_t to, int64_t stallStart, int64_t stallEnd) {
    // Spans and stalls are in ms; with from 1000, stall 5000 to 5300 and to 9000, the member plays
    // 8000 ms, stalls 300 ms and gets intervals 4000 and 3700.
    auto& audio = *report->audioCollection();
    audio.setEnable(true, uid, from);
    audio.start(uid, from);
    audio.startFreeze(uid, stallStart);
    audio.endFreeze(uid, stallEnd);
    audio.end(uid, to);
  }

  std::shared_ptr<Queue> queue = rt.makeSerialQueue("com.px.callQualityReport");
  std::shared_ptr<TLKCallQualityReport> report;
};

TEST_F(TLKCallQualityReportTest, ConditionDefaultsAndThisMachinesFacts) {
  // Built with nothing attached, so every condition field keeps its default; the count of 19 keys
  // must change with any added field.
  TLKCallQualityReport bare;
  const Dict bareCondition = bare.toDictionary()["condition"];
  EXPECT_EQ(bareCondition["countrycode"], "86");
  EXPECT_EQ(bareCondition["network"], "wifi");
  EXPECT_EQ(bareCondition["sessionid"], "");
  EXPECT_EQ(bareCondition["relay_list"], Dict::array());
  EXPECT_EQ(bareCondition["screen_size"], "0.00*0.00");
  EXPECT_EQ(bareCondition.size(), 19u);

  const Dict condition = report->toDictionary()["condition"];
  const TLKDeviceInfo& device = sdwan.deviceInfo();
  EXPECT_EQ(condition["platform"], device.systemName);
  EXPECT_EQ(condition["phone_name"], device.deviceName);
  EXPECT_EQ(condition["phone_version"], device.systemVersion);
  EXPECT_EQ(condition["sdk_version"], "1.2.3");
  EXPECT_EQ(condition["appid"], "app-1");
  EXPECT_EQ(condition["countrycode"], "49");
  EXPECT_EQ(condition["uid"], "1000");
  EXPECT_EQ(condition["audio_coding"], "opus");
  const std::string uuid = condition["uuid"];
  EXPECT_EQ(uuid.size(), 36u);
  // 36 characters fits the hyphenated UUID form, and no uppercase hex letter may appear.
  EXPECT_EQ(uuid.find_first_of("ABCDEF"), std::string::npos);
}

// The simple form is the condition plus report_time and report_position, three keys in all; the
// full form adds core, important and detail.
TEST_F(TLKCallQualityReportTest, SimpleFormHoldsOnlyTheCondition) {
  report->setReport_time(77);
  report->setReport_position("start");
  const Dict simple = report->toSimpleDictionary();
  EXPECT_EQ(simple.size(), 3u);
  EXPECT_EQ(simple["report_time"], 77);
  EXPECT_EQ(simple["report_position"], "start");
  EXPECT_FALSE(simple.contains("core") || simple.contains("important") || simple.contains("detail"));
  const Dict full = report->toDictionary();
  for (const char* key : {"condition", "core", "important", "detail", "report_time", "report_position"}) {
    EXPECT_TRUE(full.contains(key)) << key;
  }
}

TEST_F(TLKCallQualityReportTest, MemberStartIsAlignedToAClockMinute) {
  struct Case {
    int64_t secondOfMinute;
    int64_t alignedStartSeconds;  // relative to the minute of the first audio
    int64_t firstTickSeconds;     // after the first audio
  };
  // The first audio at second 44 keeps its minute, at second 50 moves to the next one, and at
  // second 0 stays; the first tick comes one minute after the aligned start, e.g. 60 − 44 = 16 s.
  for (const Case& c : {Case{50, 60, 70}, Case{44, 0, 16}, Case{0, 0, 60}}) {
    SCOPED_TRACE(c.secondOfMinute);
    auto fresh = TLKCallQualityReport::make(sdwan, queue);
    const int64_t minute = 1'700'000'040;  // a whole minute, seconds
    const int64_t firstAudioMs = (minute + c.secondOfMinute) * 1000 + 300;
    fresh->sections()->startTime(firstAudioMs, 7);
    fresh->sections()->startTime(firstAudioMs + 5000, 7);  // only the first counts
    EXPECT_EQ(fresh->sectionModels().startTimes().at(7), (minute + c.alignedStartSeconds) * 1000);

    auto& rtt = *fresh->rttCollection();
    // Half a second before the tick no RTT result exists, and half a second after it exactly one
    // does.
    rt.advance(c.firstTickSeconds * 1000 - 500);
    EXPECT_TRUE(!rtt.dic().contains(7) || rtt.dic().at(7)->array().empty());
    rt.advance(1000);
    ASSERT_TRUE(rtt.dic().contains(7));
    EXPECT_EQ(rtt.dic().at(7)->array().size(), 1u);
    fresh->prepareData();
  }
}

// Scores 1 to 25 give total min 1 and max 25, while sub groups begin after the first ten: 11 to
// 20, then 21 to 25.
TEST_F(TLKCallQualityReportTest, NetworkScoresGoInGroupsOfTenAfterTheFirstTen) {
  for (int32_t score = 1; score <= 25; ++score) report->sections()->recordScore(score);
  const Dict quality = report->toDictionary()["core"]["network_quality"];
  EXPECT_EQ(quality["total"]["min"], 1);
  EXPECT_EQ(quality["total"]["max"], 25);
  ASSERT_GE(quality["sub"].size(), 2u);
  EXPECT_EQ(quality["sub"][0]["min"], 11);
  EXPECT_EQ(quality["sub"][0]["max"], 20);
  EXPECT_EQ(quality["sub"][1]["min"], 21);
  EXPECT_EQ(quality["sub"][1]["max"], 25);
}

TEST_F(TLKCallQualityReportTest, PrepareDataFoldsMembersIntoSectionsAndDetail) {
  const int64_t t = rt.clock().wallMs();
  playAudio(5, t + 1000, t + 9000, t + 5000, t + 5300);
  playAudio(6, t + 1000, t + 9000, t + 5000, t + 5500);
  // Only member 5 gets a first-audio time, so only its detail entry has start_time.
  report->sections()->startTime(sdwan.serverTimestampMs(), 5);
  auto& condition = report->sectionModels().condition();
  condition.session_start_time = t;
  condition.session_end_time = t + 60'000;
  for (int i = 0; i < 60; ++i) report->sections()->recordCPUUsage(i < 3 ? 90.0f : 10.0f, 5.0f);
  report->prepareData();

  const Dict d = report->toDictionary();
  const Dict& duration = d["important"]["audio_caton_duration"]["max"];
  // Each member's longest stall enters the statistic: 300 ms for member 5, 500 ms for member 6; of
  // the 60 CPU samples, 3 are above 80.
  EXPECT_EQ(duration["min"], 300);
  EXPECT_EQ(duration["max"], 500);
  // 3 busy seconds of a 60 s call; integer order would give 0.
  EXPECT_DOUBLE_EQ(d["important"]["cpu_usage"]["ratio_80"].get<double>(), 5.0);
  EXPECT_EQ(d["important"]["cpu_usage"]["totalUpper80"], 3);

  const Dict& detail = d["detail"];
  ASSERT_EQ(detail.size(), 2u);
  const Dict& five = detail[0];
  EXPECT_EQ(five["uid"], "5");
  // 300 ms of stall over 8000 ms played is 3.75 percent.
  EXPECT_DOUBLE_EQ(five["audio_caton_rate_float"].get<double>(), 3.75);
  EXPECT_EQ(five["audioCatonInterval"], Dict({4000, 3700}));
  EXPECT_EQ(five["audioCatonDuration"], Dict({-1, 300}));
  EXPECT_TRUE(five.contains("start_time"));
  EXPECT_TRUE(five.contains("XLA_audio_caton"));
  EXPECT_FALSE(detail[1].contains("start_time"));  // no first audio reported
  // Member 6 gives the maximum: 500 / 8000 is 6.25 percent.
  EXPECT_EQ(d["core"]["audio_caton_rate"]["max"], 6.25);
}

TEST_F(TLKCallQualityReportTest, FirstVideoJoinAndTraffic) {
  auto& s = *report->sections();
  s.requestUid(3, 100);  // not waiting for video: ignored
  s.setNoVideoUid(3);
  s.requestUid(3, 1000);
  s.requestUid(3, 1500);  // already requested
  s.receiveIFrameForUid(3, 1400);
  s.joinSessionStart(10'000);
  s.joinSessionSuccess(10'250);
  // The expected in total of 2200 matches 300 + 1900 from the second call, and relay_out total
  // matches its last figure of 190.
  s.recordTraffic(100, 10, 900, 90);
  s.recordTraffic(300, 30, 1900, 190);
  const Dict core = report->toDictionary()["core"];
  EXPECT_EQ(core["first_request_video"], Dict({{"cost_time", 400}, {"request", 1}, {"success", 1}}));
  EXPECT_EQ(core["join_session"], Dict({{"cost_time", 250}, {"success", true}}));
  EXPECT_EQ(core["traffic"]["in"]["total"], 2200);
  EXPECT_EQ(core["traffic"]["out"]["max"], 120);
  EXPECT_EQ(core["traffic"]["relay_out"], Dict({{"total", 190}}));
}

TEST_F(TLKCallQualityReportTest, StreamSizesKeepSmallestAndLargestArea) {
  auto& s = *report->sections();
  // Sizes show the longer side first, so 480 by 640 reads "640*480"; min and max are chosen by
  // area, and thumb stays empty when nothing was recorded.
  s.recordWidth(480, 640, kOwn, false);
  s.recordWidth(1280, 720, kOwn, false);
  s.recordWidth(320, 240, 9, false);
  const Dict d = report->toDictionary();
  EXPECT_EQ(d["important"]["video_output"]["main"]["size"], Dict({{"min", "640*480"}, {"max", "1280*720"}}));
  EXPECT_EQ(d["important"]["video_output"]["thumb"]["size"], Dict({{"min", ""}, {"max", ""}}));
  EXPECT_EQ(d["detail"][0]["video_in"]["size"]["max"], "320*240");
}

TEST_F(TLKCallQualityReportTest, PeerToPeerUsageAlternatesIntervalsAndDurations) {
  TLKP2PInfo p2p;
  p2p.start(1000);
  p2p.start(1500);  // first value only
  // begin(3500) is ignored while a span runs; spans 3000–7000 and 8000–10000 give durations 4000
  // and 2000, and the gaps from 1000 and from 7000 give intervals 2000 and 1000.
  p2p.begin(3000);
  p2p.begin(3500);
  p2p.pause(7000);
  p2p.begin(8000);
  p2p.end(10000);
  EXPECT_THAT(p2p.interval(), ElementsAre(2000, 1000));
  EXPECT_THAT(p2p.duration(), ElementsAre(-1, 4000, 2000));
  EXPECT_DOUBLE_EQ(p2p.usageTimeRatio(), 100.0 * 6000 / 9000);
  // Member 4 later connects and leaves the unsuccessful list; member 5 stays with its time of 124.
  p2p.recordConnected(false, 4, 123);
  p2p.recordConnected(false, 5, 124);
  p2p.recordConnected(true, 4, 125);
  EXPECT_EQ(p2p.toDictionary()["unsuccessfullList"], Dict({{"5", 124}}));
  EXPECT_EQ(p2p.toDictionary()["isRelayBeginTime"], -1);
}

}  // namespace
}  // namespace tlk
