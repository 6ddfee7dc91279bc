#include "CallQualityReport/Models/TLKQRealTimeReport.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CallQualityReport/TLKCallQualityMgr.h"
#include "CallQualityReport/TLKCallQualityReport.h"
#include "CallQualityReport/TLKQualitySections.h"
#include "CallQualityReport/TempDir.h"
#include "Runtime/Dict.h"
#include "Transport/TLKGzip.h"
#include "Transport/TLKLoginManager.h"
#include "Transport/TLKQualityCollector.h"
#include "Transport/TransportFixture.h"

namespace tlk {
namespace {

// The server side of the real-time report: UDP on 127.0.0.1 at an ephemeral port, polled in virtual
// time. It strips the four leading bytes, gunzips and parses each message, and answers with what
// `answers` makes of it (by default one acknowledgement).
class RealTimeCollector {
 public:
  // A parsed message and the virtual time at which it was drained.
  struct Message {
    Dict dict;
    int64_t atMs;
  };
  using Answers = std::function<std::vector<std::string>(int64_t id)>;

  // Acknowledgement JSON carrying a status and the id it answers.
  static std::string ack(int64_t id, bool status = true) {
    return Dict{{"status", status}, {"id", id}}.dump();
  }

  // Port 0 lets the system pick a free port, which getsockname reads back. The socket is
  // non-blocking, so drain stops once no datagram is left.
  explicit RealTimeCollector(SimRuntime& rt)
      : rt_(rt), fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0)) {
    sockaddr_in a = loopback(0);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t length = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
    port_ = ntohs(a.sin_port);
    // Polls every 2 ms of virtual time on the collector's own serial queue.
    poll_ = queue_->every(0.002, [this] { drain(); });
  }
  ~RealTimeCollector() {
    // Cancelled before the close, so no poll reads a closed descriptor.
    poll_.cancel();
    ::close(fd_);
  }

  int32_t port() const { return port_; }
  std::string name() const { return "127.0.0.1:" + std::to_string(port_); }
  const std::vector<Message>& messages() const { return messages_; }
  std::vector<int> types() const {
    std::vector<int> out;
    for (const auto& m : messages_) out.push_back(m.dict["type"].get<int>());
    return out;
  }
  int32_t clientPort() const { return clientPort_; }
  // Makes the replies for each received id; tests replace it to stay silent, repeat an
  // acknowledgement or send bad replies.
  Answers answers = [](int64_t id) { return std::vector<std::string>{ack(id)}; };

 private:
  static sockaddr_in loopback(int32_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return a;
  }

  // Reads until recvfrom fails with no datagram left; a failing ASSERT ends this drain on a
  // malformed message.
  void drain() {
    uint8_t buffer[65536];
    for (;;) {
      sockaddr_in from{};
      socklen_t length = sizeof from;
      ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
      if (n < 0) return;
      ASSERT_GE(n, 4);
      EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 4), std::vector<uint8_t>(4, 0));
      auto json = pxGunzippedData(std::span<const uint8_t>(buffer + 4, static_cast<size_t>(n) - 4));
      ASSERT_TRUE(json);
      Dict message = Dict::parse(json->begin(), json->end(), nullptr, false);
      ASSERT_TRUE(message.is_object());
      messages_.push_back({message, rt_.nowMs()});
      // The sender's port is kept so another socket can aim at the client.
      clientPort_ = ntohs(from.sin_port);
      // Answers go back to the sender's address, so they reach the client's own socket.
      for (const auto& answer : answers(message["id"].get<int64_t>())) {
        ::sendto(fd_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
      }
    }
  }

  SimRuntime& rt_;
  // Built from rt_, which therefore has to be declared above it.
  std::shared_ptr<Queue> queue_ = rt_.makeSerialQueue("test.realTimeCollector");
  int fd_;
  int32_t port_ = 0;
  int32_t clientPort_ = 0;
  std::vector<Message> messages_;
  TimerHandle poll_;
};

class RealTimeReport : public test::TransportFixture {
 protected:
  static constexpr int64_t kEpochSeconds = 1767225600;  // the simulated wall clock at virtual time 0

  // Logs in an account and registers both test servers; while the first one answers, it is the
  // only one used.
  RealTimeReport() {
    sdwan.loginManager().login(TLKAccount{7, "86", false});
    collector().setRealtimeServers({{"127.0.0.1", first.port()}, {"127.0.0.1", second.port()}});
  }

  TLKQualityCollector& collector() { return *loopback->qualityCollector(); }
  // Binding starts the report's minute chain, so each test calls it at the virtual time it needs.
  void bind() { realTime->setReport(report); }

  RealTimeCollector first{rt}, second{rt};
  std::shared_ptr<Queue> queue = rt.makeSerialQueue("com.px.callQualityReport");
  std::shared_ptr<TLKCallQualityReport> report = TLKCallQualityReport::make(sdwan, queue);
  std::shared_ptr<TLKQRealTimeReport> realTime = TLKQRealTimeReport::make(sdwan, queue);
};

TEST_F(RealTimeReport, SendsConnectionThenMinuteMessagesOneSecondAfterEachAcknowledgement) {
  report->sectionModels().condition().sessionid = "777";
  bind();
  // Calling sendCondition twice yields a single connection message, sent right after binding.
  realTime->sendCondition();
  realTime->sendCondition();
  rt.advance(63'000);

  ASSERT_EQ(first.types(), (std::vector<int>{2, 1, 3, 4}));
  const auto& m = first.messages();
  EXPECT_LT(m[0].atMs, 200);
  EXPECT_GE(m[1].atMs, 60'000);
  EXPECT_LT(m[1].atMs, 60'050);
  for (size_t i : {2u, 3u}) {
    EXPECT_GE(m[i].atMs - m[i - 1].atMs, 1'000);
    EXPECT_LT(m[i].atMs - m[i - 1].atMs, 1'050);
  }
  // The three minute messages share the tick's id; the connection has its own.
  const int64_t tickId = m[1].dict["id"].get<int64_t>();
  // The tick id is the wall time of the minute mark in ms: the epoch at virtual time 0 plus 60 s.
  EXPECT_EQ(tickId, (kEpochSeconds + 60) * 1000);
  EXPECT_EQ(m[2].dict["id"], tickId);
  EXPECT_EQ(m[3].dict["id"], tickId);
  EXPECT_NE(m[0].dict["id"], tickId);
  EXPECT_EQ(m[0].dict["body"]["s"], "777");
  EXPECT_EQ(m[0].dict["body"]["uu"], report->sectionModels().condition().uuid);
  EXPECT_EQ(m[0].dict["body"]["r"], false);
  for (size_t i : {1u, 2u, 3u}) {
    EXPECT_EQ(m[i].dict["body"]["t"], (kEpochSeconds + 60) * 1000);
    EXPECT_GE(m[i].dict["ts"].get<int64_t>(), tickId);
  }
  // Every message was acknowledged, so none is left waiting and the second server saw nothing.
  EXPECT_TRUE(realTime->reportList().empty());
  EXPECT_TRUE(second.messages().empty());
}

// Bound at 10 s or 44 s, the first minute goes out 60 s later and carries the 60 s mark. Bound at
// 45 s or 50 s, it waits until 120 s and carries the 120 s mark.
TEST_F(RealTimeReport, FirstMinuteFollowsTheSecondTheReportWasBound) {
  struct Case {
    int64_t boundAtSecond, firstMinuteAtSecond, minuteMark;
  };
  for (const Case c : {Case{10, 70, 60}, Case{44, 104, 60}, Case{45, 120, 120}, Case{50, 120, 120}}) {
    SCOPED_TRACE(c.boundAtSecond);
    // A runtime and service per case, so binding happens at the case's own second counted from
    // virtual time 0.
    SimRuntime local;
    auto backend = std::make_shared<TLKLoopbackTransport>();
    TLKSdwan service{local, backend, TLKSdwan::Config{"app-1", "1.2.3"}};
    service.loginManager().login(TLKAccount{7, "86", false});
    RealTimeCollector server{local};
    backend->qualityCollector()->setRealtimeServers({{"127.0.0.1", server.port()}});
    auto q = local.makeSerialQueue("com.px.callQualityReport");
    auto callReport = TLKCallQualityReport::make(service, q);
    auto rtr = TLKQRealTimeReport::make(service, q);

    local.advance(c.boundAtSecond * 1000);
    rtr->setReport(callReport);
    // Stops 10 ms short of the expected send, then steps 100 ms past it.
    local.advance((c.firstMinuteAtSecond - c.boundAtSecond) * 1000 - 10);
    EXPECT_TRUE(server.messages().empty());
    local.advance(100);
    ASSERT_EQ(server.types(), std::vector<int>{1});
    EXPECT_EQ(server.messages()[0].dict["body"]["t"], (kEpochSeconds + c.minuteMark) * 1000);
  }
}

TEST_F(RealTimeReport, SilentServerIsAvoidedAndTheSameMessageGoesToTheNextOne) {
  first.answers = [](int64_t) { return std::vector<std::string>{}; };
  bind();
  rt.advance(61'000);
  ASSERT_EQ(first.types(), std::vector<int>{1});
  EXPECT_NE(realTime->sendingId(), 0);

  rt.advance(29'100);  // just past 90 s: 30 s after the send
  EXPECT_TRUE(log.has(TLKLogLevelWarning, "real-time quality report timeout"));
  EXPECT_EQ(realTime->sendingId(), 0);
  // The server that timed out is remembered by its name as the one to avoid.
  EXPECT_EQ(realTime->ignoreServer(), first.name());
  EXPECT_EQ(realTime->reportList().size(), 3u);  // waits for the next send

  rt.advance(36'000);  // the second minute at 120 s sends all six to the other server
  EXPECT_EQ(first.types(), std::vector<int>{1});
  ASSERT_EQ(second.types(), (std::vector<int>{1, 3, 4, 1, 3, 4}));
  // The resend keeps the id of the message that timed out.
  EXPECT_EQ(second.messages()[0].dict["id"], first.messages()[0].dict["id"]);
  EXPECT_TRUE(realTime->reportList().empty());
}

// In every case the in-flight message is acknowledged in the end, so all three messages of the
// minute go out and the replies before that ack do not disturb the chain.
TEST_F(RealTimeReport, OnlyTheAcknowledgementOfTheMessageInFlightCounts) {
  struct Case {
    const char* name;
    RealTimeCollector::Answers answers;
  };
  using Ack = RealTimeCollector;
  const std::vector<Case> cases = {
      {"duplicate",
       [](int64_t id) {
         return std::vector<std::string>{Ack::ack(id), Ack::ack(id)};
       }},
      {"refused first",
       [](int64_t id) {
         return std::vector<std::string>{Ack::ack(id, false), Ack::ack(id)};
       }},
      {"other id first",
       [](int64_t id) {
         return std::vector<std::string>{Ack::ack(id - 1), Ack::ack(id)};
       }},
      {"garbage first",
       [](int64_t id) {
         return std::vector<std::string>{"{\"status\":", "7", Ack::ack(id)};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimRuntime local;
    auto backend = std::make_shared<TLKLoopbackTransport>();
    TLKSdwan service{local, backend, TLKSdwan::Config{"app-1", "1.2.3"}};
    test::LogCapture logs{service.logger()};
    service.loginManager().login(TLKAccount{7, "86", false});
    RealTimeCollector server{local};
    server.answers = c.answers;
    backend->qualityCollector()->setRealtimeServers({{"127.0.0.1", server.port()}});
    auto q = local.makeSerialQueue("com.px.callQualityReport");
    auto callReport = TLKCallQualityReport::make(service, q);
    auto rtr = TLKQRealTimeReport::make(service, q);
    rtr->setReport(callReport);

    local.advance(64'000);
    ASSERT_EQ(server.types(), (std::vector<int>{1, 3, 4}));
    EXPECT_TRUE(rtr->reportList().empty());
    EXPECT_EQ(rtr->sendingId(), 0);
    // `{"status":` fails to parse and `7` parses but is no dictionary, so each of the three
    // messages logs both errors, six in all.
    if (std::string(c.name) == "garbage first") {
      EXPECT_EQ(logs.texts(TLKLogLevelError),
                (std::vector<std::string>{"data error:not JSON", "data error:not a dictionary",
                                          "data error:not JSON", "data error:not a dictionary",
                                          "data error:not JSON", "data error:not a dictionary"}));
    }
  }
}

TEST_F(RealTimeReport, DatagramFromAnotherPortIsIgnored) {
  first.answers = [](int64_t) { return std::vector<std::string>{}; };
  bind();
  rt.advance(61'000);
  ASSERT_EQ(first.types(), std::vector<int>{1});
  const int64_t id = first.messages()[0].dict["id"].get<int64_t>();

  // Another socket on the same host answers the client's port with a valid acknowledgement.
  int stranger = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<uint16_t>(first.clientPort()));
  const std::string ack = RealTimeCollector::ack(id);
  ASSERT_EQ(::sendto(stranger, ack.data(), ack.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
            static_cast<ssize_t>(ack.size()));
  ::close(stranger);

  // The stranger's acknowledgement is not taken: the message stays in flight, all three remain
  // queued, and nothing further is sent.
  rt.advance(5'000);
  EXPECT_EQ(realTime->sendingId(), id);
  EXPECT_EQ(realTime->reportList().size(), 3u);
  EXPECT_EQ(first.types(), std::vector<int>{1});
}

TEST_F(RealTimeReport, MinuteBodiesCarryThatMinutesSamplesOnly) {
  bind();
  rt.advance(1'000);
  // Samples are added at 1 s, inside the minute that closes at 60 s. 45 of the 60 samples are
  // reachable, so nwr is 45 / 60 × 100 = 75; scores cycle through 80, 81 and 82 twenty times each,
  // averaging 81.
  for (int i = 0; i < 60; ++i) {
    realTime->setNetworkReachable(i < 45 ? 1 : 0);
    realTime->addNetworkSample(TLKQRNetworkSample{80 + i % 3, 1, 2, 3, 40, 500, 900, 4});
  }
  // Totals 30 and 50 and self values 10 and 20 give max 50 and self average 15.
  realTime->recordCPU(30, 10);
  realTime->recordCPU(50, 20);
  rt.advance(125'000);

  ASSERT_EQ(first.types(), (std::vector<int>{1, 3, 4, 1, 3, 4}));
  // Message 1 is the network body (type 3) and message 2 the CPU body (type 4) of the first
  // minute.
  const Dict& network = first.messages()[1].dict["body"]["d"];
  EXPECT_DOUBLE_EQ(network["nwr"].get<double>(), 75.0);
  EXPECT_EQ(network["score"], (Dict{{"min", 80.0}, {"max", 82.0}, {"average", 81.0}}));
  EXPECT_EQ(network["bwd"]["max"], 900.0);
  const Dict& cpu = first.messages()[2].dict["body"]["d"];
  EXPECT_EQ(cpu["total"]["max"], 50.0);
  EXPECT_EQ(cpu["total_self"]["average"], 15.0);
  EXPECT_TRUE(cpu["total"].contains("median"));
  // The next minute had no samples.
  EXPECT_FALSE(first.messages()[4].dict["body"].contains("d"));
  EXPECT_FALSE(first.messages()[5].dict["body"].contains("d"));
  // The second minute's type 1 message still carries d, as an empty array.
  EXPECT_EQ(first.messages()[3].dict["body"]["d"], Dict::array());
}

TEST_F(RealTimeReport, ChainStopsWithTheReport) {
  bind();
  rt.advance(61'000);
  ASSERT_EQ(first.types().size(), 1u);
  // weak.expired shows that nothing the timers hold keeps the report alive once the last shared
  // pointer goes, and no further minute is sent.
  std::weak_ptr<TLKQRealTimeReport> weak = realTime;
  realTime.reset();
  rt.advance(200'000);
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(first.types().size(), 1u);
}

// A call that ends before it got going still says how it went: its connection message goes out
// although the call's reports are finished at once, and its unfinished minute sends nothing.
TEST_F(RealTimeReport, ConnectionMessageOfAnEndedCallStillGoesOut) {
  // The manager writes into a temporary documents directory.
  test::TempDir documents;
  TLKCallQualityMgr quality{sdwan, {}, documents.path()};
  quality.createNewData();
  rt.advance(10);
  quality.reportRealContation();
  // Finishing the call's reports right after the connection request still lets that message out,
  // but no minute message follows within 70 s.
  quality.reportQualityDataIfNeeded(rt.clock().wallMs());
  rt.advance(2'000);
  ASSERT_EQ(first.types(), std::vector<int>{2});
  EXPECT_EQ(first.messages()[0].dict["body"]["r"], false);
  rt.advance(70'000);
  EXPECT_EQ(first.types(), std::vector<int>{2});
}

TEST(RealTimeReportFactory, QualityManagerMakesTheRealTimeReportOfEachCall) {
  SimRuntime rt;
  TLKSdwan service{rt, std::make_shared<TLKLoopbackTransport>(), TLKSdwan::Config{"app-1", "1.2.3"}};
  test::TempDir documents;
  TLKCallQualityMgr quality{service, {}, documents.path()};
  quality.createNewData();
  std::shared_ptr<TLKRealTimeRecording> made;
  // The manager hands the call's real-time recording to the callback, which is checked after 10 ms
  // of virtual time.
  quality.lastRealReport([&](const std::shared_ptr<TLKRealTimeRecording>& r) { made = r; });
  rt.advance(10);
  EXPECT_NE(std::dynamic_pointer_cast<TLKQRealTimeReport>(made), nullptr);
}

}  // namespace
}  // namespace tlk
