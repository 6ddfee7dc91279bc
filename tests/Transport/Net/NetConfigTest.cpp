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
  EXPECT_EQ(config->nats.password, "s3cr=t");
  EXPECT_EQ(config->subjectPrefix, "tlkit");
  EXPECT_EQ(parseNetConfig("")->nats.url, "nats://127.0.0.1:4222");
}

TEST(NetConfigTest, AnUnknownKeyOrALineWithoutValueIsRefusedWithoutRepeatingIt) {
  for (const char* text : {"nats_pasword = hunter2\n", "hunter2\n"}) {
    std::string error;
    EXPECT_FALSE(parseNetConfig(text, &error)) << text;
    EXPECT_NE(error.find("line 1"), std::string::npos);
    EXPECT_EQ(error.find("hunter2"), std::string::npos);
  }
}

}  // namespace
}  // namespace tlk::net
