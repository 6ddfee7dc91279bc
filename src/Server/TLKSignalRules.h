#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "Runtime/DictFwd.h"
#include "Server/TLKCallSessionRecord.h"

namespace tlk {

class TLKLogger;

// Where the rules find and make sessions. A server that keeps them elsewhere (a key-value bucket)
// loads them here and stores what changed once the rules are done.
class TLKSignalSessionStore {
 public:
  virtual ~TLKSignalSessionStore() = default;
  virtual TLKCallSessionRecord* find(int64_t sid) = 0;
  // A new session with a fresh id.
  virtual TLKCallSessionRecord& create() = 0;
};

// A signal for one client; the carrier adds the packet id and its own time stamp.
struct TLKSignalDelivery {
  int64_t to;
  Dict signal;
};

// The signalling server's rules, apart from how packets travel and where sessions are kept: assigns
// session ids, forwards call signals, keeps member states and broadcasts them, relays custom signals
// with per-receiver sequence numbers and answers state syncs. The sender is the uid the carrier
// authenticated, never what a packet claims.
class TLKSignalRules {
 public:
  static constexpr int64_t kServerUid = -1;
  static constexpr int32_t kMemberState = 21;

  TLKSignalRules(TLKLogger& logger, std::function<int64_t()> wallMs);

  // The signals to send for one received from `from`; the sessions it touches change in `store`.
  std::vector<TLKSignalDelivery> handle(int64_t from, Dict d, TLKSignalSessionStore& store);
  // Tells every member of the session about a relay change.
  std::vector<TLKSignalDelivery> newRelays(TLKCallSessionRecord& s, const Dict& newRelay);
  // Where the call stands, for `to`.
  TLKSignalDelivery memberState(const TLKCallSessionRecord& s, int64_t to) const;

 private:
  using Out = std::vector<TLKSignalDelivery>;

  void handleCall(int64_t from, Dict d, TLKSignalSessionStore& store, Out& out);
  void handleCustom(int64_t from, Dict d, TLKSignalSessionStore& store, Out& out);
  void invite(int64_t from, TLKCallSessionRecord& s, Dict d, Out& out);
  void accept(int64_t from, TLKCallSessionRecord& s, Dict d, Out& out);
  void reject(int64_t from, TLKCallSessionRecord& s, Dict d, Out& out);
  void cancel(int64_t from, TLKCallSessionRecord& s, Dict d, Out& out);
  void end(int64_t from, TLKCallSessionRecord& s, Dict d, Out& out);
  void memberOperation(int64_t from, TLKCallSessionRecord& s, const Dict& d, Out& out);
  void extensionOp(int64_t from, TLKCallSessionRecord& s, const Dict& d, Out& out);
  void stateSync(int64_t from, TLKCallSessionRecord& s, const Dict& d, Out& out);

  void join(TLKCallSessionRecord& s, int64_t uid);
  void leave(TLKCallSessionRecord& s, int64_t uid);
  void broadcastMemberState(const TLKCallSessionRecord& s, const std::vector<int64_t>& alsoTell,
                            Out& out) const;
  void inviteMembers(TLKCallSessionRecord& s, int64_t opsrc, const Dict& members, const Dict& option,
                     Out& out);
  Dict statesDict(const TLKCallSessionRecord& s) const;
  Dict serverSignal(int32_t type, int64_t to, int64_t sid) const;

  TLKLogger& logger_;
  std::function<int64_t()> wallMs_;
};

}  // namespace tlk
