#include "Transport/Sim/SimSignalServer.h"

#include <algorithm>

#include "Runtime/Dict.h"
#include "Runtime/Uuid.h"
#include "Transport/TLKLog.h"
#include "Transport/TLKRecordingMember.h"

namespace tlk::sim {

namespace {
constexpr int32_t kInvite = 1, kSidRequest = 2, kSidCreated = 3, kRing = 4, kAccept = 6, kReject = 7,
                  kCancel = 8, kEnd = 9, kBusy = 10, kMemberOperation = 20, kMemberState = 21,
                  kExtensionOp = 24, kStateSync = 30, kStateInfo = 31, kNewRelays = 32;
constexpr int64_t kServerUid = -1;
constexpr size_t kCustomLogPerMember = 200;
constexpr int64_t kRecorderUidBase = 8040000000;
}  // namespace

SimSignalServer::SimSignalServer(SimNetwork& network, SimDirectory& directory,
                                 std::map<int64_t, SimCallSession>& sessions, TLKLogger& logger)
    : network_(network),
      directory_(directory),
      sessions_(sessions),
      logger_(logger),
      queue_(network.runtime().makeSerialQueue("com.tlkit.sim.server.signal")) {}

SimSignalChannel& SimSignalServer::channelTo(HostId host) {
  auto& channel = channels_[host];
  if (!channel) {
    channel = std::make_unique<SimSignalChannel>(
        *queue_, network_.runtime().clock(),
        [this, host](SimPacket p) { network_.sendToHost(host, std::move(p)); },
        [this, host](const TLKSignalPacket& lost) {
          TLK_LOG(logger_, TLKLogLevelWarning, "server: signal to host %d could not be delivered: %@", host,
                  lost.signalDict);
        });
  }
  return *channel;
}

void SimSignalServer::receive(HostId from, const SimPacket& packet) {
  for (const auto& inOrder : channelTo(from).receive(packet)) {
    if (inOrder.signal) onSignal(from, *inOrder.signal);
  }
}

void SimSignalServer::acknowledged(HostId from, uint64_t channelSeq) {
  channelTo(from).acknowledged(channelSeq);
}

void SimSignalServer::nonMemberMedia(int64_t uid, int64_t sid) {
  // A member that left or was removed learns it at once; one that never joined may only be waiting
  // for its accept to get through, so it is told only when that has plainly not happened.
  constexpr int64_t kTellEveryMs = 2000, kNewcomerGraceMs = 20'000, kQuietResetMs = 5000;
  auto it = sessions_.find(sid);
  if (it == sessions_.end()) return;
  const int64_t now = network_.runtime().clock().monotonicMs();
  NonMemberWatch& watch = nonMembers_[{uid, sid}];
  if (watch.lastMs == 0 || now - watch.lastMs > kQuietResetMs) watch.firstMs = now;
  watch.lastMs = now;
  const bool wasMember = it->second.states.count(uid) != 0;
  if (!wasMember && now - watch.firstMs < kNewcomerGraceMs) return;
  if (watch.toldMs != 0 && now - watch.toldMs < kTellEveryMs) return;
  watch.toldMs = now;
  TLK_LOG(logger_, TLKLogLevelInfo, "server: %lld sends media into session %lld without being in it", uid,
          sid);
  Dict d = serverSignal(kMemberState, uid, sid);
  d["i"] = Dict{{"lastChangeTime", it->second.lastChangeTime}, {"states", statesDict(it->second)}};
  deliver(uid, std::move(d));
}

void SimSignalServer::onSignal(HostId host, const TLKSignalPacket& packet) {
  const auto from = directory_.uidOf(host);
  if (!from) {
    TLK_LOG(logger_, TLKLogLevelWarning, "server: signal from unknown host %d dropped", host);
    return;
  }
  Dict d = packet.signalDict;
  if (!d.is_object()) {
    TLK_LOG(logger_, TLKLogLevelWarning, "server: signal that is not a dictionary from %lld dropped", *from);
    return;
  }
  d["f"] = *from;  // the authenticated sender
  const auto category = dict::getInt64(d, "c");
  if (category == 1) {
    handleCall(*from, std::move(d));
  } else if (category == 100) {
    handleCustom(*from, std::move(d));
  } else {
    TLK_LOG(logger_, TLKLogLevelWarning, "server: signal of unknown category from %lld dropped: %@", *from,
            d);
  }
}

Dict SimSignalServer::serverSignal(int32_t type, int64_t to, int64_t sid) const {
  return Dict{{"c", 1}, {"g", type}, {"f", kServerUid}, {"t", to}, {"s", sid}, {"l", 40}};
}

void SimSignalServer::deliver(int64_t to, Dict d) {
  const auto client = directory_.find(to);
  if (!client) return;  // recording members and unknown uids have no connection
  d["t"] = to;
  if (!d.contains("id")) d["id"] = uuidString(network_.random());
  d["ts"] = network_.runtime().clock().wallMs();
  SimPacket p;
  p.signal = std::make_shared<TLKSignalPacket>(std::move(d));
  p.signalSource = client->background ? TLKSignalSourceVoipPush : TLKSignalSourceChannel;
  channelTo(client->host).send(std::move(p));
}

void SimSignalServer::handleCall(int64_t from, Dict d) {
  const auto type = dict::getInt<int32_t>(d, "g");
  const auto sid = dict::getInt64(d, "s");
  if (!type || !sid) {
    TLK_LOG(logger_, TLKLogLevelWarning, "server: call signal without type or session from %lld dropped: %@",
            from, d);
    return;
  }
  if (*type == kSidRequest) return sidRequest(from);
  auto it = sessions_.find(*sid);
  if (it == sessions_.end()) {
    TLK_LOG(logger_, TLKLogLevelWarning, "server: call signal %d for unknown session %lld from %lld dropped",
            *type, *sid, from);
    return;
  }
  SimCallSession& s = it->second;
  switch (*type) {
    case kInvite:
      return invite(from, s, std::move(d));
    case kAccept:
      return accept(from, s, std::move(d));
    case kReject:
      return reject(from, s, std::move(d));
    case kCancel:
      return cancel(from, s, std::move(d));
    case kEnd:
      return end(from, s, std::move(d));
    case kMemberOperation:
      return memberOperation(from, s, d);
    case kExtensionOp:
      return extensionOp(from, s, d);
    case kStateSync:
      return stateSync(from, s, d);
    case kRing:
    case kBusy: {
      const auto to = dict::getInt64(d, "t").value_or(kServerUid);
      if (to != kServerUid) return deliver(to, std::move(d));
      // Addressed to the session: a ring goes to whoever invited; a busy member declines.
      if (*type == kBusy) return reject(from, s, std::move(d));
      d["f"] = kServerUid;
      return deliver(s.creator, std::move(d));
    }
    default:
      TLK_LOG(logger_, TLKLogLevelWarning, "server: call signal %d from %lld not handled", *type, from);
  }
}

void SimSignalServer::sidRequest(int64_t from) {
  SimCallSession s;
  s.sid = nextSid_++;
  s.creator = from;
  const int64_t sid = s.sid;
  sessions_.emplace(sid, std::move(s));
  deliver(from, serverSignal(kSidCreated, from, sid));
}

void SimSignalServer::invite(int64_t from, SimCallSession& s, Dict d) {
  const Dict* info = dict::getObject(d, "i");
  if (info) {
    if (const Dict* relays = dict::getArray(*info, "relays")) s.relays = *relays;
  }
  const auto to = dict::getInt64(d, "t").value_or(kServerUid);
  if (to != kServerUid) {
    if (s.multiparty || s.creator != from) {
      TLK_LOG(logger_, TLKLogLevelWarning, "server: one-to-one invite from %lld in session %lld refused",
              from, s.sid);
      return;
    }
    s.invited.insert(to);
    return deliver(to, std::move(d));
  }
  s.multiparty = true;
  const Dict* members = info ? dict::getArray(*info, "members") : nullptr;
  if (members && from == s.creator && !s.isIn(from)) {
    join(s, from);
    const Dict* option = dict::getObject(d, "o");
    inviteMembers(s, from, *members, option ? *option : Dict::object());
    broadcastMemberState(s, {});
    return;
  }
  // Joining a running session: the server answers for the members.
  join(s, from);
  Dict answer = serverSignal(kAccept, from, s.sid);
  answer["i"] = Dict{{"relays", s.relays}, {"lastRelayChangeTime", s.lastRelayChangeTime}};
  deliver(from, std::move(answer));
  broadcastMemberState(s, {});
}

void SimSignalServer::inviteMembers(SimCallSession& s, int64_t opsrc, const Dict& members,
                                    const Dict& option) {
  for (const auto& m : members) {
    if (!m.is_number_integer()) continue;
    const int64_t uid = m.get<int64_t>();
    if (uid == opsrc || s.isIn(uid)) continue;
    s.invited.insert(uid);
    Dict fwd = serverSignal(kInvite, uid, s.sid);
    fwd["o"] = option;
    fwd["i"] = Dict{{"relays", s.relays},
                    {"opsrc", opsrc},
                    {"members", members},
                    {"lastRelayChangeTime", s.lastRelayChangeTime}};
    deliver(uid, std::move(fwd));
  }
}

void SimSignalServer::accept(int64_t from, SimCallSession& s, Dict d) {
  s.invited.erase(from);
  if (!s.multiparty) {
    const auto to = dict::getInt64(d, "t").value_or(0);
    if (to != s.creator) return;
    join(s, s.creator);
    join(s, from);
    return deliver(to, std::move(d));
  }
  const bool creatorWaiting = !s.isIn(s.creator) || s.membersIn().size() == 1;
  join(s, from);
  if (creatorWaiting && s.creator != from) {
    Dict answer = serverSignal(kAccept, s.creator, s.sid);
    answer["i"] = Dict{{"relays", s.relays}};
    deliver(s.creator, std::move(answer));
  }
  broadcastMemberState(s, {});
}

void SimSignalServer::reject(int64_t from, SimCallSession& s, Dict d) {
  s.invited.erase(from);
  if (!s.multiparty) {
    const int64_t to = dict::getInt64(d, "t").value_or(0);
    return deliver(to, std::move(d));
  }
  // The inviter hears of it only when nobody is left to answer.
  if (s.invited.empty() && s.membersIn().size() <= 1) {
    d["f"] = kServerUid;
    d["g"] = kReject;
    deliver(s.creator, std::move(d));
  }
}

void SimSignalServer::cancel(int64_t from, SimCallSession& s, Dict d) {
  if (!s.multiparty) {
    s.invited.clear();
    const int64_t to = dict::getInt64(d, "t").value_or(0);
    return deliver(to, std::move(d));
  }
  const auto pending = s.invited;
  s.invited.clear();
  for (int64_t uid : pending) {
    Dict fwd = serverSignal(kCancel, uid, s.sid);
    deliver(uid, std::move(fwd));
  }
  leave(s, from);
  broadcastMemberState(s, {from});
}

void SimSignalServer::end(int64_t from, SimCallSession& s, Dict d) {
  if (!s.multiparty) {
    for (auto& [uid, member] : s.states) member.state = 0;
    s.lastChangeTime = network_.runtime().clock().wallMs();
    const int64_t to = dict::getInt64(d, "t").value_or(0);
    return deliver(to, std::move(d));
  }
  leave(s, from);
  broadcastMemberState(s, {from});
}

void SimSignalServer::memberOperation(int64_t from, SimCallSession& s, const Dict& d) {
  const Dict* info = dict::getObject(d, "i");
  const Dict* members = info ? dict::getArray(*info, "members") : nullptr;
  const auto op = info ? dict::getString(*info, "op") : std::nullopt;
  if (!members || !op || !s.isIn(from)) {
    TLK_LOG(logger_, TLKLogLevelWarning, "server: member operation from %lld refused: %@", from, d);
    return;
  }
  s.multiparty = true;
  if (*op == "invite") return inviteMembers(s, from, *members, Dict::object());
  if (*op != "kick") return;
  std::vector<int64_t> kicked;
  for (const auto& m : *members) {
    if (m.is_number_integer() && s.isIn(m.get<int64_t>())) {
      leave(s, m.get<int64_t>());
      kicked.push_back(m.get<int64_t>());
    }
  }
  if (!kicked.empty()) broadcastMemberState(s, kicked);
}

void SimSignalServer::extensionOp(int64_t from, SimCallSession& s, const Dict& d) {
  const Dict* info = dict::getObject(d, "i");
  if (!info || dict::getString(*info, "extname") != "callrecorder" || !s.isIn(from)) return;
  const int64_t recorder = kRecorderUidBase + s.sid % 1000000;
  if (s.isIn(recorder)) return;
  join(s, recorder);
  broadcastMemberState(s, {});
}

void SimSignalServer::stateSync(int64_t from, SimCallSession& s, const Dict& d) {
  const Dict* info = dict::getObject(d, "i");
  Dict missed = Dict::array();
  std::vector<Dict> resend;
  if (const Dict* asked = info ? dict::getArray(*info, "cseqIds") : nullptr) {
    const auto& log = s.customLog[from];
    // A client asks for at most a window of numbers; anything beyond is not looked up.
    size_t looked = 0;
    for (const auto& n : *asked) {
      if (!n.is_number_integer() || ++looked > kCustomLogPerMember) break;
      const int64_t wanted = n.get<int64_t>();
      for (const auto& rec : log) {
        if (rec.cseqId == wanted) {
          missed.push_back(rec.uuid);
          resend.push_back(rec.packet);
        }
      }
    }
  }
  Dict answer = serverSignal(kStateInfo, from, s.sid);
  answer["i"] = Dict{{"lastChangeTime", s.lastChangeTime},
                     {"states", statesDict(s)},
                     {"lastCustomTs", s.lastCustomTs[from]},
                     {"missed_uuid", missed}};
  deliver(from, std::move(answer));
  for (auto& p : resend) deliver(from, std::move(p));
}

void SimSignalServer::handleCustom(int64_t from, Dict d) {
  const auto sid = dict::getInt64(d, "s");
  const auto to = dict::getInt64(d, "t");
  auto it = sid ? sessions_.find(*sid) : sessions_.end();
  if (!to || it == sessions_.end() || !it->second.isIn(from)) {
    TLK_LOG(logger_, TLKLogLevelWarning, "server: custom signal from %lld outside its session dropped", from);
    return;
  }
  SimCallSession& s = it->second;
  const int64_t cseqId = ++s.nextCseqId[*to];
  if (!d["i"].is_object()) d["i"] = Dict::object();
  d["i"]["cseqId"] = cseqId;
  const int64_t now = network_.runtime().clock().wallMs();
  d["ts"] = now;
  s.lastCustomTs[*to] = now;
  auto& log = s.customLog[*to];
  log.push_back({cseqId, dict::getString(d, "id").value_or(""), d});
  if (log.size() > kCustomLogPerMember) log.pop_front();
  deliver(*to, std::move(d));
}

void SimSignalServer::join(SimCallSession& s, int64_t uid) {
  if (s.isIn(uid)) return;
  s.states[uid] = {4, s.nextIndex++};
  s.lastChangeTime = network_.runtime().clock().wallMs();
}

void SimSignalServer::leave(SimCallSession& s, int64_t uid) {
  auto it = s.states.find(uid);
  if (it == s.states.end() || it->second.state == 0) return;
  it->second.state = 0;
  s.lastChangeTime = network_.runtime().clock().wallMs();
  // Once only recorders are left, they leave too.
  const auto in = s.membersIn();
  if (std::all_of(in.begin(), in.end(), TLKIsRecordingMember)) {
    for (int64_t r : in) s.states[r].state = 0;
  }
}

Dict SimSignalServer::statesDict(const SimCallSession& s) const {
  Dict states = Dict::object();
  for (const auto& [uid, m] : s.states)
    states[std::to_string(uid)] = Dict{{"state", m.state}, {"i", m.index}};
  return states;
}

void SimSignalServer::broadcastMemberState(SimCallSession& s, const std::vector<int64_t>& alsoTell) {
  auto targets = s.membersIn();
  targets.insert(targets.end(), alsoTell.begin(), alsoTell.end());
  const Dict info{{"lastChangeTime", s.lastChangeTime}, {"states", statesDict(s)}};
  for (int64_t uid : targets) {
    Dict d = serverSignal(kMemberState, uid, s.sid);
    d["i"] = info;
    deliver(uid, std::move(d));
  }
}

void SimSignalServer::sendNewRelays(int64_t sid, const Dict& newRelay) {
  auto it = sessions_.find(sid);
  if (it == sessions_.end()) return;
  SimCallSession& s = it->second;
  s.lastRelayChangeTime = network_.runtime().clock().wallMs();
  for (int64_t uid : s.membersIn()) {
    Dict d = serverSignal(kNewRelays, uid, sid);
    d["i"] = Dict{{"lastRelayChangeTime", s.lastRelayChangeTime}, {"newRelay", newRelay}};
    deliver(uid, std::move(d));
  }
}

}  // namespace tlk::sim
