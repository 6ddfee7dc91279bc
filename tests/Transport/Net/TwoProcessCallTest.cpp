// Two tlkit-call processes make a one-to-one audio call through a real nats-server, the signalling
// service and, when the direct path is closed to them, a real coturn relay — on loopback, and as
// machines behind NAT made of network namespaces. Each hears what the other says, measured against
// the words it said.
#include <gtest/gtest.h>

#include "Transport/Net/NatLab.h"
#include "Transport/Net/TwoProcessCall.h"

namespace tlk::test {
namespace {

// What each must hear of the other, in quarter-second windows. Real-time scheduling on a busy machine
// distorts the timing, so far above chance but below what the simulated network gives. Built with the
// sanitizers, the clients run unoptimised at a fraction of their speed: their words must still come
// through, later and rougher.
struct HeardBar {
  int32_t minWindows;
  double minCorrelation;
  int32_t maxDelayMs;
};
#ifdef TLK_SANITIZED_CLIENTS
constexpr HeardBar kHeard{4, 0.25, 800};
#else
constexpr HeardBar kHeard{8, 0.5, 400};
#endif

class TwoProcessCallTest : public ::testing::Test {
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

  // Runs the call and checks what each heard, and the path each link took ("direct" or "relayed").
  void expectHeardEachOther(double seconds, const std::string& path,
                            const std::vector<std::string>& environment = {},
                            const std::function<void()>& midway = {}) {
    const auto [aliceExit, bobExit] = call.call(seconds, environment, midway);
    EXPECT_EQ(aliceExit, 0) << TwoProcessCall::output(call.alice);
    EXPECT_EQ(bobExit, 0) << TwoProcessCall::output(call.bob);
    for (const auto* p : {&call.alice, &call.bob})
      EXPECT_NE(TwoProcessCall::output(*p).find("up (" + path + ")"), std::string::npos);
    for (auto [listener, speaker] : {std::pair{&call.alice, &call.bob}, std::pair{&call.bob, &call.alice}}) {
      const auto heard = call.heardBy(*listener, *speaker);
      std::printf("%lld heard %lld %d ms late, r=%.3f over %d windows\n", (long long)listener->uid,
                  (long long)speaker->uid, heard.delayMs, heard.correlation, heard.windowsSpoken);
      EXPECT_GE(heard.windowsSpoken, kHeard.minWindows) << listener->uid << " hearing " << speaker->uid;
      EXPECT_GT(heard.correlation, kHeard.minCorrelation) << listener->uid << " hearing " << speaker->uid;
      EXPECT_GT(heard.delayMs, 0);
      EXPECT_LT(heard.delayMs, kHeard.maxDelayMs) << listener->uid << " hearing " << speaker->uid;
    }
  }

  TwoProcessCall call{::testing::UnitTest::GetInstance()->current_test_info()->name()};
};

TEST_F(TwoProcessCallTest, OnLoopbackTheTwoHearEachOtherDirectly) {
  if (auto missing = call.startServers(/*withRelay=*/false)) GTEST_SKIP() << *missing;
  expectHeardEachOther(12, "direct");
}

TEST_F(TwoProcessCallTest, WithOnlyTheRelayPathLeftTheyHearEachOtherThroughTurn) {
  if (auto missing = call.startServers(/*withRelay=*/true)) GTEST_SKIP() << *missing;
  expectHeardEachOther(12, "relayed", {"TLKIT_ICE_FORCE_RELAY=true"});
}

// Media goes member to member, so the call goes on while the signalling service dies and nats-server
// restarts; the clients reconnect, another service instance takes the call from the bucket, and the
// hang-up at the end reaches the other side.
TEST_F(TwoProcessCallTest, TheCallGoesOnWhileTheSignallingServersRestart) {
  if (auto missing = call.startServers(/*withRelay=*/false)) GTEST_SKIP() << *missing;
  expectHeardEachOther(14, "direct", {}, [&] { ASSERT_TRUE(call.restartSignalling()); });
  EXPECT_NE(TwoProcessCall::output(call.bob).find("ended "), std::string::npos);
}

// Each client behind a NAT of its own: the relay tells each its public address, and the two punch
// through both NATs to each other; with the routers dropping everything between them, the first link
// fails and the next goes through the relay.
TEST_F(TwoProcessCallTest, BehindNatTheyFindTheDirectPathOrTheRelayWhenThatIsBlocked) {
  for (bool blocked : {false, true}) {
    SCOPED_TRACE(blocked ? "direct path blocked" : "direct path open");
    NatLab lab(2);
    if (!lab.built()) GTEST_SKIP() << "network namespaces cannot be made here (root, iproute2, nftables)";
    if (blocked) {
      ASSERT_TRUE(lab.blockDirectPaths());
    }
    call.alice.place.netns = lab.client(0);
    call.bob.place.netns = lab.client(1);
    if (auto missing = call.startServers(/*withRelay=*/true, lab.servers())) GTEST_SKIP() << *missing;
    expectHeardEachOther(20, blocked ? "relayed" : "direct");
    call.stopServers();
  }
}

}  // namespace
}  // namespace tlk::test
