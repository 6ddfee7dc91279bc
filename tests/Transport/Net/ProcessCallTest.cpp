// tlkit-call processes make audio calls through a real nats-server, the signalling service and, when
// the direct path is closed to them, a real coturn relay — on loopback, and as machines behind NAT
// made of network namespaces. Each hears what the others say, measured against the words they said.
#include <gtest/gtest.h>

#include "Transport/Net/NatLab.h"
#include "Transport/Net/ProcessCall.h"

namespace tlk::test {
namespace {

// What each must hear of each other member, in quarter-second windows. Real-time scheduling on a busy
// machine distorts the timing, so far above chance but below what the simulated network gives. Built
// with the sanitizers, the clients run unoptimised at a fraction of their speed and cannot keep their
// sound in time: there only its arrival is checked (two seconds of it while the other spoke).
struct HeardBar {
  int32_t minWindows;
  bool measured;  // correlation and delay checked
  double minCorrelation;
  int32_t maxDelayMs;
};
#ifdef TLK_SANITIZED_CLIENTS
constexpr HeardBar kHeard{8, false, 0, 0};
// Four such clients, or two in namespaces beside the servers, are more than two cores keep in time.
constexpr bool kHeavyCallsKeepTime = false;
#else
constexpr HeardBar kHeard{8, true, 0.5, 400};
constexpr bool kHeavyCallsKeepTime = true;
#endif

class ProcessCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!call.ready()) GTEST_SKIP() << "espeak-ng cannot render speech";
  }
  void TearDown() override {
    // What a failed call said and heard stays for a look.
    if (!HasFailure()) return;
    call.keepFiles();
    std::printf("files of the call: %s\n", call.dir().c_str());
  }

  // Runs the call and checks what each heard of each other member, and the path the links took
  // ("direct" or "relayed").
  void expectHeardEachOther(double seconds, const std::string& path,
                            const std::vector<std::string>& environment = {},
                            const std::function<void()>& whileMediaFlows = {}) {
    const auto exits = call.call(seconds, environment, whileMediaFlows);
    ASSERT_EQ(exits.size(), call.members.size());
    for (size_t i = 0; i < exits.size(); ++i) {
      EXPECT_EQ(exits[i], 0) << ProcessCall::output(call.members[i]);
      EXPECT_NE(ProcessCall::output(call.members[i]).find("up (" + path + ")"), std::string::npos);
    }
    for (const auto& listener : call.members) {
      for (const auto& speaker : call.members) {
        if (&listener == &speaker) continue;
        const auto heard = call.heardBy(listener, speaker);
        std::printf("%lld heard %lld %d ms late, r=%.3f over %d windows\n", (long long)listener.uid,
                    (long long)speaker.uid, heard.delayMs, heard.correlation, heard.windowsSpoken);
        EXPECT_GE(heard.windowsSpoken, kHeard.minWindows) << listener.uid << " hearing " << speaker.uid;
        if (!kHeard.measured) continue;
        EXPECT_GT(heard.correlation, kHeard.minCorrelation) << listener.uid << " hearing " << speaker.uid;
        EXPECT_GT(heard.delayMs, 0);
        EXPECT_LT(heard.delayMs, kHeard.maxDelayMs) << listener.uid << " hearing " << speaker.uid;
      }
    }
  }

  ProcessCall call{::testing::UnitTest::GetInstance()->current_test_info()->name(), members()};

 private:
  int members() const {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    return name.find("FourMembers") != std::string::npos ? 4 : 2;
  }
};

TEST_F(ProcessCallTest, OnLoopbackTheTwoHearEachOtherDirectly) {
  if (auto missing = call.startServers(/*withRelay=*/false)) GTEST_SKIP() << *missing;
  expectHeardEachOther(12, "direct");
}

TEST_F(ProcessCallTest, WithOnlyTheRelayPathLeftTheyHearEachOtherThroughTurn) {
  if (auto missing = call.startServers(/*withRelay=*/true)) GTEST_SKIP() << *missing;
  expectHeardEachOther(12, "relayed", {"TLKIT_ICE_FORCE_RELAY=true"});
}

// Media goes member to member, so the call goes on while the signalling service dies and nats-server
// restarts; the clients reconnect, another service instance takes the call from the bucket, and the
// hang-up at the end reaches the other side.
TEST_F(ProcessCallTest, TheCallGoesOnWhileTheSignallingServersRestart) {
  if (auto missing = call.startServers(/*withRelay=*/false)) GTEST_SKIP() << *missing;
  expectHeardEachOther(14, "direct", {}, [&] { ASSERT_TRUE(call.restartSignalling()); });
  // Ended by Alice's hang-up (1101), not by Bob's own after waiting for it (1100).
  EXPECT_NE(ProcessCall::output(call.members[1]).find("ended 1101"), std::string::npos);
}

// A four-member call is a mesh of six links; each member hears the other three, who take turns.
TEST_F(ProcessCallTest, FourMembersHearEachOther) {
  if (!kHeavyCallsKeepTime) GTEST_SKIP() << "sanitized clients are too slow for this call";
  if (auto missing = call.startServers(/*withRelay=*/false)) GTEST_SKIP() << *missing;
  expectHeardEachOther(24, "direct");
}

// Each client behind a NAT of its own: the relay tells each its public address, and the two punch
// through both NATs to each other; with the routers dropping everything between them, the first link
// fails and the next goes through the relay.
TEST_F(ProcessCallTest, BehindNatTheyFindTheDirectPathOrTheRelayWhenThatIsBlocked) {
  if (!kHeavyCallsKeepTime) GTEST_SKIP() << "sanitized clients are too slow for this call";
  for (bool blocked : {false, true}) {
    SCOPED_TRACE(blocked ? "direct path blocked" : "direct path open");
    NatLab lab(2);
    if (!lab.built()) GTEST_SKIP() << "network namespaces cannot be made here (root, iproute2, nftables)";
    if (blocked) {
      ASSERT_TRUE(lab.blockDirectPaths());
    }
    call.members[0].place.netns = lab.client(0);
    call.members[1].place.netns = lab.client(1);
    if (auto missing = call.startServers(/*withRelay=*/true, lab.servers())) GTEST_SKIP() << *missing;
    expectHeardEachOther(20, blocked ? "relayed" : "direct");
    call.stopServers();
  }
}

}  // namespace
}  // namespace tlk::test
