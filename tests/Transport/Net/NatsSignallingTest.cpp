// Signalling on the real network: clients on NATS, the signalling service in front of a JetStream
// bucket, a real nats-server per test.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "Runtime/Dict.h"
#include "Runtime/RealRuntime.h"
#include "SignalService.h"
#include "Transport/Net/NatsServer.h"
#include "Transport/Net/NatsTransport.h"
#include "Transport/Net/NetSignalling.h"
#include "Transport/TLKSdwan.h"
#include "Transport/TLKSignalManager.h"

namespace tlk::test {
namespace {

using net::NatsTransport;
using net::SignalService;

// The only uids the server has logins for.
constexpr int64_t kAlice = 1001, kBob = 1002, kCarol = 1003;
// Bounds every wait for a signal.
constexpr auto kPatience = std::chrono::seconds(20);

// Every signal a client received, in order.
class Inbox : public TLKSignalHandlerProtocol {
 public:
  // May run on a thread other than the test's, hence the mutex; notify_all wakes every waiter so
  // each rechecks its own condition.
  void onReceivedSignalPacket(std::shared_ptr<TLKSignalPacket> packet) override {
    std::lock_guard lock(mutex_);
    packets_.push_back(packet->signalDict);
    changed_.notify_all();
  }
  // The first signal of type `g` (from `from`, when given), waiting for it.
  std::optional<Dict> await(int g, std::optional<int64_t> from = std::nullopt) {
    // A signal without g or f never matches, because an empty optional compares unequal to a
    // number.
    return awaitWhere([&](const Dict& p) {
      return dict::getInt64(p, "g") == g && (!from || dict::getInt64(p, "f") == from);
    });
  }
  std::optional<Dict> awaitWhere(const std::function<bool(const Dict&)>& wanted) {
    std::unique_lock lock(mutex_);
    std::optional<Dict> found;
    // The predicate scans every packet so far, so a signal that arrived before the call is found
    // at once. Nothing is removed, so a later call can return the same signal. After kPatience
    // with no match, found stays empty.
    changed_.wait_for(lock, kPatience, [&] {
      for (const auto& p : packets_) {
        if (wanted(p)) {
          found = p;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  // Counts the signals of type g received so far, without waiting.
  size_t count(int g) {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& p : packets_) n += dict::getInt64(p, "g") == g;
    return n;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Dict> packets_;
};

struct Client {
  // Members are built in declaration order: backend, then sdwan on top of it, then inbox. inbox
  // therefore exists when the body registers it for call and custom signals, and registration
  // comes before connect().
  Client(RealRuntime& rt, int64_t uid, const net::NatsEndpoint& endpoint)
      : backend(std::make_shared<NatsTransport>(TLKAccount{uid}, NatsTransport::Options{endpoint})),
        sdwan(rt, backend) {
    sdwan.signalManager().registerSignalHandler(inbox, TLKSignalCategoryCall);
    sdwan.signalManager().registerSignalHandler(inbox, TLKSignalCategoryCustom);
    backend->connect();
  }
  void send(Dict d) { sdwan.signalManager().sendSignal(TLKSignalPacket(std::move(d))); }

  std::shared_ptr<NatsTransport> backend;
  TLKSdwan sdwan;
  std::shared_ptr<Inbox> inbox = std::make_shared<Inbox>();
};

// As the tests use the fields: g is the type, t the receiver or -1, s the session, and i the body.
// c and l are passed as given.
Dict callSignal(int g, int64_t to, int64_t sid, Dict info = Dict::object()) {
  return Dict{{"c", 1}, {"g", g}, {"t", to}, {"s", sid}, {"l", 40}, {"i", std::move(info)}};
}

class NatsSignallingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without a running nats-server every test is skipped rather than failed.
    if (!server.running()) GTEST_SKIP() << "nats-server is not installed";
    std::string error;
    service = startService(&error);
    ASSERT_TRUE(service) << error;
  }

  std::unique_ptr<SignalService> startService(std::string* error = nullptr) {
    // Each call starts one more service instance on the same server with the service login; a test
    // may run several.
    return SignalService::start(rt, serviceLog, {.endpoint = server.service()}, error);
  }
  std::unique_ptr<Client> connect(int64_t uid) {
    return std::make_unique<Client>(rt, uid, server.client(uid));
  }

  // A new session of `creator`'s, as the service numbered it.
  int64_t newSession(Client& creator) {
    // Type 2 to -1 with session 0 asks for a session, and the first type 3 reply carries its
    // number in s. 0 means no answer came within kPatience.
    creator.send(callSignal(2, -1, 0));
    const auto created = creator.inbox->await(3);
    return created ? dict::getInt64(*created, "s").value_or(0) : 0;
  }

  RealRuntime rt;
  // Declared between rt and service, so the service is destroyed before the server it talks to.
  NatsServer server{{kAlice, kBob, kCarol}};
  TLKLogger serviceLog{&rt.clock()};
  std::unique_ptr<SignalService> service;
};

TEST_F(NatsSignallingTest, AOneToOneCallIsSetUpThroughTheService) {
  auto alice = connect(kAlice);
  auto bob = connect(kBob);
  ASSERT_TRUE(alice->backend->isConnected());
  const int64_t sid = newSession(*alice);
  ASSERT_NE(sid, 0);

  // The sender is whoever the server logged in, not what the packet claims.
  Dict invite = callSignal(1, kBob, sid, Dict{{"relays", Dict::array({"r1"})}});
  invite["f"] = 4242;
  alice->send(invite);
  const auto received = bob->inbox->await(1);
  ASSERT_TRUE(received);
  EXPECT_EQ(dict::getInt64(*received, "f"), kAlice);
  EXPECT_EQ(dict::getInt64(*received, "s"), sid);
  // The relay list in the body reaches the receiver unchanged.
  EXPECT_EQ((*received)["i"]["relays"], Dict::array({"r1"}));

  // Replies of types 6 and 9 travel both ways through the same session.
  bob->send(callSignal(6, kAlice, sid));
  ASSERT_TRUE(alice->inbox->await(6, kBob));
  alice->send(callSignal(9, kBob, sid));
  ASSERT_TRUE(bob->inbox->await(9, kAlice));
}

TEST_F(NatsSignallingTest, CustomSignalsAreNumberedPerReceiverInsideTheSession) {
  auto alice = connect(kAlice);
  auto bob = connect(kBob);
  auto carol = connect(kCarol);
  const int64_t sid = newSession(*alice);
  // The invite names the session's members, here only kBob, instead of one receiver; after kBob
  // answers 6, the creator gets a type 21 signal.
  alice->send(
      callSignal(1, -1, sid, Dict{{"relays", Dict::array({"r1"})}, {"members", Dict::array({kBob})}}));
  ASSERT_TRUE(bob->inbox->await(1));
  bob->send(callSignal(6, -1, sid));
  ASSERT_TRUE(alice->inbox->await(21));

  for (int n = 0; n < 3; ++n)
    alice->send(Dict{{"c", 100}, {"g", 1}, {"t", kBob}, {"s", sid}, {"i", Dict{{"n", n}}}});
  // Carol is not in the session: hers goes nowhere.
  carol->send(Dict{{"c", 100}, {"g", 1}, {"t", kBob}, {"s", sid}, {"i", Dict{{"n", 99}}}});
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (bob->inbox->count(1) < 4 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_TRUE(bob->inbox->await(1));
  EXPECT_EQ(bob->inbox->count(1), 4u);  // the invite and three custom signals
}

TEST_F(NatsSignallingTest, AClientPublishesOnlyAsItselfAndGarbageIsRefused) {
  auto bob = connect(kBob);
  auto alice = connect(kAlice);
  const int64_t sid = newSession(*alice);
  // Alice's login may not send on Bob's subject: the server drops it, nobody answers.
  auto raw = net::NatsConnection::connect(server.client(kAlice));
  ASSERT_TRUE(raw);
  Dict forged = callSignal(1, kAlice, sid);
  forged["id"] = "forged";
  // request() returns nothing when no reply comes within 500 ms, which is how a publish the server
  // refuses shows up.
  EXPECT_FALSE(raw->request(net::signalSubject("tlkit", kBob), forged.dump(), 500));
  // Not JSON, not an object, far too large: refused, and the service goes on.
  for (const std::string& junk : {std::string("{not json"), std::string("[1,2]"), std::string(100000, 'x')})
    raw->request(net::signalSubject("tlkit", kAlice), junk, 500);
  alice->send(callSignal(1, kBob, sid));
  ASSERT_TRUE(bob->inbox->await(1, kAlice));
  // The forged invite addressed to kAlice never reached her.
  EXPECT_EQ(alice->inbox->count(1), 0u);
}

TEST_F(NatsSignallingTest, ASignalResentAfterALostAnswerIsHandledOnce) {
  auto bob = connect(kBob);
  auto alice = connect(kAlice);
  const int64_t sid = newSession(*alice);
  auto raw = net::NatsConnection::connect(server.client(kAlice));
  Dict invite = callSignal(1, kBob, sid);
  invite["id"] = "invite-1";
  for (int n = 0; n < 3; ++n)
    EXPECT_EQ(raw->request(net::signalSubject("tlkit", kAlice), invite.dump(), 5000), net::kSignalAck);
  bob->send(callSignal(6, kAlice, sid));
  ASSERT_TRUE(alice->inbox->await(6));  // everything before it has reached Bob too
  EXPECT_EQ(bob->inbox->count(1), 1u);
}

TEST_F(NatsSignallingTest, AnotherInstanceGoesOnFromTheBucketWhenOneDies) {
  // The two instances share the JetStream bucket, so either can carry the call on.
  auto second = startService();
  ASSERT_TRUE(second);
  auto alice = connect(kAlice);
  auto bob = connect(kBob);
  const int64_t sid = newSession(*alice);
  alice->send(
      callSignal(1, -1, sid, Dict{{"relays", Dict::array({"r1"})}, {"members", Dict::array({kBob})}}));
  ASSERT_TRUE(bob->inbox->await(1));

  service.reset();  // whichever instance held the call, the other has all of it
  bob->send(callSignal(6, -1, sid));
  // Alice hears that both are in: the survivor knew she was.
  const auto bothIn = alice->inbox->awaitWhere([](const Dict& p) {
    const Dict* info = dict::getObject(p, "i");
    const Dict* states = info ? dict::getObject(*info, "states") : nullptr;
    // Matches only a type 21 signal whose i.states holds entries for both uids at state 4.
    if (dict::getInt64(p, "g") != 21 || !states) return false;
    const Dict* bob = dict::getObject(*states, std::to_string(kBob));
    const Dict* alice = dict::getObject(*states, std::to_string(kAlice));
    return bob && alice && dict::getInt64(*bob, "state") == 4 && dict::getInt64(*alice, "state") == 4;
  });
  EXPECT_TRUE(bothIn);
}

TEST_F(NatsSignallingTest, TheCallGoesOnWhenTheNatsServerRestarts) {
  auto alice = connect(kAlice);
  auto bob = connect(kBob);
  const int64_t sid = newSession(*alice);
  // restart() keeps the port and store directory, so the clients' url stays valid.
  ASSERT_TRUE(server.restart());
  // The clients and the service reconnect by themselves; the session is in the bucket on disk.
  alice->send(callSignal(1, kBob, sid));
  const auto invite = bob->inbox->await(1);
  ASSERT_TRUE(invite);
  EXPECT_EQ(dict::getInt64(*invite, "s"), sid);
}

TEST_F(NatsSignallingTest, AWrongPasswordFailsTheLogin) {
  auto endpoint = server.client(kAlice);
  endpoint.password = "secret-but-wrong";
  // Construction connects at once; with the wrong password no connection and no active account
  // result.
  Client mallory(rt, kAlice, endpoint);
  EXPECT_FALSE(mallory.backend->isConnected());
  EXPECT_FALSE(mallory.sdwan.loginManager().activeAccount());
  const std::string logs = mallory.sdwan.logger().allLogs();
  EXPECT_NE(logs.find("net: cannot reach the signalling server"), std::string::npos);
  EXPECT_EQ(logs.find("secret-but-wrong"), std::string::npos);  // the reason, never the password
}

}  // namespace
}  // namespace tlk::test
