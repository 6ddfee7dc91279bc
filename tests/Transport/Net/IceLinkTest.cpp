// ICE links between two agents in this process, on loopback, direct and through a real coturn relay.
#include "Transport/Net/IceLink.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "Transport/Net/TurnServer.h"

namespace tlk::net {
namespace {

// Milliseconds any single wait in these tests may take: gathering a description, settling the
// checks or a datagram's arrival.
constexpr int64_t kPatienceMs = 20000;

// What one side received, in order.
class Received {
 public:
  // Runs on the link's receive path, so it takes the lock and wakes any test thread blocked in
  // await.
  void add(std::span<const uint8_t> d) {
    std::lock_guard lock(mutex_);
    datagrams_.emplace_back(d.begin(), d.end());
    changed_.notify_all();
  }
  bool await(const std::string& text) {
    std::unique_lock lock(mutex_);
    // The predicate runs with the lock already held, which is why it calls has rather than
    // contains.
    return changed_.wait_for(lock, std::chrono::milliseconds(kPatienceMs), [&] { return has(text); });
  }
  bool has(const std::string& text) const {
    for (const auto& d : datagrams_)
      if (std::string(d.begin(), d.end()) == text) return true;
    return false;
  }
  bool contains(const std::string& text) {
    std::lock_guard lock(mutex_);
    return has(text);
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::vector<uint8_t>> datagrams_;
};

std::span<const uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Two links from the given options; the first always controls and the second never does, whatever
// the options said, since ICE needs exactly one controlling agent.
struct Pair {
  explicit Pair(IceLink::Options a, IceLink::Options b) {
    a.controlling = true;
    b.controlling = false;
    // Each link's received datagrams land in its own Received: toOne for one, toTwo for two.
    one = IceLink::create(a, [this](auto d) { toOne.add(d); });
    two = IceLink::create(b, [this](auto d) { toTwo.add(d); });
  }
  // Exchanges the descriptions, as the signalling would, and waits for the checks.
  bool connect() {
    const auto d1 = one->localDescription(kPatienceMs);
    const auto d2 = two->localDescription(kPatienceMs);
    // Stops at the first failing step; both descriptions must exist before either side is given
    // the other's.
    if (!d1 || !d2 || !one->setRemoteDescription(*d2) || !two->setRemoteDescription(*d1)) return false;
    // Both sides must reach Ready; one side settling alone does not count.
    return one->awaitSettled(kPatienceMs) == IceLink::State::Ready &&
           two->awaitSettled(kPatienceMs) == IceLink::State::Ready;
  }
  Received toOne, toTwo;
  std::unique_ptr<IceLink> one, two;
};

IceLink::Options loopback() {
  IceLink::Options o;
  o.localAddresses = {"127.0.0.1"};
  return o;
}

TEST(IceLinkTest, TwoAgentsOnLoopbackConnectDirectlyAndCarryDatagramsBothWays) {
  Pair p(loopback(), loopback());
  ASSERT_TRUE(p.one && p.two);
  ASSERT_TRUE(p.connect());
  // Two loopback hosts need no relay, so the chosen path is direct.
  EXPECT_FALSE(p.one->relayed());
  ASSERT_TRUE(p.one->send(bytes("to two")));
  ASSERT_TRUE(p.two->send(bytes("to one")));
  EXPECT_TRUE(p.toTwo.await("to two"));
  EXPECT_TRUE(p.toOne.await("to one"));
}

TEST(IceLinkTest, DatagramsFromAStrangerAreNotHandedOn) {
  Pair p(loopback(), loopback());
  ASSERT_TRUE(p.connect());
  // The port of two's host candidate, from its description: "a=candidate:... 127.0.0.1 PORT typ host".
  const auto description = p.two->localDescription(kPatienceMs);
  std::smatch m;
  // Takes the port from two's host candidate so the stranger aims at the very socket the link
  // receives on.
  ASSERT_TRUE(std::regex_search(*description, m, std::regex("127\\.0\\.0\\.1 (\\d+) typ host")));
  // A fresh socket whose address took no part in the checks.
  const int stranger = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(uint16_t(std::stoi(m[1])));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::string forged = "forged";
  sendto(stranger, forged.data(), forged.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  close(stranger);
  // Sent after the stranger's: once it is here, the stranger's had its chance.
  ASSERT_TRUE(p.one->send(bytes("genuine")));
  ASSERT_TRUE(p.toTwo.await("genuine"));
  EXPECT_FALSE(p.toTwo.contains("forged"));
}

TEST(IceLinkTest, WithOnlyTheRelayLeftTheLinkGoesThroughTurn) {
  test::TurnServer turn;
  if (!turn.running()) GTEST_SKIP() << "turnserver is not installed";
  IceLink::Options a = loopback(), b = loopback();
  // forceRelay on both sides leaves only relayed candidates, so any working path must go through
  // the TURN server.
  a.turn = b.turn = {turn.credentials()};
  a.forceRelay = b.forceRelay = true;
  Pair p(a, b);
  ASSERT_TRUE(p.connect());
  EXPECT_TRUE(p.one->relayed());
  ASSERT_TRUE(p.one->send(bytes("relayed")));
  EXPECT_TRUE(p.toTwo.await("relayed"));
}

TEST(IceLinkTest, ARelayThatRefusesTheLoginLeavesNoPath) {
  test::TurnServer turn;
  if (!turn.running()) GTEST_SKIP() << "turnserver is not installed";
  IceLink::Options a = loopback(), b = loopback();
  auto wrong = turn.credentials();
  // A wrong password makes the relay refuse the login, so no relayed candidate exists.
  wrong.password = "wrong";
  a.turn = b.turn = {wrong};
  a.forceRelay = b.forceRelay = true;
  Pair p(a, b);
  const auto d1 = p.one->localDescription(kPatienceMs);
  const auto d2 = p.two->localDescription(kPatienceMs);
  ASSERT_TRUE(d1 && d2);
  // No relayed candidate was allocated: nothing to check against.
  EXPECT_FALSE(p.one->setRemoteDescription(*d2) && p.two->setRemoteDescription(*d1) &&
               p.one->awaitSettled(kPatienceMs) == IceLink::State::Ready);
  // With no path, sending is refused.
  EXPECT_FALSE(p.one->send(bytes("nowhere")));
}

TEST(IceLinkTest, ADescriptionWithoutCandidatesIsRefused) {
  auto link = IceLink::create(loopback(), [](auto) {});
  ASSERT_TRUE(link);
  // Empty text, a bare version line, and a media line with an unreadable candidate all lack a
  // usable candidate.
  for (const char* garbage : {"", "v=0\r\n", "m=application 9 ICE/SDP\r\na=candidate:garbage\r\n"})
    EXPECT_FALSE(link->setRemoteDescription(garbage)) << garbage;
  // No remote description was accepted, so there is nowhere to send.
  EXPECT_FALSE(link->send(bytes("early")));
}

}  // namespace
}  // namespace tlk::net
