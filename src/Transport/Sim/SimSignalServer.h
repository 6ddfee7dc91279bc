#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "Runtime/DictFwd.h"
#include "Transport/Sim/SimDirectory.h"
#include "Transport/Sim/SimNetwork.h"
#include "Transport/Sim/SimSessionTable.h"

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

  void onSignal(HostId from, const TLKSignalPacket& packet);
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
};

}  // namespace tlk::sim
