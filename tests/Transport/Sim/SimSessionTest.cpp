/*
 * Puts two members, A and B, into one multiparty session through the signalling server and opens a
 * transport session for each on relay "r1", with a Recorder attached to every delegate. A third
 * client, C, is added but never joins. Tests send media, data and control through the sessions,
 * advance simulated time, and check what the peer's Recorder got and what statistics(), downRTT()
 * and the media events report. Link conditions are often changed first through world.setLink. The
 * talk helper is the common traffic source: 50 audio packets a second from one member, with the
 * clock run just past the last send.
 */
#include "Transport/Sim/SimSession.h"

#include <gtest/gtest.h>

#include "Transport/Sim/SimFixture.h"

namespace tlk::sim {
namespace {

// One delivered payload: copies of the data and context bytes, plus the sequence number and the
// sending uid.
struct Received {
  std::vector<uint8_t> data, context;
  int16_t seqId;
  int64_t from;
};

// Records everything a session hands to its delegates.
class Recorder : public TLKTransportSessionDelegate,
                 public TLKTransportSessionAudioDelegate,
                 public TLKTransportSessionVideoDelegate,
                 public TLKTransportSessionDataDelegate {
 public:
  void onEvent(TLKTransportSession&, int32_t event, int64_t uid) override { events.emplace_back(event, uid); }
  void didReceiveAudioData(TLKTransportSession&, std::span<const uint8_t> d, std::span<const uint8_t> c,
                           int16_t s, int64_t f) override {
    // Each span is copied into owned vectors so the record stays valid after the callback returns.
    audio.push_back({{d.begin(), d.end()}, {c.begin(), c.end()}, s, f});
  }
  void didReceiveVideoData(TLKTransportSession&, std::span<const uint8_t> d, std::span<const uint8_t> c,
                           int16_t s, int64_t f) override {
    video.push_back({{d.begin(), d.end()}, {c.begin(), c.end()}, s, f});
  }
  void didReceiveData(TLKTransportSession&, std::span<const uint8_t> d, std::span<const uint8_t> c, int16_t s,
                      int64_t f) override {
    data.push_back({{d.begin(), d.end()}, {c.begin(), c.end()}, s, f});
  }
  void askForIFrameFrom(TLKTransportSession&, int64_t uid, bool) override { iframeAsks.push_back(uid); }
  // Returns the view the test set, or nothing; ViewSizesReachTheSender sets it so that B's view
  // size reaches A.
  std::optional<ViewPosition> requestUIInfoViewPos(TLKTransportSession&, int64_t) override { return view; }

  std::vector<std::pair<int32_t, int64_t>> events;
  std::vector<Received> audio, video, data;
  std::vector<int64_t> iframeAsks;
  std::optional<ViewPosition> view;
};

class SimSessionTest : public test::SimFixture {
 protected:
  // A, B (and C) in one multiparty session, each with an open transport session.
  void SetUp() override {
    for (int64_t uid : {kA, kB, kC}) add(uid);
    sid = newSession(kA);
    // Only B is invited, so C stays outside. B's type-6 signal makes it a member before either
    // transport session opens.
    signal(kA, 1, -1, sid, Dict{{"i", {{"relays", {"r1"}}, {"opsrc", kA}, {"members", {kB}}}}});
    signal(kB, 6, -1, sid);
    for (int64_t uid : {kA, kB}) {
      // Both members open on the session id the server issued, through relay r1. The maps keep the
      // sessions and recorders alive for the whole test.
      auto s = sdwan(uid).newTransportSessionWithId(sid, {"r1"}, 0);
      auto r = std::make_shared<Recorder>();
      s->setDelegate(r);
      s->setAudioDelegate(r);
      s->setVideoDelegate(r);
      s->setDataDelegate(r);
      sessions[uid] = s;
      recorders[uid] = r;
    }
  }

  // Sends `packets` audio packets every 20 ms from a member for `seconds`.
  void talk(int64_t from, double seconds) {
    // 50 packets a second, one every 20 ms, so talk(kA, 20) sends 1000 of them.
    const int count = static_cast<int>(seconds * 50);
    const uint8_t ctx[3] = {1, 2, 3};
    std::vector<uint8_t> frame(80, 0x55);
    for (int i = 0; i < count; ++i) {
      // ctx and frame are captured by value, arrays included, so each scheduled send holds its own
      // copy rather than talk's locals.
      world.runtime().mainQueue().after(i * 0.02, [this, from, ctx, frame, i] {
        sessions[from]->sendAudioData(frame, ctx, static_cast<int16_t>(i));
      });
    }
    world.runFor(seconds + 0.1);  // the last packet lands too
  }

  static constexpr int64_t kA = 1001, kB = 1002, kC = 1003;
  int64_t sid = 0;
  std::map<int64_t, std::shared_ptr<TLKTransportSession>> sessions;
  std::map<int64_t, std::shared_ptr<Recorder>> recorders;
};

TEST_F(SimSessionTest, MediaReachesTheOtherMembersIntact) {
  const uint8_t payload[] = {9, 8, 7, 6}, ctx[] = {0x80, 0x01, 0x02};
  // -32768 is the int16 minimum and checks that the sequence number survives the trip unchanged.
  sessions[kA]->sendAudioData(payload, ctx, -32768);
  // Video uses a 6-byte context, which is checked on arrival below.
  sessions[kA]->sendVideoData(payload, std::vector<uint8_t>{0, 1, 2, 3, 4, 5}, 77, true, false);
  sessions[kB]->sendData(payload, ctx, 5, kA);
  sessions[kB]->sendData(payload, ctx, 6, kC);  // not a member: dropped by the relay
  world.runFor(1);

  ASSERT_EQ(recorders[kB]->audio.size(), 1u);
  const Received& a = recorders[kB]->audio[0];
  EXPECT_EQ(a.data, std::vector<uint8_t>(std::begin(payload), std::end(payload)));
  EXPECT_EQ(a.context, std::vector<uint8_t>(std::begin(ctx), std::end(ctx)));
  EXPECT_EQ(a.seqId, -32768);
  EXPECT_EQ(a.from, kA);
  ASSERT_EQ(recorders[kB]->video.size(), 1u);
  EXPECT_EQ(recorders[kB]->video[0].context.size(), 6u);
  ASSERT_EQ(recorders[kA]->data.size(), 1u);
  EXPECT_EQ(recorders[kA]->data[0].seqId, 5);
  EXPECT_TRUE(recorders[kA]->audio.empty());  // nothing comes back to its sender

  sessions[kB]->askForIFrameFrom(kA);
  world.runFor(0.5);
  // B's request reaches A's video delegate tagged with B's uid.
  EXPECT_EQ(recorders[kA]->iframeAsks, std::vector<int64_t>{kB});

  // After close, A's further audio must go nowhere, so B's count stays at one.
  sessions[kA]->close();
  sessions[kA]->sendAudioData(payload, ctx, 1);
  world.runFor(0.5);
  EXPECT_EQ(recorders[kB]->audio.size(), 1u);
}

// Only members may send media into a session: C was never in A's call, and a session the server
// does not know has no members at all.
TEST_F(SimSessionTest, TheRelayDropsMediaFromOutsideTheSession) {
  const uint8_t payload[] = {1, 2, 3}, ctx[] = {0, 0, 0};
  struct Case {
    const char* name;
    int64_t from, sessionId;
  };
  // Both outsiders send all three kinds of payload. Neither a non-member on the real session nor a
  // member on an id the server never issued may reach A or B.
  for (const Case& c : {Case{"non-member", kC, sid}, Case{"unknown session", kA, sid + 4242}}) {
    auto outsider = sdwan(c.from).newTransportSessionWithId(c.sessionId, {"r1"}, 0);
    outsider->sendAudioData(payload, ctx, 1);
    outsider->sendVideoData(payload, std::vector<uint8_t>{0, 1, 2, 3, 4, 5}, 1, true, false);
    outsider->sendData(payload, ctx, 1);
    world.runFor(1);
    for (int64_t uid : {kA, kB}) {
      EXPECT_TRUE(recorders[uid]->audio.empty()) << c.name;
      EXPECT_TRUE(recorders[uid]->video.empty()) << c.name;
      EXPECT_TRUE(recorders[uid]->data.empty()) << c.name;
    }
    // Closed at the end of each case so the next case starts with no extra sender.
    outsider->close();
  }
  // The members themselves still reach each other.
  sessions[kA]->sendAudioData(payload, ctx, 2);
  world.runFor(1);
  EXPECT_EQ(recorders[kB]->audio.size(), 1u);
}

TEST_F(SimSessionTest, StatisticsFollowTheLinks) {
  // The first conditions apply to the uplink and the second to the downlink, as lossRateUp below
  // shows. A has 30 ms each way with 20% uplink loss; B has 10 ms each way with 10% downlink loss.
  world.setLink(kA, LinkConditions{.delayMs = 30, .lossRate = 0.2}, LinkConditions{.delayMs = 30});
  world.setLink(kB, LinkConditions{.delayMs = 10}, LinkConditions{.delayMs = 10, .lossRate = 0.1});
  talk(kA, 20);
  const auto a = sessions[kA]->statistics();
  const auto b = sessions[kB]->statistics();
  // meRTT sums the member's own two legs: 30 + 30 = 60 ms for A and 10 + 10 = 20 ms for B. B's
  // downRTT is A's legs, the same 60 ms.
  EXPECT_NEAR(a.meRTT, 60, 2);
  EXPECT_NEAR(b.meRTT, 20, 2);
  EXPECT_NEAR(b.downRTT, a.meRTT, 2);
  // Loss rates are reported in percent; the tolerance is wide because only 1000 packets are sent.
  EXPECT_NEAR(a.lossRateUp, 20, 12);
  // B sees A's uplink loss and its own downlink loss.
  EXPECT_NEAR(b.lossRateDown, 10, 8);
  EXPECT_GT(b.trafficIn, 3000);
  EXPECT_GT(a.trafficOut, 3000);
  // The estimate starts at kStartKbps. A's lossy uplink must pull it below that value, and B's
  // loss-free uplink must raise it above.
  EXPECT_LT(a.bandwidthUp, BandwidthEstimator::kStartKbps);  // lossy uplink backs off
  EXPECT_GT(b.bandwidthUp, BandwidthEstimator::kStartKbps);
  EXPECT_EQ(sessions[kA]->relayPriority(), 0);
}

TEST_F(SimSessionTest, SilenceAfterAnOutageIsReported) {
  talk(kA, 2);
  EXPECT_FALSE(sessions[kB]->statistics().noReceivedWarning);
  const int64_t now = world.runtime().nowMs();
  // The outage covers both of B's links for 6 s from now, in ms on the simulated clock.
  world.setLink(kB, LinkConditions{.delayMs = 20, .outages = {{now, now + 6000}}},
                LinkConditions{.delayMs = 20, .outages = {{now, now + 6000}}});
  const int64_t lastWall = sessions[kB]->statistics().lastReceiveTimestamp;
  world.runFor(2);
  // Two silent seconds set the warning but not the over-3 s flag; two more seconds set that flag
  // too.
  EXPECT_TRUE(sessions[kB]->statistics().noReceivedWarning);
  EXPECT_FALSE(sessions[kB]->statistics().noReceivedOver3s);
  world.runFor(2);
  EXPECT_TRUE(sessions[kB]->statistics().noReceivedOver3s);
  // Nothing reaches B during the outage, not even keep-alives, so its last-receive time stays put.
  EXPECT_EQ(sessions[kB]->statistics().lastReceiveTimestamp, lastWall);
  talk(kA, 3);  // the outage ends at 6 s
  // talk starts 4 s into the 6 s outage, so only packets sent after it ends reach B, and they
  // clear the over-3 s flag.
  EXPECT_FALSE(sessions[kB]->statistics().noReceivedOver3s);
  EXPECT_GT(sessions[kB]->statistics().liveAccumulateTime, 2);
}

TEST_F(SimSessionTest, KeepAlivesDoNotCountAsContent) {
  talk(kA, 1);
  const auto before = sessions[kB]->statistics();
  world.runFor(10);  // echoes keep flowing, media does not
  const auto after = sessions[kB]->statistics();
  // Keep-alive echoes move lastReceiveTimestamp, in ms, by more than 8 s of the 10 s run. The
  // timestamp that excludes them stays where the last audio packet left it.
  EXPECT_GT(after.lastReceiveTimestamp, before.lastReceiveTimestamp + 8000);
  EXPECT_EQ(after.lastReceiveNotIncludeNoopTimestamp, before.lastReceiveNotIncludeNoopTimestamp);
}

// On and off bracket the time a member's medium plays; a short gap is a stall, not an off.
TEST_F(SimSessionTest, MediaEventsBracketWhatPlays) {
  using Events = std::vector<std::pair<int32_t, int64_t>>;
  auto& events = recorders[kB]->events;
  talk(kA, 1);
  EXPECT_EQ(events, (Events{{TLKTransportEventAudioOn, kA}}));
  world.runFor(2);
  talk(kA, 1);
  // A 2 s gap between talks is a stall, so there is no AudioOff and no second AudioOn.
  EXPECT_EQ(events, (Events{{TLKTransportEventAudioOn, kA}}));
  world.runFor(7);
  // Seven silent seconds end the audio with AudioOff.
  EXPECT_EQ(events.back(), std::make_pair(int32_t(TLKTransportEventAudioOff), kA));

  // A muted member's packets do not turn its audio on; unmuted they do.
  events.clear();
  sessions[kA]->setAppMuted(true);
  talk(kA, 1);
  // While A is muted, its packets produce no event at all.
  EXPECT_TRUE(events.empty());
  sessions[kA]->setAppMuted(false);
  talk(kA, 1);
  EXPECT_EQ(events, (Events{{TLKTransportEventAudioOn, kA}}));
  sessions[kA]->setAppMuted(true);
  world.runFor(0.5);
  // Muting gives AudioOff within half a second, well short of the 7 s of silence needed above.
  EXPECT_EQ(events.back(), std::make_pair(int32_t(TLKTransportEventAudioOff), kA));

  // Video: the camera goes on, pictures arrive, the camera goes off; then on again with no picture.
  events.clear();
  sessions[kA]->setAppCameraOn(true);
  const std::vector<uint8_t> frame(500, 1), ctx(6, 0);
  for (int i = 0; i < 10; ++i) {
    // About 15 frames a second for ten frames; only the first has the fourth argument set to true.
    sessions[kA]->sendVideoData(frame, ctx, static_cast<int16_t>(i), i == 0, false);
    world.runFor(0.066);
  }
  sessions[kA]->setAppCameraOn(false);
  world.runFor(2);
  // The camera is on again with a single frame, which gives VideoExpected and VideoOn. Seven
  // seconds with the camera still on and no more frames then give VideoStopped, not VideoOff.
  sessions[kA]->setAppCameraOn(true);
  sessions[kA]->sendVideoData(frame, ctx, 10, true, false);
  world.runFor(7);
  EXPECT_EQ(events, (Events{{TLKTransportEventVideoExpected, kA},
                            {TLKTransportEventVideoOn, kA},
                            {TLKTransportEventVideoOff, kA},
                            {TLKTransportEventVideoExpected, kA},
                            {TLKTransportEventVideoOn, kA},
                            {TLKTransportEventVideoStopped, kA}}));
}

// Totals count every byte of the session both ways; the per-member round trips are the others' legs.
TEST_F(SimSessionTest, TrafficTotalsAndMemberRoundTrips) {
  world.setLink(kA, LinkConditions{.delayMs = 30}, LinkConditions{.delayMs = 30});
  world.setLink(kB, LinkConditions{.delayMs = 10}, LinkConditions{.delayMs = 10});
  SimNetwork& net = world.network();
  const auto a0 = sessions[kA]->statistics();
  const auto b0 = sessions[kB]->statistics();
  const uint64_t bDown0 = net.downlink(world.client(kB).host()).counters().bytesDelivered;
  const uint64_t aUp0 = net.uplink(world.client(kA).host()).counters().bytesSent;
  talk(kA, 10);
  const auto a = sessions[kA]->statistics();
  const auto b = sessions[kB]->statistics();
  // All media goes through the relay, so there is no peer-to-peer traffic either way.
  EXPECT_EQ(a.trafficInP2p + a.trafficOutP2p, 0);
  // The relay counters equal the raw link byte counts over the same span, so they include every
  // byte the session sends or receives, not only media.
  EXPECT_EQ(uint64_t(b.trafficInRelay - b0.trafficInRelay),
            net.downlink(world.client(kB).host()).counters().bytesDelivered - bDown0);
  EXPECT_EQ(uint64_t(a.trafficOutRelay - a0.trafficOutRelay),
            net.uplink(world.client(kA).host()).counters().bytesSent - aUp0);
  // The 500 packets must average more than 100 bytes each on the wire.
  EXPECT_GT(a.trafficOutRelay, 10 * 50 * 100);  // ten seconds of 20 ms packets

  // A's per-member list has one entry, B, holding B's legs 10 + 10 = 20 ms. B's list holds A's 60
  // ms.
  const auto downA = sessions[kA]->downRTT();
  ASSERT_EQ(downA.size(), 1u);
  EXPECT_EQ(downA[0].first, kB);
  EXPECT_NEAR(downA[0].second, 20, 2);
  EXPECT_NEAR(sessions[kB]->downRTT().at(0).second, 60, 2);
  // A's own 60 ms plus B's 20 ms gives the 80 ms round trip across both members.
  EXPECT_NEAR(a.meRTT + downA[0].second, 80, 3);
}

TEST_F(SimSessionTest, ViewSizesReachTheSender) {
  // B reports a 960×540 view and names both members as active; A's ratio is read after 3 s.
  recorders[kB]->view = TLKTransportSessionVideoDelegate::ViewPosition{0, 0, 960, 540};
  sessions[kB]->setActiveParticipants({kA, kB});
  world.runFor(3);
  EXPECT_NEAR(sessions[kA]->statistics().uiMaxViewScreenRatio, 0.25, 1e-9);
}

TEST_F(SimSessionTest, BandwidthCapLowersTheSuggestedRates) {
  // Five seconds on an open link give the baseline suggested rates.
  world.runFor(5);
  const auto open = sessions[kA]->statistics();
  world.setLink(kA, LinkConditions{.delayMs = 20, .bandwidthKbps = 300, .queueLimitBytes = 16000},
                LinkConditions{.delayMs = 20});
  // Offer ~800 kbit/s of video.
  const std::vector<uint8_t> frame(3300, 1), ctx(6, 0);
  // 3300 bytes × 30 frames/s × 8 = 792 kbit/s for 10 s, against a 300 kbit/s uplink cap with a
  // 16000-byte queue.
  for (int i = 0; i < 30 * 10; ++i) {
    // frame and ctx are captured by reference; runFor below runs every send before they go out of
    // scope.
    world.runtime().mainQueue().after(
        i / 30.0, [&, i] { sessions[kA]->sendVideoData(frame, ctx, static_cast<int16_t>(i), false, false); });
  }
  world.runFor(10);
  const auto capped = sessions[kA]->statistics();
  EXPECT_LT(capped.bandwidthUp, 600);
  EXPECT_LT(capped.suggestedBitrate, open.suggestedBitrate);
  // The audio suggestion may stay the same but must not rise.
  EXPECT_LE(capped.suggestedAudioBitrate, open.suggestedAudioBitrate);
}

}  // namespace
}  // namespace tlk::sim
