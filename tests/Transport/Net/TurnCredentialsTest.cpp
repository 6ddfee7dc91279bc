// Relay credentials by the shared-secret scheme: made by the signalling service, checked by a real
// coturn relay.
#include "Transport/Net/TurnCredentials.h"

#include <gtest/gtest.h>

#include <chrono>

#include "Runtime/RealRuntime.h"
#include "SignalService.h"
#include "Transport/Net/NatsServer.h"
#include "Transport/Net/NatsTransport.h"
#include "Transport/Net/TurnServer.h"
#include "Transport/TLKSdwan.h"

namespace tlk::net {
namespace {

// The uid that the service's credentials must carry, checked below as the ":1001" suffix of the
// user name.
constexpr int64_t kAlice = 1001;

// The fourth argument is used as the expiry as it stands, so with fixed inputs the user
// "expiry:uid" and its signature are fixed strings; host and port pass through unchanged.
TEST(TurnCredentialsTest, UserNamesTheExpiryAndTheUidAndThePasswordIsTheSecretsSignature) {
  const auto c = turnCredentials({"10.0.0.9", 3478}, "s3cret", kAlice, 1767225600);
  EXPECT_EQ(c.host, "10.0.0.9");
  EXPECT_EQ(c.port, 3478);
  EXPECT_EQ(c.user, "1767225600:1001");
  EXPECT_EQ(c.password, "0HX9Ycdk2c2kxae/rq8qJO2WCCt=");  // base64(HMAC-SHA1("s3cret", user))
}

TEST(TurnCredentialsTest, RelayAddressesAreHostAndPort) {
  EXPECT_EQ(parseTurnServerAddress("198.18.0.1:3478")->port, 3478);
  EXPECT_EQ(parseTurnServerAddress("198.18.0.1:3478")->host, "198.18.0.1");
  // Each of these must give no address: a missing port, a missing host, port 0, a port beyond 16
  // bits and trailing non-digits.
  for (const char* bad : {"198.18.0.1", ":3478", "198.18.0.1:0", "198.18.0.1:70000", "198.18.0.1:34x"})
    EXPECT_FALSE(parseTurnServerAddress(bad)) << bad;
}

// Two links through the relay with the given credentials each.
IceLink::State relayedPair(const TurnServer& one, const TurnServer& two) {
  // Both sides are forced onto the relay, so the pair can only become Ready if coturn accepts the
  // credentials given to each. Only the first, controlling link is awaited. If either description
  // cannot be made or either side refuses the other's, the pair counts as Failed without waiting.
  IceLink::Options a, b;
  a.localAddresses = b.localAddresses = {"127.0.0.1"};
  a.forceRelay = b.forceRelay = true;
  a.controlling = true;
  a.turn = {one};
  b.turn = {two};
  auto first = IceLink::create(a, [](auto) {});
  auto second = IceLink::create(b, [](auto) {});
  const auto d1 = first->localDescription(20000);
  const auto d2 = second->localDescription(20000);
  if (!d1 || !d2 || !first->setRemoteDescription(*d2) || !second->setRemoteDescription(*d1))
    return IceLink::State::Failed;
  return first->awaitSettled(20000);
}

TEST(TurnCredentialsTest, ClientsGetWorkingRelayCredentialsFromTheServiceAndExpiredOnesAreRefused) {
  const std::string secret = "relay-secret";
  test::TurnServer turn(secret);
  test::NatsServer nats({kAlice});
  if (!turn.running() || !nats.running()) GTEST_SKIP() << "turnserver or nats-server is not installed";
  RealRuntime rt;
  TLKLogger log{&rt.clock()};
  // The service gets the same secret as coturn, so the credentials it signs for clients are ones
  // the relay accepts.
  auto service = SignalService::start(
      rt, log, {.endpoint = nats.service(), .turnServers = {turn.address()}, .turnSecret = secret});
  ASSERT_TRUE(service);
  auto backend =
      std::make_shared<NatsTransport>(TLKAccount{kAlice}, NatsTransport::Options{nats.client(kAlice)});
  TLKSdwan sdwan(rt, backend);
  ASSERT_TRUE(backend->connect());
  // The relay list is only asked for after connect() succeeds, and must hold exactly the one
  // configured relay.
  const auto relays = backend->turnServers();
  ASSERT_EQ(relays.size(), 1u);
  EXPECT_EQ(relays[0].port, turn.address().port);
  EXPECT_NE(relays[0].user.find(":1001"), std::string::npos);
  EXPECT_EQ(relayedPair(relays[0], relays[0]), IceLink::State::Ready);

  // An expiry a minute in the past: correctly signed credentials whose time is over, which the
  // relay must refuse.
  const int64_t past =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count() -
      60;
  const auto expired = turnCredentials(turn.address(), secret, kAlice, past);
  EXPECT_NE(relayedPair(expired, expired), IceLink::State::Ready);
}

}  // namespace
}  // namespace tlk::net
