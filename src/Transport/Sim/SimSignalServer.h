#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>

#include "Runtime/DictFwd.h"
#include "Server/TLKSignalRules.h"
#include "Transport/Sim/SimDirectory.h"
#include "Transport/Sim/SimNetwork.h"
#include "Transport/Sim/SimSessionTable.h"
#include "Transport/Sim/SimSignalChannel.h"

namespace tlk {
class TLKLogger;
}

namespace tlk::sim {

// The reference signalling server on the simulated network: the signalling rules over the session
// table, with signals carried by acknowledged channels to each host. Senders are identified by the
// host they log in from, never by what a packet claims.
class SimSignalServer {
 public:
  SimSignalServer(SimNetwork& network, SimDirectory& directory, std::map<int64_t, SimCallSession>& sessions,
                  TLKLogger& logger);

  // A signal packet from a host: acknowledged, and handled unless it is a repeat.
  void receive(HostId from, const SimPacket& packet);
  void acknowledged(HostId from, uint64_t channelSeq);
  void onSignal(HostId from, const TLKSignalPacket& packet);
  // The relay turned away media of `uid` for session `sid`: the member learns where it stands (at most
  // every two seconds), so that no client keeps believing it is in a call it is not in.
  void nonMemberMedia(int64_t uid, int64_t sid);
  // The channel to a host, made on first use.
  SimSignalChannel& channelTo(HostId host);
  // Tells every member of the session about a relay change.
  void sendNewRelays(int64_t sid, const Dict& newRelay);

 private:
  // The session table as the rules see it; ids are handed out in order.
  class Store final : public TLKSignalSessionStore {
   public:
    explicit Store(std::map<int64_t, SimCallSession>& sessions) : sessions_(sessions) {}
    TLKCallSessionRecord* find(int64_t sid) override {
      auto it = sessions_.find(sid);
      return it == sessions_.end() ? nullptr : &it->second;
    }
    TLKCallSessionRecord& create() override {
      SimCallSession& s = sessions_[nextSid_];
      s.sid = nextSid_++;
      return s;
    }

   private:
    std::map<int64_t, SimCallSession>& sessions_;
    int64_t nextSid_ = 880001;
  };

  void deliver(TLKSignalDelivery delivery);

  SimNetwork& network_;
  SimDirectory& directory_;
  std::map<int64_t, SimCallSession>& sessions_;
  TLKLogger& logger_;
  TLKSignalRules rules_;
  Store store_;
  std::shared_ptr<Queue> queue_;
  std::map<HostId, std::unique_ptr<SimSignalChannel>> channels_;
  struct NonMemberWatch {
    int64_t firstMs = 0, lastMs = 0, toldMs = 0;
  };
  std::map<std::pair<int64_t, int64_t>, NonMemberWatch> nonMembers_;  // (uid, sid)
};

}  // namespace tlk::sim
