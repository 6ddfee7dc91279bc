#pragma once

#include <filesystem>
#include <string>

#include "Support/ChildProcess.h"
#include "Transport/Net/IceLink.h"
#include "Transport/Net/ServerPlace.h"
#include "Transport/Net/TurnCredentials.h"

namespace tlk::test {

// A coturn relay of a test's own on 127.0.0.1 (loopback peers allowed) or another place: with one
// long-term user, or taking credentials made with a shared secret. Stopped and removed with the object.
class TurnServer {
 public:
  explicit TurnServer(std::string sharedSecret = {}, ServerPlace place = {});
  ~TurnServer();

  // False when turnserver is missing or did not come up.
  bool running() const { return ready_; }
  net::TurnServer credentials() const { return {place_.address, port_, "tlk", password_}; }
  net::TurnServerAddress address() const { return {place_.address, port_}; }

 private:
  ServerPlace place_;
  std::filesystem::path dir_;
  std::string password_;
  uint16_t port_ = 0;
  bool ready_ = false;
  ChildProcess process_;
};

}  // namespace tlk::test
