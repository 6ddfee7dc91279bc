/*
 * Starts a coturn relay of a test's own as a child process, with its log, pid file and user
 * database in a fresh temporary directory, and waits until it accepts connections. The relay
 * either holds one long-term user "tlk" with a random password, matching what credentials()
 * returns, or checks credentials made with a shared secret. Its listening port is one the kernel
 * just handed out, and its relay ports are a random block of a hundred. Readiness is probed from
 * inside the place's network namespace, since a namespaced address may not be reachable from this
 * one. The destructor stops the process before removing the directory it writes to.
 */
#include "Transport/Net/TurnServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <random>

namespace tlk::test {

namespace {

// A port nobody holds now, as the kernel hands it out.
uint16_t freePort(int type) {
  // The address is value-initialised, so sin_port is 0 and bind lets the kernel choose a port,
  // which getsockname then reads back. If any step fails the result is 0. The socket is closed
  // before returning, so the port is free only at that moment.
  const int fd = socket(AF_INET, type, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  uint16_t port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

// Whether something listens on the TCP side of the port (coturn opens both).
bool listening(const std::string& address, uint16_t port) {
  // A connect that succeeds means something accepts on the port; both a refused connection and a
  // failed socket give false.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, address.c_str(), &a.sin_addr);
  a.sin_port = htons(port);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

}  // namespace

TurnServer::TurnServer(std::string sharedSecret, ServerPlace place) : place_(std::move(place)) {
  std::string pattern = (std::filesystem::temp_directory_path() / "tlk-turn-XXXXXX").string();
  // When no directory can be made, ready_ stays false and running() reports the relay as absent.
  if (!mkdtemp(pattern.data())) return;
  dir_ = pattern;
  std::random_device random;
  password_ = "t" + std::to_string(random());
  port_ = freePort(SOCK_STREAM);
  // Relay ports of its own, so that servers of tests running side by side do not meet.
  const uint16_t relayBase = uint16_t(50000 + random() % 150 * 100);
  std::vector<std::string> argv{"turnserver",
                                "-n",
                                "--listening-ip",
                                place_.address,
                                "--relay-ip",
                                place_.address,
                                "--listening-port",
                                std::to_string(port_),
                                "--min-port",
                                std::to_string(relayBase),
                                "--max-port",
                                std::to_string(relayBase + 99),
                                "--no-tls",
                                "--no-dtls",
                                "--realm",
                                "tlkit",
                                "--allow-loopback-peers",
                                "--no-cli",
                                "--log-file",
                                (dir_ / "turn.log").string(),
                                "--pidfile",
                                (dir_ / "turn.pid").string(),
                                "--userdb",
                                (dir_ / "turndb").string()};
  // The user name "tlk" here must match the one credentials() hands out in the header.
  if (sharedSecret.empty()) {
    argv.insert(argv.end(), {"--lt-cred-mech", "--user", "tlk:" + password_});
  } else {
    argv.insert(argv.end(), {"--use-auth-secret", "--static-auth-secret", sharedSecret});
  }
  // Ready only if the process started and its TCP port answered within ten seconds; the probe runs
  // through place_.inside so it uses the namespace's view of the network.
  ready_ = process_.start(place_.launch(argv)) &&
           process_.awaitReady(
               [this] { return place_.inside([this] { return listening(place_.address, port_); }); },
               std::chrono::seconds(10));
}

TurnServer::~TurnServer() {
  process_.stop();
  std::error_code ignored;
  // The error code keeps a failed removal from throwing out of the destructor.
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

}  // namespace tlk::test
