#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "Transport/LinkMeasurements.h"
#include "Transport/Sim/SimDirectory.h"
#include "Transport/Sim/SimNetwork.h"
#include "Transport/Sim/SimRelayData.h"
#include "Transport/Sim/SimSessionTable.h"

namespace tlk::sim {

// The media relay: forwards media and data of a session member to the other members (or to one),
// answers round-trip probes, measures each client's uplink loss and reports back once a second. Of a
// sender's two video streams each receiver gets one: the thumbnail where it shows the sender small.
class SimRelay {
 public:
  SimRelay(SimNetwork& network, SimDirectory& directory, const std::map<int64_t, SimCallSession>& sessions);

  void onPacket(int64_t from, const SimPacket& packet);
  // Told when a client sends media into a session it is not a member of.
  void setNonMemberHandler(std::function<void(int64_t uid, int64_t sid)> handler) {
    nonMember_ = std::move(handler);
  }
  uint64_t relayedPackets() const { return relayed_; }
  // The reliable, call-wide ordered data channel.
  SimRelayData& dataChannel() { return *data_; }

 private:
  struct Client {
    int64_t sessionId = 0;
    LossCounter uplinkLoss;
    int32_t lossUp = 0;
    int32_t rttMs = 0;
    bool muted = false;
    bool cameraOn = false;
    std::map<int64_t, double> viewRatioOf;  // sender uid -> share of this client's screen
    int64_t lastThumbUs = -1;               // when this client last sent a thumbnail frame
    uint32_t downSeq = 0;
  };

  // Screen share below which a receiver gets a sender's thumbnail stream.
  static constexpr double kThumbViewRatio = 0.1;

  void forward(int64_t to, SimPacket packet);
  // Whether `receiver` is to get the thumbnail stream of `sender`.
  bool wantsThumb(int64_t receiver, int64_t sender);
  void control(int64_t from, Client& c, const SimPacket& packet);
  void tick();

  SimNetwork& network_;
  SimDirectory& directory_;
  const std::map<int64_t, SimCallSession>& sessions_;
  std::map<int64_t, Client> clients_;
  uint64_t relayed_ = 0;
  std::function<void(int64_t, int64_t)> nonMember_;
  std::shared_ptr<Queue> queue_;  // its timer dies with the relay
  TimerHandle ticker_;
  std::unique_ptr<SimRelayData> data_;  // goes before the queue its timer runs on
};

}  // namespace tlk::sim
