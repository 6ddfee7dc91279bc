#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "Runtime/Dict.h"
#include "Transport/Sim/SimScenario.h"

namespace tlk::sim::test {

// Keeps every signal a client receives.
class SignalInbox : public TLKSignalHandlerProtocol {
 public:
  void onReceivedSignalPacket(std::shared_ptr<TLKSignalPacket> packet) override {
    packets.push_back(*packet);
  }
  // Received signals of one call-signal type, in order.
  std::vector<Dict> ofType(int type) const {
    std::vector<Dict> out;
    for (const auto& p : packets) {
      if (dict::getInt64(p.signalDict, "g") == type) out.push_back(p.signalDict);
    }
    return out;
  }
  std::vector<TLKSignalPacket> packets;
};

// A scenario whose clients record what they receive; links are clean unless a test changes them.
class SimFixture : public ::testing::Test {
 protected:
  SimScenario world{3};

  SignalInbox& add(int64_t uid) {
    auto& c = world.addClient(uid);
    auto inbox = std::make_shared<SignalInbox>();
    c.sdwan->signalManager().registerSignalHandler(inbox, TLKSignalCategoryCall);
    c.sdwan->signalManager().registerSignalHandler(inbox, TLKSignalCategoryCustom);
    inboxes_[uid] = inbox;
    world.setLink(uid, LinkConditions{.delayMs = 20});
    return *inbox;
  }
  SignalInbox& inbox(int64_t uid) { return *inboxes_.at(uid); }
  TLKSdwan& sdwan(int64_t uid) { return *world.client(uid).sdwan; }

  // A call signal from a client; `extra` adds keys.
  void signal(int64_t from, int type, int64_t to, int64_t sid, Dict extra = Dict::object()) {
    Dict d{{"c", 1}, {"g", type}, {"f", from}, {"t", to}, {"s", sid}, {"l", 40}};
    for (auto& [k, v] : extra.items()) d[k] = v;
    sdwan(from).signalManager().sendSignal(TLKSignalPacket(d));
    world.runFor(0.5);
  }
  // Asks the server for a session and returns its id.
  int64_t newSession(int64_t caller) {
    signal(caller, 2, -1, 0);
    auto created = inbox(caller).ofType(3);
    EXPECT_FALSE(created.empty());
    return created.empty() ? 0 : *dict::getInt64(created.back(), "s");
  }

 private:
  std::map<int64_t, std::shared_ptr<SignalInbox>> inboxes_;
};

}  // namespace tlk::sim::test
