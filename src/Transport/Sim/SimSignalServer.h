#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>

#include "Runtime/DictFwd.h"
#include "Transport/Sim/SimDirectory.h"
#include "Transport/Sim/SimNetwork.h"
#include "Transport/Sim/SimSessionTable.h"
#include "Transport/Sim/SimSignalChannel.h"

namespace tlk {
class TLKLogger;
}

namespace tlk::sim {

// The reference signalling server: assigns session ids, forwards call signals, keeps member states
// and broadcasts them, relays custom signals with per-receiver sequence numbers and answers state
// syncs. Senders are identified by the host they log in from, never by what a packet claims.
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
  void handleCall(int64_t from, Dict d);
  void handleCustom(int64_t from, Dict d);
  void sidRequest(int64_t from);
  void invite(int64_t from, SimCallSession& s, Dict d);
  void accept(int64_t from, SimCallSession& s, Dict d);
  void reject(int64_t from, SimCallSession& s, Dict d);
  void cancel(int64_t from, SimCallSession& s, Dict d);
  void end(int64_t from, SimCallSession& s, Dict d);
  void memberOperation(int64_t from, SimCallSession& s, const Dict& d);
  void extensionOp(int64_t from, SimCallSession& s, const Dict& d);
  void stateSync(int64_t from, SimCallSession& s, const Dict& d);

  void join(SimCallSession& s, int64_t uid);
  void leave(SimCallSession& s, int64_t uid);
  void broadcastMemberState(SimCallSession& s, const std::vector<int64_t>& alsoTell);
  void inviteMembers(SimCallSession& s, int64_t opsrc, const Dict& members, const Dict& option);
  Dict statesDict(const SimCallSession& s) const;
  Dict serverSignal(int32_t type, int64_t to, int64_t sid) const;
  void deliver(int64_t to, Dict d);

  SimNetwork& network_;
  SimDirectory& directory_;
  std::map<int64_t, SimCallSession>& sessions_;
  TLKLogger& logger_;
  int64_t nextSid_ = 880001;
  std::shared_ptr<Queue> queue_;
  std::map<HostId, std::unique_ptr<SimSignalChannel>> channels_;
  struct NonMemberWatch {
    int64_t firstMs = 0, lastMs = 0, toldMs = 0;
  };
  std::map<std::pair<int64_t, int64_t>, NonMemberWatch> nonMembers_;  // (uid, sid)
};

}  // namespace tlk::sim
