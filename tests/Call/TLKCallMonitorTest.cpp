// The one-second in-call monitor, on a loopback transport whose session figures the test sets.
#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>

#include "Call/TLKCallConstants.h"
#include "Call/TLKCallKit.h"
#include "Call/TLKCallManager.h"
#include "Call/TLKCallManagerDelegate.h"
#include "Call/TLKCallResultInfo.h"
#include "Call/TLKCallStatus.h"
#include "CallQualityReport/Models/TLKCondition.h"
#include "CallQualityReport/TLKCallQualityMgr.h"
#include "CallQualityReport/TLKQualitySections.h"
#include "Platform/System/ApplicationState.h"
#include "Platform/System/HeadlessCallScreen.h"
#include "Platform/System/LocalNotifications.h"
#include "Runtime/Dict.h"
#include "Runtime/NotificationCenter.h"
#include "Runtime/SimRuntime.h"
#include "Support/LogCapture.h"
#include "Support/RecordingMediaBinding.h"
#include "Transport/Loopback/TLKLoopbackSession.h"
#include "Transport/Loopback/TLKLoopbackTransport.h"
#include "Transport/TLKSdwan.h"

namespace tlk {
namespace {

// Uids for this device, the peer and a third member, plus the session id that every delivered
// signal carries; later tests check the started media and the quality report against kSid.
constexpr int64_t kMe = 1001, kPeer = 1002, kThird = 1003, kSid = 5550001;

// Keeps every status and every end the manager hands its delegates, in arrival order, so a test
// reads the latest tick from statuses.back().
class StatusRecorder : public TLKCallManagerDelegate {
 public:
  void onCallStatus(const TLKCallStatus& status) override { statuses.push_back(status); }
  void onCallEnd(const TLKCallResultInfo& r) override { ends.push_back(r); }
  std::vector<TLKCallStatus> statuses;
  std::vector<TLKCallResultInfo> ends;
};

// Notes, when the engines stop, whether the call's session was already closed.
class OrderBinding : public test::RecordingMediaBinding {
 public:
  // The session comes from the recording binding's weak reference. A session that is gone, or is
  // not a loopback one, records a plain "stop media".
  void stopMedia() override {
    auto session = std::dynamic_pointer_cast<TLKLoopbackSession>(session_.lock());
    actions.push_back(session && session->isClosed() ? "stop media after close" : "stop media");
  }
};

class CallMonitorTest : public ::testing::Test {
 protected:
  void SetUp() override { build(false); }
  // The manager is reset before the quality manager because it was built from a reference to
  // *quality. The documents directory is removed with errors ignored, so a test that wrote nothing
  // still tears down.
  void TearDown() override {
    manager.reset();
    quality.reset();
    std::error_code ignored;
    std::filesystem::remove_all(documents, ignored);
  }

  // Logs in as kMe with the given ckEnable, then builds the call kit, quality manager and call
  // manager afresh. The old manager is dropped first, so two never coexist. The closing 10 ms lets
  // queued start-up work run before a test acts.
  void build(bool ckEnable) {
    manager.reset();
    sdwan.loginManager().login(TLKAccount{.vuid = kMe, .ckEnable = ckEnable});
    callKit = TLKCallKit::create(screen, rt.mainQueue(), sdwan.logger(), "TLKitTest");
    quality = std::make_unique<TLKCallQualityMgr>(sdwan, TLKCallQualityDataFactory{}, documents);
    manager = TLKCallManager::create(
        {sdwan, notifications, callKit, localNotifications, appState, *quality, media});
    manager->addDelegate(app);
    rt.advance(10);
  }

  // Fills in the fields every incoming call signal carries: category 1, addressed to kMe, session
  // kSid, ttl 40 and the server's current time. It then lets 10 ms pass so the manager handles the
  // signal.
  void deliver(Dict d) {
    d["c"] = 1;
    d["t"] = kMe;
    d["s"] = kSid;
    d["l"] = 40;
    d["ts"] = sdwan.serverTimestampMs();
    loopback->deliver(TLKSignalPacket(d));
    rt.advance(10);
  }

  // A one-to-one call with kPeer, established; its session once the media started.
  std::shared_ptr<TLKLoopbackSession> establish() {
    manager->callOneOne(kPeer, 1, {});
    rt.advance(10);
    // g 3 (sid_created) comes from the server, uid -1, then g 6 (accept) comes from the peer with
    // one relay; after these two the call is in progress.
    deliver({{"g", 3}, {"f", -1}});
    deliver({{"g", 6}, {"f", kPeer}, {"i", {{"relays", {"r1"}}}}});
    EXPECT_EQ(manager->currentCallState(), TLKCallStateIncall);
    return session();
  }
  std::shared_ptr<TLKLoopbackSession> session() {
    // Returns the last session the loopback opened, or null while none exists, as when media waits
    // for the call screen.
    auto all = loopback->sessions();
    return all.empty() ? nullptr : all.back();
  }
  // Three members: the call becomes multiparty.
  void memberState(int64_t lastChangeTime = 1) {
    // Each member gets state 4 and an index from 1 to 3. The g 21 (member_state) signal also
    // carries lastChangeTime, which later state syncs echo.
    Dict states = Dict::object();
    int i = 1;
    for (int64_t uid : {kMe, kPeer, kThird}) states[std::to_string(uid)] = Dict{{"state", 4}, {"i", i++}};
    deliver({{"g", 21}, {"f", -1}, {"i", {{"lastChangeTime", lastChangeTime}, {"states", states}}}});
  }
  // Keeps the session's figures fresh each second, as a live link would.
  void keepReceiving(const std::shared_ptr<TLKLoopbackSession>& s, TLKTransportStatistics stats = {}) {
    // The lambda is mutable so it stamps its own copy of stats. Both receive times become now each
    // second, so no receive-gap rule ever fires. Assigning alive replaces any earlier timer.
    alive = rt.mainQueue().every(1.0, [this, s, stats]() mutable {
      stats.lastReceiveTimestamp = stats.lastReceiveNotIncludeNoopTimestamp = rt.clock().wallMs();
      s->setStatistics(stats);
    });
  }
  std::vector<Dict> sentOfType(int type) {
    std::vector<Dict> out;
    // Keeps only signals whose g field equals type, in sending order.
    for (const auto& s : loopback->sentSignals())
      if (dict::getInt64(s.packet.signalDict, "g") == type) out.push_back(s.packet.signalDict);
    return out;
  }

  SimRuntime rt;
  std::shared_ptr<TLKLoopbackTransport> loopback = std::make_shared<TLKLoopbackTransport>();
  TLKSdwan sdwan{rt, loopback};
  test::LogCapture log{sdwan.logger()};
  // The process id in the name keeps test binaries that run at the same time from sharing one
  // directory.
  std::filesystem::path documents =
      std::filesystem::temp_directory_path() / ("tlkit-monitor-" + std::to_string(::getpid()));
  NotificationCenter notifications;
  ApplicationState appState{notifications};
  LocalNotifications localNotifications{rt};
  std::shared_ptr<HeadlessCallScreen> screen = std::make_shared<HeadlessCallScreen>();
  std::shared_ptr<TLKCallKit> callKit;
  std::unique_ptr<TLKCallQualityMgr> quality;
  std::shared_ptr<OrderBinding> media = std::make_shared<OrderBinding>();
  std::shared_ptr<StatusRecorder> app = std::make_shared<StatusRecorder>();
  std::shared_ptr<TLKCallManager> manager;
  // Holds the keep-receiving timer so a test can cancel it between calls.
  TimerHandle alive;
};

TEST_F(CallMonitorTest, EverySecondTheApplicationGetsTheLinkStatus) {
  auto s = establish();
  ASSERT_TRUE(s);
  media->jitterBufferLoss = 7;
  TLKTransportStatistics stats;
  stats.bandwidthDown = 900;
  stats.bandwidthUp = 400;
  stats.trafficIn = 5000;
  stats.trafficOut = 6000;
  stats.meRTT = 40;
  stats.downRTT = 60;
  stats.avgRTT = 95;
  stats.lossRateDown = 3;
  stats.lossRateUp = 4;
  stats.jitterCount = 12;
  keepReceiving(s, stats);
  // Three seconds give at least two ticks, and each tick copies the session's figures into the
  // status handed to the app.
  rt.advance(3000);
  ASSERT_GE(app->statuses.size(), 2u);
  const TLKCallStatus& last = app->statuses.back();
  EXPECT_EQ(last.bandwidthDown, 900);
  EXPECT_EQ(last.bandwidthUp, 400);
  EXPECT_EQ(last.trafficIn, 5000);
  EXPECT_EQ(last.meRTT, 40);
  EXPECT_EQ(last.downRTT, 60);
  EXPECT_EQ(last.RTT, 95);  // the session's average
  EXPECT_EQ(last.jitterBufferLossRate, 7);
  EXPECT_EQ(last.audioQuality, 3);
  EXPECT_TRUE(last.denoiseOn);
  // The session hears the score and the jitter buffers' loss once a second.
  const auto reports = s->reportedNetworkInfo();
  // One network report per tick: the counts match because both come from the same once-a-second
  // monitor.
  ASSERT_EQ(reports.size(), app->statuses.size());
  EXPECT_GT(reports.back().first, 0);
  EXPECT_EQ(reports.back().second, 7);
}

TEST_F(CallMonitorTest, ReachabilityFollowsTheGapsInReceivedData) {
  struct Case {
    bool warning, over3s;
    int32_t reachable;
  };
  auto s = establish();
  // Fresh receive times keep the timeout rules quiet, so only the two flags vary. No flag gives 1,
  // the warning alone gives -1, and the warning together with over-3s gives -2.
  for (const Case c : {Case{false, false, 1}, Case{true, false, -1}, Case{true, true, -2}}) {
    TLKTransportStatistics stats;
    stats.noReceivedWarning = c.warning;
    stats.noReceivedOver3s = c.over3s;
    stats.lastReceiveTimestamp = stats.lastReceiveNotIncludeNoopTimestamp = rt.clock().wallMs();
    s->setStatistics(stats);
    // One second lets one tick read the new figures.
    rt.advance(1000);
    EXPECT_EQ(app->statuses.back().networkReachable, c.reachable);
  }
}

TEST_F(CallMonitorTest, StateSyncEveryFifthTickOnlyInMultipartyAndWithARelayPriority) {
  auto s = establish();
  keepReceiving(s);
  // Ten seconds of one-to-one ticks send no g 30 (state_sync).
  rt.advance(10'000);
  EXPECT_TRUE(sentOfType(30).empty()) << "one-to-one";
  memberState(77);
  rt.advance(10'000);
  EXPECT_TRUE(sentOfType(30).empty()) << "no relay priority";
  // Ticks send only once a relay priority is set. Ten seconds then give two syncs, 5000 ms apart.
  s->setRelayPriority(2, 6);
  rt.advance(10'000);
  const auto syncs = sentOfType(30);
  ASSERT_EQ(syncs.size(), 2u);
  EXPECT_EQ(dict::getInt64(syncs[1], "ts").value_or(0) - dict::getInt64(syncs[0], "ts").value_or(0), 5000);
  const Dict& info = syncs[0]["i"];
  std::vector<std::string> keys;
  for (const auto& [k, v] : info.items()) keys.push_back(k);
  // The info keys come out in this fixed order; lastChangeTime 77 is the value the member_state
  // signal brought.
  EXPECT_EQ(keys, (std::vector<std::string>{"lastChangeTime", "lastRelayChangeTime", "relayPrior",
                                            "priorLevel", "lastCustomTs", "cseqIds"}));
  EXPECT_EQ(info["lastChangeTime"], 77);
  EXPECT_EQ(info["relayPrior"], 2);
  EXPECT_EQ(info["priorLevel"], 6);
}

TEST_F(CallMonitorTest, TickCounterKeepsItsPhaseIntoTheNextCall) {
  auto s = establish();
  keepReceiving(s);
  memberState();
  s->setRelayPriority(0, 1);
  rt.advance(7'000);  // ticks 1..7 (one sync at 5)
  ASSERT_EQ(sentOfType(30).size(), 1u);
  // Hanging up does not reset the manager's tick count, which the second half of this test relies
  // on.
  manager->hangup();
  rt.advance(500);
  ASSERT_EQ(manager->currentCallState(), TLKCallStateIdle);
  // The old timer is cancelled before the new call so it never touches the first call's session.
  // The first call's sync is cleared from the count.
  alive.cancel();
  loopback->clearSentSignals();

  s = establish();
  keepReceiving(s);
  memberState();
  s->setRelayPriority(0, 1);
  rt.advance(3'300);  // the third tick of this call is tick 10 of the manager
  // Seven ticks from the first call plus three here reach tick 10, a multiple of five, so one sync
  // goes out although this call is only three seconds old.
  EXPECT_EQ(sentOfType(30).size(), 1u);
}

TEST_F(CallMonitorTest, OneToOneCallWithoutDataFromThePeerEndsWith1105) {
  auto s = establish();
  ASSERT_TRUE(s);
  const int64_t start = rt.clock().wallMs();
  TLKTransportStatistics stats;
  // The content receive time stays at the call start while the keep-alive time moves each second,
  // so only the peer-data rule can fire.
  stats.lastReceiveNotIncludeNoopTimestamp = start;
  // Keep-alives keep arriving; content does not.
  alive = rt.mainQueue().every(1.0, [&] {
    stats.lastReceiveTimestamp = rt.clock().wallMs();
    s->setStatistics(stats);
  });
  rt.advance(44'000);
  // At 44 s the gap is still under 45 s; by 55 s it has passed, and the call ends with code 1105
  // and the checked warning line.
  EXPECT_EQ(manager->currentCallState(), TLKCallStateIncall);
  rt.advance(11'000);
  EXPECT_EQ(manager->currentCallState(), TLKCallStateIdle);
  ASSERT_EQ(app->ends.size(), 1u);
  EXPECT_EQ(app->ends[0].code, 1105);
  EXPECT_TRUE(log.has(TLKLogLevelWarning, "45秒没有收到对方数据，挂断"));
}

TEST_F(CallMonitorTest, MultipartyCallWithoutAnyDataEndsWith1105) {
  auto s = establish();
  memberState();
  const int64_t start = rt.clock().wallMs();
  TLKTransportStatistics stats;
  // Here lastReceiveTimestamp itself stays at the start, so no data at all arrives, while
  // member_state signals every 4 s keep signalling fresh.
  stats.lastReceiveTimestamp = start;
  s->setStatistics(stats);
  // Signals keep coming, so only the data rule can end it.
  alive = rt.mainQueue().every(4.0, [&] { memberState(); });
  rt.advance(44'000);
  EXPECT_EQ(manager->currentCallState(), TLKCallStateIncall);
  rt.advance(11'000);
  EXPECT_EQ(manager->currentCallState(), TLKCallStateIdle);
  EXPECT_TRUE(log.has(TLKLogLevelWarning, "45秒没有收到数据，超时挂断"));
  // Because signals keep arriving, the signal channel is never reset; the call ends through the
  // data rule alone.
  EXPECT_EQ(loopback->resetCount(), 0);
}

TEST_F(CallMonitorTest, SilentSignallingInAMultipartyCallResetsTheChannelAndKeepsTheCall) {
  auto s = establish();
  memberState();
  keepReceiving(s);
  // Data stays fresh, but no signal follows the memberState call. At 12 s there is no reset yet,
  // and by 22 s there is exactly one.
  rt.advance(12'000);
  EXPECT_EQ(loopback->resetCount(), 0);
  rt.advance(10'000);  // the 20th tick finds 20 s without a signal
  EXPECT_EQ(loopback->resetCount(), 1);
  // The line names the whole seconds of silence: the last signal came just after the call began.
  std::vector<std::string> resets;
  for (const auto& text : log.texts(TLKLogLevelWarning))
    if (text.find("秒没有收到信令，resetUdpSignalChannel") != std::string::npos) resets.push_back(text);
  ASSERT_EQ(resets.size(), 1u);
  EXPECT_EQ(resets[0], "19秒没有收到信令，resetUdpSignalChannel");
  // Resetting the signal channel does not end the call.
  EXPECT_EQ(manager->currentCallState(), TLKCallStateIncall);
}

TEST_F(CallMonitorTest, CallScreenActivatingLateOpensTheSessionAndStartsTheMediaThen) {
  // With ckEnable set, the manager waits for the call screen to activate audio before it opens the
  // session.
  build(true);
  manager->callOneOne(kPeer, 1, {});
  rt.advance(10);
  deliver({{"g", 3}, {"f", -1}});
  deliver({{"g", 6}, {"f", kPeer}, {"i", {{"relays", {"r1"}}}}});
  ASSERT_EQ(manager->currentCallState(), TLKCallStateIncall);
  EXPECT_TRUE(log.has(TLKLogLevelInfo, "wait for callkit active audio session."));
  EXPECT_FALSE(session());
  rt.advance(3'000);
  // Three statuses in three seconds: the monitor ticks from the call's entry even though no
  // session exists yet.
  EXPECT_EQ(app->statuses.size(), 3u);  // the monitor runs from the entry

  screen->activateAudio();
  rt.advance(100);
  ASSERT_TRUE(session());
  // Media starts with the session id and the media mode passed to callOneOne.
  EXPECT_EQ(media->actions.back(), format("start media sid:%lld media:1", kSid));
  // The report knows the session although it started late.
  std::optional<TLKCondition> condition;
  // The report arrives through a callback, so the test advances 10 ms before reading condition.
  quality->lastQualityData([&](const std::shared_ptr<TLKCallQualityReport>& r) {
    if (r) condition = r->sectionModels().condition();
  });
  rt.advance(10);
  ASSERT_TRUE(condition);
  EXPECT_EQ(condition->sessionid, std::to_string(kSid));
  EXPECT_EQ(condition->relay_list, std::vector<std::string>{"r1"});
  // The session start time is the late activation, within 200 ms of now, not the call's entry.
  EXPECT_GE(condition->session_start_time, rt.clock().wallMs() - 200);
}

TEST_F(CallMonitorTest, LeavingClosesTheSessionBeforeTheEnginesStopAndStopsTheTicks) {
  auto s = establish();
  keepReceiving(s);
  rt.advance(2'000);
  manager->hangup();
  rt.advance(100);
  ASSERT_EQ(manager->currentCallState(), TLKCallStateIdle);
  // The session is closed before the binding stops media, as the recorded action shows.
  EXPECT_TRUE(s->isClosed());
  EXPECT_EQ(media->actions.back(), "stop media after close");
  const size_t reported = s->reportedNetworkInfo().size();
  const size_t statuses = app->statuses.size();
  // Five more seconds after hangup add no reports and no statuses, because the ticks stopped with
  // the call.
  rt.advance(5'000);
  EXPECT_EQ(s->reportedNetworkInfo().size(), reported);
  EXPECT_EQ(app->statuses.size(), statuses);
}

}  // namespace
}  // namespace tlk
