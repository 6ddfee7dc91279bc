/*
 * Tests the TLKSdwan facade over the loopback backend of the transport fixture: looking up relay
 * keys in relay order, clamped settings and device facts, and sessions that stamp the logged-in
 * uid and send through the loopback.
 */
#include <gtest/gtest.h>

#include "Transport/Loopback/TLKLoopbackSession.h"
#include "Transport/TransportFixture.h"

namespace tlk {
namespace {

using Sdwan = test::TransportFixture;

TEST_F(Sdwan, RelayKeysComeBackInRelayOrder) {
  loopback->setSelectedUdpRelays({"10.0.0.1:9000", "10.0.0.2:9000"});
  // Keys are set in the opposite order to the relays, and an entry with an empty address is
  // ignored, so the lookup order can only come from the addresses asked for.
  sdwan.setPubkeyOfUdpRelay("10.0.0.2:9000", "KEY2");
  sdwan.setPubkeyOfUdpRelay("10.0.0.1:9000", "KEY1");
  sdwan.setPubkeyOfUdpRelay("", "ignored");
  EXPECT_EQ(sdwan.getPubkeyOfUdpRelays(sdwan.selectedUdpRelays()),
            (std::vector<std::string>{"KEY1", "KEY2"}));
  // An unknown relay keeps its place in the result as an empty string.
  EXPECT_EQ(sdwan.getPubkeyOfUdpRelays({"10.0.0.2:9000", "unknown"}), (std::vector<std::string>{"KEY2", ""}));
}

TEST_F(Sdwan, SettingsAndFacts) {
  EXPECT_EQ(sdwan.appID(), "app-1");
  EXPECT_EQ(sdwan.sdkVersion(), "1.2.3");
  // The ratio is clamped to 0 to 100: -5 becomes 0, 101 becomes 100, and 50 stays.
  for (auto [in, want] : {std::pair{-5, 0}, {50, 50}, {101, 100}}) {
    sdwan.setP2pEnabledRatio(in);
    EXPECT_EQ(sdwan.p2pEnabledRatio(), want);
  }
  sdwan.setTransportationEncryptionEnabled(false);
  EXPECT_FALSE(sdwan.isTransportationEncryptionEnabled());
  EXPECT_EQ(sdwan.deviceInfo().systemName, "Linux");
  EXPECT_FALSE(sdwan.deviceInfo().deviceName.empty());
  sdwan.networkState().setReachabilityStatus(TLKReachability4G);
  EXPECT_EQ(sdwan.networkState().reachabilityStatusString(), "4g");
}

TEST_F(Sdwan, SessionsCarryTheOwnUidAndRecordWhatIsSent) {
  sdwan.loginManager().login(TLKAccount{555, "1", false});
  // The session's vuid comes from the login just made, 555, not from anything passed here.
  auto session = sdwan.newTransportSessionWithId(9001, {"r1"}, 0);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->sessionID(), 9001);
  EXPECT_EQ(session->vuid(), 555);
  const uint8_t payload[] = {1, 2, 3}, context[] = {0xA0, 0, 5};
  session->sendData(payload, context, 4, 77);
  session->close();
  session->sendData(payload, context, 5);  // nothing leaves a closed session
  // Only the first send is recorded, addressed to 77 with its context copied byte for byte.
  auto loop = loopback->sessions().at(0);
  ASSERT_EQ(loop->sent().size(), 1u);
  EXPECT_EQ(loop->sent()[0].to, 77);
  EXPECT_EQ(loop->sent()[0].context, std::vector<uint8_t>(std::begin(context), std::end(context)));
}

}  // namespace
}  // namespace tlk
