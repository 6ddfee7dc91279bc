#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "Support/ChildProcess.h"
#include "Transport/Net/NatsConnection.h"
#include "Transport/Net/ServerPlace.h"

namespace tlk::test {

// A nats-server of a test's own, at a free port of 127.0.0.1 (or of another place), with JetStream, a service
// user and one user per client uid who may send only its own signals and take only its own. Passwords are
// made per server. Stopped and removed with the object.
class NatsServer {
 public:
  explicit NatsServer(std::vector<int64_t> clientUids, std::string subjectPrefix = "tlkit",
                      ServerPlace place = {});
  ~NatsServer();
  NatsServer(const NatsServer&) = delete;
  NatsServer& operator=(const NatsServer&) = delete;

  // False when nats-server is missing or did not come up.
  bool running() const { return process_.running(); }
  void stop();
  // Again on the same port with the same JetStream store.
  bool restart();

  net::NatsEndpoint service() const { return {url(), "service", password_ + "s"}; }
  net::NatsEndpoint client(int64_t uid) const {
    return {url(), "u" + std::to_string(uid), password_ + std::to_string(uid)};
  }
  std::string url() const { return "nats://" + place_.address + ":" + std::to_string(port_); }

 private:
  bool start();
  void writeConfig() const;

  std::filesystem::path dir_;
  std::vector<int64_t> uids_;
  std::string prefix_;
  ServerPlace place_;
  std::string password_;
  int port_ = -1;
  ChildProcess process_;
};

}  // namespace tlk::test
