// ICE descriptions between members over a real nats-server, ending in a working link.
#include "Transport/Net/IceDescriptionExchange.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "Transport/Net/IceLink.h"
#include "Transport/Net/NatsServer.h"

namespace tlk::net {
namespace {

// Member ids the test nats-server knows; Mallory connects only to try forging, and kSid is the
// session each description here belongs to.
constexpr int64_t kAlice = 1001, kBob = 1002, kMallory = 1003, kSid = 880001;

// What one member received, waiting for it.
class Descriptions {
 public:
  // Called from the exchange's delivery callback, which may run on another thread, hence the lock
  // and waking every waiter.
  void add(int64_t from, int64_t sid, const IceDescription& d) {
    std::lock_guard lock(mutex_);
    got_.push_back({from, sid, d});
    changed_.notify_all();
  }
  // Waits up to 20 seconds for a description from `from` in session kSid; when several match, the
  // last one received wins because the loop keeps overwriting `found`.
  std::optional<IceDescription> await(int64_t from) {
    std::unique_lock lock(mutex_);
    std::optional<IceDescription> found;
    changed_.wait_for(lock, std::chrono::seconds(20), [&] {
      for (const auto& g : got_)
        if (g.from == from && g.sid == kSid) found = g.description;
      return found.has_value();
    });
    return found;
  }
  size_t count() {
    std::lock_guard lock(mutex_);
    return got_.size();
  }

 private:
  struct Got {
    int64_t from, sid;
    IceDescription description;
  };
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Got> got_;
};

TEST(IceDescriptionExchangeTest, MembersSwapDescriptionsOverNatsAndConnect) {
  // The server knows all three members, so each connects with its own client settings.
  test::NatsServer nats({kAlice, kBob, kMallory});
  if (!nats.running()) GTEST_SKIP() << "nats-server is not installed";
  Descriptions toAlice, toBob;
  std::shared_ptr<NatsConnection> a = NatsConnection::connect(nats.client(kAlice));
  std::shared_ptr<NatsConnection> b = NatsConnection::connect(nats.client(kBob));
  std::shared_ptr<NatsConnection> m = NatsConnection::connect(nats.client(kMallory));
  ASSERT_TRUE(a && b && m);
  auto alice = IceDescriptionExchange::start(a, "tlkit", kAlice,
                                             [&](auto f, auto s, auto d) { toAlice.add(f, s, d); });
  auto bob =
      IceDescriptionExchange::start(b, "tlkit", kBob, [&](auto f, auto s, auto d) { toBob.add(f, s, d); });
  ASSERT_TRUE(alice && bob);

  // Mallory may not speak as Alice: the server drops what she publishes on Alice's subject.
  m->publish("tlkit.ice.1002.1001", R"({"s":880001,"k":"offer","g":1,"d":"forged"})");

  IceLink::Options options;
  options.localAddresses = {"127.0.0.1"};
  options.controlling = true;
  auto aliceLink = IceLink::create(options, [](auto) {});
  options.controlling = false;
  auto bobLink = IceLink::create(options, [](auto) {});
  // Alice sends the offer (answer false) and Bob the answer, both generation 7; each link's local
  // description is first awaited for up to 20000 ms.
  ASSERT_TRUE(alice->send(kBob, kSid, {false, 7, *aliceLink->localDescription(20000)}));
  ASSERT_TRUE(bob->send(kAlice, kSid, {true, 7, *bobLink->localDescription(20000)}));
  const auto forBob = toBob.await(kAlice);
  const auto forAlice = toAlice.await(kBob);
  ASSERT_TRUE(forBob && forAlice);
  EXPECT_NE(forBob->sdp, "forged");
  // Exactly one description reached Bob, so Mallory's forged publish never got through.
  EXPECT_EQ(toBob.count(), 1u);
  EXPECT_FALSE(forBob->answer);
  EXPECT_TRUE(forAlice->answer);
  EXPECT_EQ(forAlice->generation, 7u);
  // Each side hands the other's description to its own link; the controlling side must then settle
  // Ready within 20000 ms.
  ASSERT_TRUE(bobLink->setRemoteDescription(forBob->sdp));
  ASSERT_TRUE(aliceLink->setRemoteDescription(forAlice->sdp));
  EXPECT_EQ(aliceLink->awaitSettled(20000), IceLink::State::Ready);

  // Oversized descriptions are neither sent nor taken.
  EXPECT_FALSE(alice->send(kBob, kSid,
                           {false, 1, std::string(IceDescriptionExchange::kMaxDescriptionBytes + 1, 'x')}));
}

}  // namespace
}  // namespace tlk::net
