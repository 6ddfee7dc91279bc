// The calls' data channel on the real network: members' messages through the signalling service and
// a JetStream stream, against a real nats-server.
#include "Transport/Net/NetDataChannel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "KvSessionStore.h"
#include "Runtime/RealRuntime.h"
#include "SignalService.h"
#include "Support/Eventually.h"
#include "Transport/Net/DataMessage.h"
#include "Transport/Net/NatsServer.h"
#include "Transport/TLKLog.h"

namespace tlk::net {
namespace {

constexpr int64_t kAlice = 1001, kBob = 1002, kCarol = 1003, kDave = 1004, kEve = 1005;

using test::eventually;

// One member's end, and what reached it, in order.
struct Member {
  std::shared_ptr<NatsConnection> connection;
  std::shared_ptr<NetDataChannel> channel;
  std::mutex mutex;
  std::vector<std::string> received;

  std::vector<std::string> got() {
    std::lock_guard lock(mutex);
    return received;
  }
};

class NetDataChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!nats.running()) GTEST_SKIP() << "nats-server is not installed";
    service = SignalService::start(rt, log, {.endpoint = nats.service()});
    ASSERT_TRUE(service);
    // A call of Alice, Bob, Carol and Dave, as the signalling rules would have stored it.
    serviceConnection = NatsConnection::connect(nats.service());
    ASSERT_TRUE(serviceConnection);
    calls = NatsKeyValue::open(*serviceConnection, "tlkit-calls", 0);
    ASSERT_TRUE(calls);
    KvSessionStore store(*calls);
    TLKCallSessionRecord& call = store.create();
    call.creator = kAlice;
    call.multiparty = true;
    int32_t index = 0;
    for (int64_t uid : {kAlice, kBob, kCarol, kDave}) call.states[uid] = {4, index++};
    sid = call.sid;
    ASSERT_EQ(store.commit(), KvSessionStore::Commit::Stored);
  }

  Member& open(int64_t uid) {
    Member& m = members[uid];
    m.connection = NatsConnection::connect(nats.client(uid));
    m.channel = NetDataChannel::open(
        rt.makeSerialQueue("data"), m.connection, "tlkit", uid, sid,
        [&m](const DataMessage& message) {
          std::lock_guard lock(m.mutex);
          m.received.push_back(message.data);
        },
        log);
    return m;
  }

  // Waits until each of `uids` has had two more answers to its asking for messages.
  bool askedTwiceMore(const std::vector<int64_t>& uids) {
    std::map<int64_t, uint64_t> before;
    for (int64_t uid : uids) before[uid] = members[uid].channel->answers();
    return eventually([&] {
      for (int64_t uid : uids)
        if (members[uid].channel->answers() < before[uid] + 2) return false;
      return true;
    });
  }

  test::NatsServer nats{{kAlice, kBob, kCarol, kDave, kEve}};
  RealRuntime rt;
  TLKLogger log{&rt.clock()};
  std::unique_ptr<SignalService> service;
  std::shared_ptr<NatsConnection> serviceConnection;
  std::unique_ptr<NatsKeyValue> calls;
  int64_t sid = 0;
  std::map<int64_t, Member> members;
};

TEST_F(NetDataChannelTest, EveryMemberGetsEachMessageOnceInTheOneOrderOfTheCall) {
  for (int64_t uid : {kAlice, kBob, kCarol, kDave}) ASSERT_TRUE(open(uid).channel);
  ASSERT_TRUE(eventually([&] {
    for (auto& [uid, m] : members)
      if (!m.channel->started()) return false;
    return true;
  }));
  // Alice and Bob write at once; Carol and Dave only read. Alice also tells Carol one thing alone.
  std::thread bobWrites([&] {
    for (int i = 0; i < 30; ++i) members[kBob].channel->send(0, int16_t(i), "", "b" + std::to_string(i));
  });
  for (int i = 0; i < 30; ++i) members[kAlice].channel->send(0, int16_t(i), "", "a" + std::to_string(i));
  members[kAlice].channel->send(kCarol, 0, "", "for carol");
  bobWrites.join();

  ASSERT_TRUE(
      eventually([&] { return members[kCarol].got().size() == 61 && members[kDave].got().size() == 60; }));
  ASSERT_TRUE(
      eventually([&] { return members[kAlice].got().size() == 30 && members[kBob].got().size() == 30; }));
  // Two more rounds of asking bring nothing twice.
  ASSERT_TRUE(askedTwiceMore({kAlice, kBob, kCarol, kDave}));
  auto carol = members[kCarol].got();
  const auto dave = members[kDave].got();
  ASSERT_EQ(dave.size(), 60u);
  ASSERT_EQ(carol.size(), 61u);
  carol.erase(std::find(carol.begin(), carol.end(), "for carol"));
  // One order for the whole call, which keeps each writer's own.
  EXPECT_EQ(carol, dave);
  for (const std::string prefix : {"a", "b"}) {
    std::vector<std::string> own;
    for (const auto& m : dave)
      if (m.rfind(prefix, 0) == 0) own.push_back(m);
    ASSERT_EQ(own.size(), 30u);
    for (int i = 0; i < 30; ++i) EXPECT_EQ(own[size_t(i)], prefix + std::to_string(i));
  }
  // Nobody gets its own messages back; only Carol got the one for her.
  for (const auto& m : members[kAlice].got()) EXPECT_EQ(m[0], 'b');
  for (const auto& m : members[kBob].got()) EXPECT_EQ(m[0], 'a');
}

// A picture larger than a NATS message goes in parts and arrives whole, in its place in the order.
TEST_F(NetDataChannelTest, ALargeMessageArrivesWholeInItsPlace) {
  for (int64_t uid : {kAlice, kBob, kCarol}) ASSERT_TRUE(open(uid).channel);
  ASSERT_TRUE(eventually([&] {
    for (auto& [uid, m] : members)
      if (!m.channel->started()) return false;
    return true;
  }));
  std::string picture(5 * NetDataChannel::kPartBytes / 2, '\0');
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = char(i * 131 % 251);
  std::thread bobWrites([&] {
    for (int i = 0; i < 20; ++i) members[kBob].channel->send(0, int16_t(i), "", "b" + std::to_string(i));
  });
  members[kAlice].channel->send(0, 9, "page 1", picture);
  members[kAlice].channel->send(0, 10, "", "after the picture");
  bobWrites.join();
  ASSERT_TRUE(eventually([&] { return members[kCarol].got().size() == 22; }));
  const auto carol = members[kCarol].got();
  const auto at = std::find(carol.begin(), carol.end(), picture);
  ASSERT_NE(at, carol.end());
  // Alice's own order holds across the parts.
  EXPECT_LT(at, std::find(carol.begin(), carol.end(), "after the picture"));
  ASSERT_TRUE(eventually([&] { return members[kBob].got().size() == 2; }));
  EXPECT_EQ(members[kBob].got()[0], picture);
}

TEST_F(NetDataChannelTest, SomeoneOutsideTheCallCanNeitherWriteNorRead) {
  Member& alice = open(kAlice);
  Member& eve = open(kEve);
  ASSERT_TRUE(alice.channel && eve.channel);
  ASSERT_TRUE(eventually([&] { return alice.channel->started(); }));
  eve.channel->send(0, 0, "", "from eve");
  alice.channel->send(0, 0, "", "from alice");
  Member& bob = open(kBob);
  ASSERT_TRUE(eventually([&] { return bob.channel->started(); }));
  alice.channel->send(0, 1, "", "to bob");
  ASSERT_TRUE(eventually([&] { return !bob.got().empty(); }));
  ASSERT_TRUE(askedTwiceMore({kAlice, kBob}));
  // Bob joined after Alice's first message: his share starts after it.
  EXPECT_EQ(bob.got(), std::vector<std::string>{"to bob"});
  EXPECT_TRUE(alice.got().empty());
  EXPECT_FALSE(eve.channel->started());
  EXPECT_TRUE(eve.got().empty());
}

TEST_F(NetDataChannelTest, MessagesOutliveTheServiceInstanceThatKeptThem) {
  Member& alice = open(kAlice);
  Member& bob = open(kBob);
  ASSERT_TRUE(eventually([&] { return alice.channel->started() && bob.channel->started(); }));
  alice.channel->send(0, 0, "", "before");
  ASSERT_TRUE(eventually([&] { return bob.got().size() == 1; }));
  service.reset();
  alice.channel->send(0, 1, "", "while no service runs");
  service = SignalService::start(rt, log, {.endpoint = nats.service()});
  ASSERT_TRUE(service);
  alice.channel->send(0, 2, "", "after");
  ASSERT_TRUE(eventually([&] { return bob.got().size() == 3; }));
  EXPECT_EQ(bob.got(), (std::vector<std::string>{"before", "while no service runs", "after"}));
}

TEST(DataMessageTest, FormsSurviveAndDamagedOnesAreRefused) {
  DataMessage m{880001, 1001, 7, 1003, -4, 1, 3, "ctx", std::string("d\0ta", 4)};
  const auto back = DataMessage::parse(m.encode());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->data, m.data);
  EXPECT_EQ(back->to, 1003);
  EXPECT_EQ(back->seqId, -4);
  EXPECT_EQ(back->part, 1);
  EXPECT_EQ(back->parts, 3);
  DataMessage beyond = m;
  beyond.part = 3;  // no part 3 of 3
  EXPECT_FALSE(DataMessage::parse(beyond.encode()));
  std::string encoded = m.encode();
  EXPECT_FALSE(DataMessage::parse(encoded.substr(0, encoded.size() - 1)));
  EXPECT_FALSE(DataMessage::parse(encoded + "x"));

  DataBatch batch{42, {m, m}};
  const auto batchBack = DataBatch::parse(batch.encode());
  ASSERT_TRUE(batchBack);
  EXPECT_EQ(batchBack->last, 42u);
  EXPECT_EQ(batchBack->messages.size(), 2u);
  // A count larger than the bytes could hold is refused before anything is made of it.
  std::string huge = DataBatch{1, {}}.encode();
  huge[8] = huge[9] = huge[10] = huge[11] = char(0xff);
  EXPECT_FALSE(DataBatch::parse(huge));
  EXPECT_FALSE(DataFetch::parse(DataFetch{1, false, 2}.encode() + "x"));
  EXPECT_EQ(DataFetch::parse(DataFetch{1, true, 2}.encode())->fromNow, true);
}

}  // namespace
}  // namespace tlk::net
