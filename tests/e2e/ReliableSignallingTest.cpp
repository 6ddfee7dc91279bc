// Signalling over lossy links: acknowledged, resent, delivered once; no member is silently left out.
#include <gtest/gtest.h>

#include <cstdio>

#include "Audio/TLKAudioEngine.h"
#include "Audio/TLKAudioReceiver.h"
#include "AudioLab.h"
#include "Transport/Sim/SimSession.h"
#include "Transport/Sim/SimSignalChannel.h"
#include "e2e/CallFixture.h"

namespace tlk::test {
namespace {

class ReliableSignalling : public CallTest {
 protected:
  // `uids[0]` calls the others into a multiparty call; each answers as soon as it rings. True when,
  // within `seconds`, every client is in the call and the server lists all of them.
  bool setUp(const std::vector<int64_t>& uids, double seconds) {
    std::vector<int64_t> callees(uids.begin() + 1, uids.end());
    at(uids[0]).manager->callMultiparty(callees, 1, {});
    std::set<int64_t> answered;
    for (double t = 0; t < seconds; t += 0.25) {
      run(0.25);
      for (int64_t uid : callees) {
        if (at(uid).state() == TLKCallStateCalled && answered.insert(uid).second) at(uid).manager->accept();
      }
      if (missing(uids).empty()) return true;
    }
    return false;
  }
  std::vector<int64_t> missing(const std::vector<int64_t>& uids) {
    std::vector<int64_t> out;
    const auto& sessions = world.server().sessions();
    const auto s = sessions.find(at(uids[0]).sid());
    for (int64_t uid : uids) {
      const bool listed = s != sessions.end() && s->second.isIn(uid);
      if (!listed || at(uid).state() != TLKCallStateIncall) out.push_back(uid);
    }
    return out;
  }
  // Every member sends a second of audio-sized packets; true when each hears each other one.
  bool everyoneHearsEveryone(const std::vector<int64_t>& uids) {
    const std::vector<uint8_t> frame(60, 1), ctx(3, 0);
    for (int i = 0; i < 50; ++i) {
      for (int64_t uid : uids)
        if (auto s = at(uid).manager->transportSession()) s->sendAudioData(frame, ctx, int16_t(i));
      run(0.02);
    }
    run(0.5);
    for (int64_t listener : uids) {
      auto session = at(listener).manager->transportSession();
      if (!session) return false;
      for (int64_t speaker : uids) {
        if (speaker != listener && session->networkInfo(speaker)[5] != 1) {
          ADD_FAILURE() << listener << " does not hear " << speaker;
          return false;
        }
      }
    }
    return true;
  }
};

const std::vector<int64_t> kFive = {1001, 1002, 1003, 1004, 1005};

TEST_F(ReliableSignalling, FiveMembersSetUpOverLossyJitteryLinks) {
  for (double loss : {0.10, 0.20, 0.30}) {
    for (uint64_t seed = 1; seed <= 10; ++seed) {
      SCOPED_TRACE(format("loss %f seed %lld", loss, (long long)seed));
      sim::SimScenario lossy(seed);
      // A fresh world per run, with the fixture's clients on it.
      std::map<int64_t, std::unique_ptr<Client>> clients;
      for (int64_t uid : kFive) {
        clients[uid] = std::make_unique<Client>(lossy, uid, false);
        // The loss of the path, half on the way up and half on the way down.
        lossy.setLink(uid, {.delayMs = 40, .jitterMs = 80, .reorder = true, .lossRate = loss / 2});
      }
      std::vector<int64_t> callees(kFive.begin() + 1, kFive.end());
      clients[1001]->manager->callMultiparty(callees, 1, {});
      std::set<int64_t> answered;
      double upAfter = -1;
      for (double t = 0; t < 30 && upAfter < 0; t += 0.25) {
        lossy.runFor(0.25);
        for (int64_t uid : callees)
          if (clients[uid]->state() == TLKCallStateCalled && answered.insert(uid).second)
            clients[uid]->manager->accept();
        const auto& sessions = lossy.server().sessions();
        const auto s = sessions.find(clients[1001]->sid());
        bool all = s != sessions.end();
        for (int64_t uid : kFive)
          all = all && s->second.isIn(uid) && clients[uid]->state() == TLKCallStateIncall;
        if (all) upAfter = t + 0.25;
      }
      if (upAfter < 0) {
        const auto& sessions = lossy.server().sessions();
        const auto s = sessions.find(clients[1001]->sid());
        for (int64_t uid : kFive)
          std::printf("  %lld: %s, sid %lld, listed %d\n", (long long)uid, clients[uid]->state().c_str(),
                      (long long)clients[uid]->sid(), s != sessions.end() && s->second.isIn(uid));
      }
      EXPECT_GE(upAfter, 0) << "not everybody got into the call within 30 s";
      EXPECT_LT(upAfter, 20);
      if (loss == 0.30 && seed == 1)
        std::printf("30%% loss, 80 ms jitter: all five in after %.2f s\n", upAfter);
    }
  }
}

TEST_F(ReliableSignalling, AThreeSecondOutageDuringSetUp) {
  for (int64_t uid : kFive) add(uid);
  const int64_t now = world.runtime().nowMs();
  // 1003 hears and says nothing for the first three seconds of the call.
  world.setLink(1003, {.delayMs = 25, .outages = {{now, now + 3000}}});
  ASSERT_TRUE(setUp(kFive, 15)) << "missing " << missing(kFive).size();
  EXPECT_GE(world.runtime().nowMs(), now + 3000);
  EXPECT_TRUE(everyoneHearsEveryone(kFive));
}

// Each signal meets an outage on its first way; the resend gets it through.
TEST_F(ReliableSignalling, LostSignalsAreResent) {
  const std::vector<int64_t> three = {1001, 1002, 1003};
  for (int64_t uid : three) add(uid);
  auto outage = [&](int64_t uid, bool up, int64_t ms) {
    const int64_t now = world.runtime().nowMs();
    const sim::LinkConditions cut{.delayMs = 25, .outages = {{now, now + ms}}}, clean{.delayMs = 25};
    world.setLink(uid, up ? cut : clean, up ? clean : cut);
  };
  // Lost invite: 1002 hears nothing for the first half second of the call.
  outage(1002, false, 500);
  // Lost accept: 1003's first answer goes nowhere.
  at(1001).manager->callMultiparty({1002, 1003}, 1, {});
  run(1.5);
  ASSERT_EQ(at(1002).state(), TLKCallStateCalled);
  ASSERT_EQ(at(1003).state(), TLKCallStateCalled);
  at(1002).manager->accept();
  outage(1003, true, 300);
  at(1003).manager->accept();
  run(3);
  EXPECT_TRUE(missing(three).empty());

  // Lost kick: the kicked member hears of it after its link is back.
  outage(1003, false, 2000);
  at(1001).manager->kickMultiparty(std::vector<int64_t>{1003}, at(1001).sid());
  run(1);
  EXPECT_EQ(at(1003).state(), TLKCallStateIncall);
  run(5);
  EXPECT_EQ(at(1003).state(), TLKCallStateIdle);
  EXPECT_EQ(at(1001).state(), TLKCallStateIncall);

  // Lost hang-up: 1002's end goes nowhere at first; the server still takes it out.
  outage(1002, true, 400);
  at(1002).manager->hangup();
  run(3);
  EXPECT_EQ(at(1002).state(), TLKCallStateIdle);
  const auto& session = world.server().sessions().at(at(1001).sid());
  EXPECT_FALSE(session.isIn(1002));
  EXPECT_EQ(at(1001).app->starting("onMemberLeave").back(), "onMemberLeave 1002");
}

TEST_F(ReliableSignalling, RepeatsAndReorderingNeverApplyASignalTwice) {
  const std::vector<int64_t> three = {1001, 1002, 1003};
  for (int64_t uid : three) {
    add(uid);
    world.setLink(uid, {.delayMs = 30, .jitterMs = 40, .reorder = true, .duplicateRate = 0.5});
  }
  ASSERT_TRUE(setUp(three, 10));
  for (int n = 0; n < 20; ++n) {
    TLKCustomSignal custom(*at(1001).entry.sdwan, at(1001).sid());
    custom.setTo(1002);
    custom.setInfo(Dict{{"n", n}});
    at(1001).manager->sendCustomSignal(custom);
    run(0.05);
  }
  run(5);
  EXPECT_EQ(at(1002).app->custom.size(), 20u);
  uint64_t repeatsDropped = 0;
  for (int64_t uid : three) {
    EXPECT_EQ(at(uid).log->countStarting(TLKLogLevelInfo, "duplicated signal:"), 0u) << uid;
    repeatsDropped += at(uid).entry.transport->signalChannel().counters().duplicates;
  }
  EXPECT_GT(repeatsDropped, 0u);
}

// An answer that cannot get through at all ends the call as a timeout would, instead of leaving the
// member believing it is in a call the server never heard it join.
TEST_F(ReliableSignalling, AnUndeliverableAcceptEndsTheCall) {
  const std::vector<int64_t> three = {1001, 1002, 1003};
  for (int64_t uid : three) add(uid);
  at(1001).manager->callMultiparty({1002, 1003}, 1, {});
  run(1.5);
  at(1002).manager->accept();
  const int64_t now = world.runtime().nowMs();
  world.setLink(1003, {.delayMs = 25, .outages = {{now, now + 120'000}}}, {.delayMs = 25});
  at(1003).manager->accept();
  run(5);
  EXPECT_EQ(at(1003).state(), TLKCallStateIncall);  // still trying
  run(40);
  EXPECT_EQ(at(1003).state(), TLKCallStateIdle);
  EXPECT_TRUE(at(1003).log->countStarting(TLKLogLevelWarning, "call signal 6 of session") == 1);
  EXPECT_EQ(at(1003).app->starting("onCallEnd result").back(),
            format("onCallEnd result %lld 1105 1003", at(1001).sid()));
}

// The call that used to leave a member out for good: five members over slow, lossy, jittery links.
TEST(ReliableSignallingLab, NoMemberIsLeftOutOfTheCall) {
  lab::AudioLab world(1);
  for (int i = 0; i < 5; ++i)
    world.addMember(1001 + i,
                    {.delayMs = 150 / 2.0, .jitterMs = 80 / 2.0, .reorder = true, .lossRate = 0.20 / 2});
  ASSERT_TRUE(world.connect()) << world.notInCall().size() << " members not in the call";
  world.run(10);
  for (const auto& listener : world.members()) {
    for (const auto& speaker : world.members()) {
      if (speaker == listener) continue;
      auto in = listener->engine->receiver()->session(speaker->uid());
      ASSERT_TRUE(in) << listener->uid() << " hears nothing of " << speaker->uid();
      EXPECT_GT(in->counters().packetsReceived, 100) << listener->uid() << " from " << speaker->uid();
    }
  }
}

}  // namespace
}  // namespace tlk::test
