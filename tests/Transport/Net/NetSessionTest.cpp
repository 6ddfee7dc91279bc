// Call sessions of the real network in one process: members linked by ICE on loopback (directly or
// through a real coturn relay), their descriptions passed as the signalling would.
#include "Transport/Net/NetSession.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "Runtime/RealRuntime.h"
#include "Support/Eventually.h"
#include "Transport/Net/ImpairingRelay.h"
#include "Transport/Net/TurnServer.h"
#include "Transport/TLKLog.h"

namespace tlk::net {
namespace {

constexpr int64_t kAlice = 1001, kBob = 1002, kCarol = 1003, kSid = 880001;

using test::eventually;

// What a member's media path and call got from its session.
class Received : public TLKTransportSessionDelegate,
                 public TLKTransportSessionAudioDelegate,
                 public TLKTransportSessionVideoDelegate {
 public:
  struct Media {
    std::vector<uint8_t> data, context;
    int16_t seqId;
    int64_t from;
  };
  void didReceiveAudioData(TLKTransportSession&, std::span<const uint8_t> data,
                           std::span<const uint8_t> context, int16_t seqId, int64_t from) override {
    add(audio_, data, context, seqId, from);
  }
  void didReceiveVideoData(TLKTransportSession&, std::span<const uint8_t> data,
                           std::span<const uint8_t> context, int16_t seqId, int64_t from) override {
    add(video_, data, context, seqId, from);
  }
  void askForIFrameFrom(TLKTransportSession&, int64_t uid, bool isThumb) override {
    std::lock_guard lock(mutex_);
    iFrameAsks_.emplace_back(uid, isThumb);
  }
  void onEvent(TLKTransportSession&, int32_t event, int64_t uid) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(event, uid);
  }
  std::vector<Media> audio() const { return copy(audio_); }
  std::vector<Media> video() const { return copy(video_); }
  std::vector<std::pair<int64_t, bool>> iFrameAsks() const {
    std::lock_guard lock(mutex_);
    return iFrameAsks_;
  }
  bool hasEvent(int32_t event, int64_t uid) const {
    std::lock_guard lock(mutex_);
    return std::find(events_.begin(), events_.end(), std::pair{event, uid}) != events_.end();
  }

 private:
  void add(std::vector<Media>& to, std::span<const uint8_t> data, std::span<const uint8_t> context,
           int16_t seqId, int64_t from) {
    std::lock_guard lock(mutex_);
    to.push_back({{data.begin(), data.end()}, {context.begin(), context.end()}, seqId, from});
  }
  std::vector<Media> copy(const std::vector<Media>& v) const {
    std::lock_guard lock(mutex_);
    return v;
  }
  mutable std::mutex mutex_;
  std::vector<Media> audio_, video_;
  std::vector<std::pair<int64_t, bool>> iFrameAsks_;
  std::vector<std::pair<int32_t, int64_t>> events_;
};

// Members of one call and the signalling path between them, which may lose descriptions.
class Call {
 public:
  explicit Call(std::vector<TurnServer> turn = {}, bool forceRelay = false)
      : turn_(std::move(turn)), forceRelay_(forceRelay) {}
  ~Call() {
    for (auto& [uid, m] : members_) m.session->close();
  }

  NetSession& join(int64_t uid) {
    Member& m = members_[uid];
    NetSession::Options o;
    o.sessionId = kSid;
    o.vuid = uid;
    o.localAddresses = {"127.0.0.1"};
    o.forceRelay = forceRelay_;
    o.turnServers = [this] { return turn_; };
    o.sendDescription = [this, uid](int64_t to, const IceDescription& d) { return pass(uid, to, d); };
    m.session = std::make_shared<NetSession>(rt_, log_, std::move(o));
    m.session->setDelegate(m.received);
    m.session->setAudioDelegate(m.received);
    m.session->setVideoDelegate(m.received);
    m.session->start();
    return *m.session;
  }
  NetSession& session(int64_t uid) { return *members_.at(uid).session; }
  Received& received(int64_t uid) { return *members_.at(uid).received; }
  // The next `count` offers are lost on the way.
  void loseOffers(int count) {
    std::lock_guard lock(mutex_);
    offersToLose_ = count;
  }
  // Offers after the next `count` are lost (negative: none).
  void passOnlyOffers(int count) {
    std::lock_guard lock(mutex_);
    offersToPass_ = count;
  }
  int descriptionsPassed() {
    std::lock_guard lock(mutex_);
    return passed_;
  }

 private:
  struct Member {
    std::shared_ptr<NetSession> session;
    std::shared_ptr<Received> received = std::make_shared<Received>();
  };
  bool pass(int64_t from, int64_t to, const IceDescription& d) {
    {
      std::lock_guard lock(mutex_);
      if (!d.answer && (offersToLose_ > 0 || offersToPass_ == 0)) {
        offersToLose_ = std::max(0, offersToLose_ - 1);
        return true;
      }
      if (!d.answer && offersToPass_ > 0) --offersToPass_;
      ++passed_;
    }
    auto it = members_.find(to);
    if (it != members_.end()) it->second.session->onDescription(from, d);
    return true;
  }

  RealRuntime rt_;
  TLKLogger log_{&rt_.clock()};
  std::vector<TurnServer> turn_;
  bool forceRelay_;
  std::map<int64_t, Member> members_;
  std::mutex mutex_;
  int offersToLose_ = 0;
  int offersToPass_ = -1;
  int passed_ = 0;
};

std::vector<uint8_t> bytes(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 7);
  return v;
}

TEST(NetSessionTest, TwoMembersLinkDirectlyAndCarryAudioVideoAndRequests) {
  Call call;
  NetSession& alice = call.join(kAlice);
  NetSession& bob = call.join(kBob);
  alice.setActiveParticipants({kAlice, kBob});
  bob.setActiveParticipants({kAlice, kBob});
  ASSERT_TRUE(eventually([&] { return alice.linkReady(kBob) && bob.linkReady(kAlice); }));
  EXPECT_FALSE(alice.linkRelayed(kBob));

  const auto voice = bytes(80, 1), voiceContext = bytes(6, 2), frame = bytes(20000, 3),
             frameContext = bytes(40, 4);
  alice.sendAudioData(voice, voiceContext, 17);
  bob.sendVideoData(frame, frameContext, -2, true, false);
  alice.askForIFrameFrom(kBob);
  ASSERT_TRUE(eventually([&] { return !call.received(kBob).audio().empty(); }));
  ASSERT_TRUE(eventually([&] { return !call.received(kAlice).video().empty(); }));
  const auto heard = call.received(kBob).audio()[0];
  EXPECT_EQ(heard.data, voice);
  EXPECT_EQ(heard.context, voiceContext);
  EXPECT_EQ(heard.seqId, 17);
  EXPECT_EQ(heard.from, kAlice);
  const auto seen = call.received(kAlice).video()[0];
  EXPECT_EQ(seen.data, frame);  // 17 datagrams put back together
  EXPECT_EQ(seen.context, frameContext);
  EXPECT_EQ(seen.from, kBob);
  ASSERT_TRUE(eventually([&] { return !call.received(kBob).iFrameAsks().empty(); }));
  EXPECT_EQ(call.received(kBob).iFrameAsks()[0], std::pair(kAlice, false));
  EXPECT_TRUE(call.received(kBob).hasEvent(TLKTransportEventAudioOn, kAlice));
  EXPECT_TRUE(call.received(kAlice).hasEvent(TLKTransportEventVideoOn, kBob));

  // Pings measure the round trip; everything went the direct way.
  ASSERT_TRUE(eventually([&] { return alice.relayPriority().has_value(); }));
  ASSERT_TRUE(eventually([&] { return alice.statistics().trafficInP2p > 20000; }));
  const TLKTransportStatistics s = alice.statistics();
  EXPECT_GT(s.trafficOutP2p, 0);
  EXPECT_EQ(s.trafficInRelay, 0);
  EXPECT_EQ(s.trafficOutRelay, 0);
  EXPECT_LT(s.RTT, 1000);
  const auto rtts = alice.downRTT();
  ASSERT_EQ(rtts.size(), 1u);
  EXPECT_EQ(rtts[0].first, kBob);
  EXPECT_GE(rtts[0].second, 0);
  EXPECT_EQ(alice.malformedDatagrams() + alice.replayedDatagrams(), 0);
}

TEST(NetSessionTest, AnOfferLostOnTheWayIsSentAgain) {
  Call call;
  call.loseOffers(1);
  NetSession& alice = call.join(kAlice);
  NetSession& bob = call.join(kBob);
  alice.setActiveParticipants({kAlice, kBob});
  bob.setActiveParticipants({kAlice, kBob});
  EXPECT_TRUE(eventually([&] { return alice.linkReady(kBob) && bob.linkReady(kAlice); }));
}

TEST(NetSessionTest, AnOfferWaitsForItsSenderToJoinAndALeaverLosesItsLink) {
  Call call;
  NetSession& alice = call.join(kAlice);
  NetSession& bob = call.join(kBob);
  // Bob does not know yet that Alice is in the call when her only offer arrives.
  call.passOnlyOffers(1);
  bob.setActiveParticipants({kBob});
  alice.setActiveParticipants({kAlice, kBob});
  ASSERT_TRUE(eventually([&] { return call.descriptionsPassed() >= 1; }));
  bob.setActiveParticipants({kAlice, kBob});
  ASSERT_TRUE(eventually([&] { return alice.linkReady(kBob) && bob.linkReady(kAlice); }));

  // Carol joins; a member who leaves loses its link at once.
  call.passOnlyOffers(-1);
  NetSession& carol = call.join(kCarol);
  for (NetSession* s : {&alice, &bob, &carol}) s->setActiveParticipants({kAlice, kBob, kCarol});
  ASSERT_TRUE(eventually([&] { return alice.linkReady(kCarol) && bob.linkReady(kCarol); }));
  alice.sendAudioData(bytes(50, 9), {}, 1);
  EXPECT_TRUE(eventually(
      [&] { return !call.received(kBob).audio().empty() && !call.received(kCarol).audio().empty(); }));
  alice.setActiveParticipants({kAlice, kBob});
  EXPECT_TRUE(eventually([&] { return !alice.linkReady(kCarol); }));
  EXPECT_TRUE(alice.linkReady(kBob));
}

TEST(NetSessionTest, WithOnlyTheRelayLeftMediaGoesThroughTurnAndIsCountedSo) {
  test::TurnServer turn;
  if (!turn.running()) GTEST_SKIP() << "turnserver is not installed";
  Call call({turn.credentials()}, /*forceRelay=*/true);
  NetSession& alice = call.join(kAlice);
  NetSession& bob = call.join(kBob);
  alice.setActiveParticipants({kAlice, kBob});
  bob.setActiveParticipants({kAlice, kBob});
  ASSERT_TRUE(eventually([&] { return alice.linkReady(kBob) && bob.linkReady(kAlice); }));
  EXPECT_TRUE(alice.linkRelayed(kBob));
  alice.sendAudioData(bytes(80, 1), {}, 1);
  ASSERT_TRUE(eventually([&] { return !call.received(kBob).audio().empty(); }));
  ASSERT_TRUE(eventually([&] { return bob.statistics().trafficInRelay > 0; }));
  EXPECT_EQ(bob.statistics().trafficInP2p, 0);
}

// Members linked through `relay` as their only relay; whether the link came up without it.
void expectDirectLinkDespite(const TurnServer& relay) {
  Call call({relay});
  NetSession& alice = call.join(kAlice);
  NetSession& bob = call.join(kBob);
  for (NetSession* s : {&alice, &bob}) s->setActiveParticipants({kAlice, kBob});
  ASSERT_TRUE(eventually([&] { return alice.linkReady(kBob) && bob.linkReady(kAlice); }));
  EXPECT_FALSE(alice.linkRelayed(kBob));
}

// A relay that refuses the members' credentials, or is gone, leaves them the direct path.
TEST(NetSessionTest, ARelayThatRefusesOrIsGoneLeavesTheDirectPath) {
  TurnServer relay;
  {
    test::TurnServer turn;
    if (!turn.running()) GTEST_SKIP() << "turnserver is not installed";
    relay = turn.credentials();
    TurnServer refused = relay;
    refused.password = "wrong";
    SCOPED_TRACE("refuses");
    expectDirectLinkDespite(refused);
  }
  SCOPED_TRACE("gone");  // its process ended with the block above: nothing answers on its port
  expectDirectLinkDespite(relay);
}

// Through a relay behind a path that delays, jitters and loses (both members' relay traffic crosses
// it, so each way crosses it twice), the session measures what the path does to real packets.
TEST(NetSessionTest, LossRoundTripAndJitterAreMeasuredFromRealPackets) {
  test::TurnServer turn;
  if (!turn.running()) GTEST_SKIP() << "turnserver is not installed";
  test::ImpairingRelay path(turn.credentials().port, {.delayMs = 30, .jitterMs = 10, .loss = 0.1});
  ASSERT_NE(path.port(), 0);
  TurnServer throughPath = turn.credentials();
  throughPath.port = path.port();
  Call call({throughPath}, /*forceRelay=*/true);
  NetSession& alice = call.join(kAlice);
  NetSession& bob = call.join(kBob);
  for (NetSession* s : {&alice, &bob}) s->setActiveParticipants({kAlice, kBob});
  ASSERT_TRUE(eventually([&] { return alice.linkReady(kBob) && bob.linkReady(kAlice); }));
  // Four seconds of audio at 50 packets a second, as a microphone gives them.
  for (int i = 0; i < 200; ++i) {
    alice.sendAudioData(bytes(60, uint8_t(i)), {}, int16_t(i));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const TLKTransportStatistics s = bob.statistics();
  // Each way loses 1 - 0.9² = 19% on average; a second of it varies.
  EXPECT_GE(s.lossRateDown, 5);
  EXPECT_LE(s.lossRateDown, 40);
  EXPECT_GT(path.dropped(), 0u);
  // Four crossings of 30-40 ms make the round trip (a ping or its answer may be lost on the way).
  ASSERT_TRUE(eventually([&] { return bob.statistics().RTT > 0; }));
  EXPECT_GE(bob.statistics().RTT, 110);
  EXPECT_LT(bob.statistics().RTT, 400);
  EXPECT_GT(s.jitterCount, 0);
  EXPECT_GT(s.trafficInRelay, 0);
  const size_t heard = call.received(kBob).audio().size();
  EXPECT_GT(heard, 100u);
  EXPECT_LT(heard, 195u);
}

// A member that vanishes (its process gone, nothing more from it): the others' sessions report the
// silence the call's timeouts act on, and its audio off.
TEST(NetSessionTest, AMemberThatVanishesLeavesSilenceAndItsAudioOff) {
  Call call;
  NetSession& alice = call.join(kAlice);
  NetSession& bob = call.join(kBob);
  for (NetSession* s : {&alice, &bob}) s->setActiveParticipants({kAlice, kBob});
  ASSERT_TRUE(eventually([&] { return alice.linkReady(kBob) && bob.linkReady(kAlice); }));
  bob.sendAudioData(bytes(60, 1), {}, 1);
  ASSERT_TRUE(eventually([&] { return call.received(kAlice).hasEvent(TLKTransportEventAudioOn, kBob); }));
  EXPECT_FALSE(alice.statistics().noReceivedWarning);
  bob.close();
  EXPECT_TRUE(eventually([&] { return alice.statistics().noReceivedOver3s; }));
  EXPECT_TRUE(eventually([&] { return call.received(kAlice).hasEvent(TLKTransportEventAudioOff, kBob); }));
}

}  // namespace
}  // namespace tlk::net
