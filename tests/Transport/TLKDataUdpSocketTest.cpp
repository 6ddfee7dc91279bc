#include "Transport/TLKDataUdpSocket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "Runtime/SimRuntime.h"

namespace tlk {
namespace {

// A plain UDP socket bound on 127.0.0.1 at an ephemeral port.
class LocalPeer {
 public:
  // SOCK_NONBLOCK lets receive() return at once with n < 0 when no datagram waits, instead of
  // hanging the test.
  LocalPeer() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // bind ran with sin_port left at 0, so the kernel chose the port; getsockname reads it back
    // into `a`.
    socklen_t length = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
    port_ = ntohs(a.sin_port);
  }
  ~LocalPeer() { ::close(fd_); }

  int32_t port() const { return port_; }
  void sendTo(int32_t port, const std::string& text) const {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is cast to 16 bits without a range check, so callers pass ports read from real
    // sockets.
    a.sin_port = htons(static_cast<uint16_t>(port));
    ::sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  // The next waiting datagram and its sender's port; empty text when none waits.
  std::pair<std::string, int32_t> receive() const {
    char buffer[2048];
    sockaddr_in from{};
    socklen_t length = sizeof from;
    ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
    // This covers the nonblocking "nothing waiting" case and any other error alike; recvfrom cuts
    // datagrams longer than 2048 bytes to the buffer size.
    if (n < 0) return {"", 0};
    return {std::string(buffer, static_cast<size_t>(n)), ntohs(from.sin_port)};
  }

 private:
  int fd_;
  int32_t port_ = 0;
};

struct Received : TLKDataUdpSocketDelegate {
  // One string per delivered datagram, so `texts` keeps delivery order, which the first test
  // compares exactly.
  void receiveData(std::span<const uint8_t> data) override { texts.emplace_back(data.begin(), data.end()); }
  std::vector<std::string> texts;
};

// The span points into the string's own storage, so it is valid only while that string lives; a
// temporary argument lasts until the end of the call it is passed to.
std::span<const uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

class DataUdpSocket : public ::testing::Test {
 protected:
  SimRuntime rt;
  LocalPeer server;
  // The fixture holds the only strong reference, so the third test can drop it and check whether
  // the socket kept the delegate alive.
  std::shared_ptr<Received> received = std::make_shared<Received>();
};

TEST_F(DataUdpSocket, ExchangesDatagramsWithTheConnectedServerOnly) {
  auto socket = TLKDataUdpSocket::initHost(rt, "127.0.0.1", server.port());
  ASSERT_TRUE(socket);
  socket->setDelegate(received);

  ASSERT_TRUE(socket->sendData(bytes("hello")));
  auto [text, clientPort] = server.receive();
  EXPECT_EQ(text, "hello");
  // The source port seen by the server must be the socket's own local port, which the later sends
  // then target.
  EXPECT_EQ(clientPort, socket->localPort());

  // The stranger sends to the same client port, but the expected list holds only the server's two
  // datagrams, in send order.
  LocalPeer stranger;
  stranger.sendTo(clientPort, "from elsewhere");
  server.sendTo(clientPort, "ack 1");
  server.sendTo(clientPort, "ack 2");
  EXPECT_TRUE(received->texts.empty());  // read only by the polling task
  rt.advance(20);
  EXPECT_EQ(received->texts, (std::vector<std::string>{"ack 1", "ack 2"}));
}

TEST_F(DataUdpSocket, StopsDeliveringOnceGone) {
  // A host name here instead of the literal address, so name lookup also has to succeed.
  auto socket = TLKDataUdpSocket::initHost(rt, "localhost", server.port());
  ASSERT_TRUE(socket);
  socket->setDelegate(received);
  socket->sendData(bytes("x"));
  const int32_t clientPort = server.receive().second;
  // The socket is destroyed before the reply is sent, so any delivery after this point would show
  // up in `texts`.
  socket.reset();
  server.sendTo(clientPort, "late");
  rt.advance(20);
  EXPECT_TRUE(received->texts.empty());
}

TEST_F(DataUdpSocket, DelegateGoneMeansDatagramsAreDropped) {
  auto socket = TLKDataUdpSocket::initHost(rt, "127.0.0.1", server.port());
  ASSERT_TRUE(socket);
  socket->setDelegate(received);
  socket->sendData(bytes("x"));
  const int32_t clientPort = server.receive().second;
  std::weak_ptr<Received> weak = received;
  received.reset();
  server.sendTo(clientPort, "nobody listens");
  rt.advance(20);
  // The weak pointer expiring shows the socket did not keep its own strong reference to the
  // delegate.
  EXPECT_TRUE(weak.expired());
}

TEST(DataUdpSocketOpen, RefusesAddressesItCannotConnectTo) {
  SimRuntime rt;
  struct Case {
    std::string host;
    int32_t port;
  };
  // Port 0, ports outside 0..65535 and an empty host must each make initHost return nullptr.
  for (const auto& c :
       std::vector<Case>{{"127.0.0.1", 0}, {"127.0.0.1", 65536}, {"127.0.0.1", -5}, {"", 4000}}) {
    EXPECT_EQ(TLKDataUdpSocket::initHost(rt, c.host, c.port), nullptr) << c.host << ":" << c.port;
  }
}

}  // namespace
}  // namespace tlk
