#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Runtime/SimRuntime.h"
#include "Transport/Sim/SimNetwork.h"
#include "Transport/Sim/SimServer.h"
#include "Transport/Sim/SimTransport.h"
#include "Transport/TLKSdwan.h"

namespace tlk::sim {

// A simulated world for tests, benchmarks and the demo: one runtime, one network with its server,
// and any number of logged-in clients.
class SimScenario {
 public:
  struct Client {
    std::shared_ptr<SimTransport> transport;
    std::unique_ptr<TLKSdwan> sdwan;
    int64_t uid() const { return transport->uid(); }
    HostId host() const { return transport->host(); }
  };

  explicit SimScenario(uint64_t seed = 1);
  ~SimScenario();

  SimRuntime& runtime() { return runtime_; }
  SimNetwork& network() { return network_; }
  SimServer& server() { return server_; }

  Client& addClient(int64_t uid, bool ckEnable = false);
  Client& client(int64_t uid);
  // Both directions of a client's link.
  void setLink(int64_t uid, const LinkConditions& conditions);
  void setLink(int64_t uid, const LinkConditions& up, const LinkConditions& down);
  void runFor(double seconds) { runtime_.advance(static_cast<int64_t>(seconds * 1000)); }

 private:
  SimRuntime runtime_;
  SimNetwork network_;
  SimServer server_;
  std::vector<std::unique_ptr<Client>> clients_;
};

}  // namespace tlk::sim
