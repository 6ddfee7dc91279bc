/*
 * Checks parseNetConfig on key = value text: trimming, # comments, an = kept inside a value, and
 * defaults for absent keys. It also covers the relay and media address lists, the boolean flag,
 * and errors that give the line number without echoing the line.
 */
#include "Transport/Net/NetConfig.h"

#include <gtest/gtest.h>

namespace tlk::net {
namespace {

TEST(NetConfigTest, KeysCommentsAndDefaults) {
  const auto config = parseNetConfig(
      "# the call servers\n"
      "nats_url = nats://10.0.0.5:4222\n"
      "  nats_user=alice  \n"
      "nats_password = s3cr=t # not part of it\n");
  ASSERT_TRUE(config);
  EXPECT_EQ(config->nats.url, "nats://10.0.0.5:4222");
  EXPECT_EQ(config->nats.user, "alice");
  // The value is split at the first =, and the # comment and the space before it are dropped.
  EXPECT_EQ(config->nats.password, "s3cr=t");
  EXPECT_EQ(config->subjectPrefix, "tlkit");
  // Empty text gives a config of defaults, not an error.
  EXPECT_EQ(parseNetConfig("")->nats.url, "nats://127.0.0.1:4222");
}

TEST(NetConfigTest, RelaysAreAListOfHostAndPort) {
  const auto config = parseNetConfig("turn_servers = 198.18.0.1:3478, 198.18.0.2:5349\nturn_secret = s\n");
  ASSERT_TRUE(config);
  ASSERT_EQ(config->turnServers.size(), 2u);
  // Entries split at commas, with blanks around them trimmed, and the port is read as a number.
  EXPECT_EQ(config->turnServers[1].host, "198.18.0.2");
  EXPECT_EQ(config->turnServers[1].port, 5349);
  EXPECT_EQ(config->turnSecret, "s");
}

TEST(NetConfigTest, MediaLinkAddressesAndForcedRelay) {
  const auto config = parseNetConfig("ice_addresses = 10.1.0.2, 127.0.0.1\nice_force_relay = true\n");
  ASSERT_TRUE(config);
  EXPECT_EQ(config->iceAddresses, (std::vector<std::string>{"10.1.0.2", "127.0.0.1"}));
  EXPECT_TRUE(config->iceForceRelay);
  EXPECT_FALSE(parseNetConfig("")->iceForceRelay);
}

TEST(NetConfigTest, AnUnknownKeyOrALineWithoutValueIsRefusedWithoutRepeatingIt) {
  for (const char* text :
       {"nats_pasword = hunter2\n", "hunter2\n", "turn_servers = hunter2\n", "ice_force_relay = hunter2\n"}) {
    std::string error;
    EXPECT_FALSE(parseNetConfig(text, &error)) << text;
    EXPECT_NE(error.find("line 1"), std::string::npos);
    EXPECT_EQ(error.find("hunter2"), std::string::npos);
  }
}

}  // namespace
}  // namespace tlk::net
