/*
 * Builds a runtime, a network and its server from one seed, in member order, and creates clients
 * on demand.
 */
#include "Transport/Sim/SimScenario.h"

namespace tlk::sim {

// The network gets the same seed but derives its own random stream from it.
SimScenario::SimScenario(uint64_t seed)
    : runtime_(SimRuntime::Options{.seed = seed}), network_(runtime_, seed), server_(network_) {}

SimScenario::~SimScenario() = default;

SimScenario::Client& SimScenario::addClient(int64_t uid, bool ckEnable) {
  auto c = std::make_unique<Client>();
  c->transport = std::make_shared<SimTransport>(network_, server_, TLKAccount{uid, "1", ckEnable});
  c->sdwan = std::make_unique<TLKSdwan>(runtime_, c->transport, TLKSdwan::Config{.appID = "tlkit-sim"});
  clients_.push_back(std::move(c));
  return *clients_.back();
}

SimScenario::Client& SimScenario::client(int64_t uid) {
  for (auto& c : clients_) {
    if (c->uid() == uid) return *c;
  }
  // An unknown uid gets a new client, so setLink also creates clients.
  return addClient(uid);
}

void SimScenario::setLink(int64_t uid, const LinkConditions& conditions) {
  setLink(uid, conditions, conditions);
}

void SimScenario::setLink(int64_t uid, const LinkConditions& up, const LinkConditions& down) {
  network_.setConditions(client(uid).host(), up, down);
}

}  // namespace tlk::sim
