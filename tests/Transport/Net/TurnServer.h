#pragma once

#include <filesystem>
#include <string>

#include "Support/ChildProcess.h"
#include "Transport/Net/IceLink.h"
#include "Transport/Net/TurnCredentials.h"

namespace tlk::test {

// A coturn relay of a test's own on 127.0.0.1 (loopback peers allowed): with one long-term user, or
// taking credentials made with a shared secret. Stopped and removed with the object.
class TurnServer {
 public:
  explicit TurnServer(std::string sharedSecret = {});
  ~TurnServer();

  // False when turnserver is missing or did not come up.
  bool running() const { return ready_; }
  net::TurnServer credentials() const { return {"127.0.0.1", port_, "tlk", password_}; }
  net::TurnServerAddress address() const { return {"127.0.0.1", port_}; }

 private:
  std::filesystem::path dir_;
  std::string password_;
  uint16_t port_ = 0;
  bool ready_ = false;
  ChildProcess process_;
};

}  // namespace tlk::test
