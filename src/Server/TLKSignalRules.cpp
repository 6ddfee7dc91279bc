/*
 * Server-side call signalling: handle stamps the authenticated sender into each dictionary, splits
 * by category, and either relays a custom signal or dispatches a call signal by its type. The
 * handlers change the session record through join and leave, which keep states, join indices and
 * lastChangeTime, and queue outgoing deliveries into one vector the caller sends in order.
 * Sessions live in the store passed with each call; the rules hold only a logger and a wall-clock
 * function that stamps every change.
 */
#include "Server/TLKSignalRules.h"

#include <algorithm>

#include "Runtime/Dict.h"
#include "Transport/TLKLog.h"
#include "Transport/TLKRecordingMember.h"

namespace tlk {

namespace {
// Call signal types carried under "g"; kMemberState is declared in the class.
constexpr int32_t kInvite = 1, kSidRequest = 2, kSidCreated = 3, kRing = 4, kAccept = 6, kReject = 7,
                  kCancel = 8, kEnd = 9, kBusy = 10, kMemberOperation = 20, kExtensionOp = 24,
                  kStateSync = 30, kStateInfo = 31, kNewRelays = 32;
// The most custom signals kept per receiver for resending, and the most numbers one state sync
// looks up.
constexpr size_t kCustomLogPerMember = 200;
constexpr int64_t kRecorderUidBase = 8040000000;
}  // namespace

TLKSignalRules::TLKSignalRules(TLKLogger& logger, std::function<int64_t()> wallMs)
    : logger_(logger), wallMs_(std::move(wallMs)) {}

std::vector<TLKSignalDelivery> TLKSignalRules::handle(int64_t from, Dict d, TLKSignalSessionStore& store) {
  Out out;
  if (!d.is_object()) {
    TLK_LOG(logger_, TLKLogLevelWarning, "server: signal that is not a dictionary from %lld dropped", from);
    return out;
  }
  // Overwriting "f" makes every forwarded signal name its real sender whatever the client wrote.
  d["f"] = from;  // the authenticated sender
  const auto category = dict::getInt64(d, "c");
  // category is optional; comparing it with a number is false when "c" is absent, so such a signal
  // reaches the warning.
  if (category == 1) {
    handleCall(from, std::move(d), store, out);
  } else if (category == 100) {
    handleCustom(from, std::move(d), store, out);
  } else {
    TLK_LOG(logger_, TLKLogLevelWarning, "server: signal of unknown category from %lld dropped: %@", from, d);
  }
  return out;
}

Dict TLKSignalRules::serverSignal(int32_t type, int64_t to, int64_t sid) const {
  return Dict{{"c", 1}, {"g", type}, {"f", kServerUid}, {"t", to}, {"s", sid}, {"l", 40}};
}

void TLKSignalRules::handleCall(int64_t from, Dict d, TLKSignalSessionStore& store, Out& out) {
  const auto type = dict::getInt<int32_t>(d, "g");
  const auto sid = dict::getInt64(d, "s");
  // Both "g" and "s" are required, even for a session request, which ignores the value of "s".
  if (!type || !sid) {
    TLK_LOG(logger_, TLKLogLevelWarning, "server: call signal without type or session from %lld dropped: %@",
            from, d);
    return;
  }
  if (*type == kSidRequest) {
    TLKCallSessionRecord& s = store.create();
    s.creator = from;
    out.push_back({from, serverSignal(kSidCreated, from, s.sid)});
    return;
  }
  TLKCallSessionRecord* found = store.find(*sid);
  if (!found) {
    TLK_LOG(logger_, TLKLogLevelWarning, "server: call signal %d for unknown session %lld from %lld dropped",
            *type, *sid, from);
    return;
  }
  TLKCallSessionRecord& s = *found;
  switch (*type) {
    case kInvite:
      return invite(from, s, std::move(d), out);
    case kAccept:
      return accept(from, s, std::move(d), out);
    case kReject:
      return reject(from, s, std::move(d), out);
    case kCancel:
      return cancel(from, s, std::move(d), out);
    case kEnd:
      return end(from, s, std::move(d), out);
    case kMemberOperation:
      return memberOperation(from, s, d, out);
    case kExtensionOp:
      return extensionOp(from, s, d, out);
    case kStateSync:
      return stateSync(from, s, d, out);
    case kRing:
    case kBusy: {
      const auto to = dict::getInt64(d, "t").value_or(kServerUid);
      // A ring or busy with a real receiver is passed on unchanged.
      if (to != kServerUid) return out.push_back({to, std::move(d)});
      // Addressed to the session: a ring goes to whoever invited; a busy member declines.
      if (*type == kBusy) return reject(from, s, std::move(d), out);
      // The creator sees the ring as coming from the server.
      d["f"] = kServerUid;
      return out.push_back({s.creator, std::move(d)});
    }
    default:
      TLK_LOG(logger_, TLKLogLevelWarning, "server: call signal %d from %lld not handled", *type, from);
  }
}

void TLKSignalRules::invite(int64_t from, TLKCallSessionRecord& s, Dict d, Out& out) {
  const Dict* info = dict::getObject(d, "i");
  if (info) {
    // Relays carried in the invite replace the session's, whichever branch follows.
    if (const Dict* relays = dict::getArray(*info, "relays")) s.relays = *relays;
  }
  const auto to = dict::getInt64(d, "t").value_or(kServerUid);
  if (to != kServerUid) {
    // Only the creator may send a one-to-one invite, and not once the session is multiparty.
    if (s.multiparty || s.creator != from) {
      TLK_LOG(logger_, TLKLogLevelWarning, "server: one-to-one invite from %lld in session %lld refused",
              from, s.sid);
      return;
    }
    s.invited.insert(to);
    return out.push_back({to, std::move(d)});
  }
  // An invite addressed to the server makes the session multiparty; nothing in these rules clears
  // the flag.
  s.multiparty = true;
  const Dict* members = info ? dict::getArray(*info, "members") : nullptr;
  // A creator not yet in the call starts it: joins, invites the listed members and broadcasts. Any
  // other sender, or a creator already in, is joining a running call and gets the server's accept
  // with the current relays.
  if (members && from == s.creator && !s.isIn(from)) {
    join(s, from);
    const Dict* option = dict::getObject(d, "o");
    inviteMembers(s, from, *members, option ? *option : Dict::object(), out);
    broadcastMemberState(s, {}, out);
    return;
  }
  // Joining a running session: the server answers for the members.
  join(s, from);
  Dict answer = serverSignal(kAccept, from, s.sid);
  answer["i"] = Dict{{"relays", s.relays}, {"lastRelayChangeTime", s.lastRelayChangeTime}};
  out.push_back({from, std::move(answer)});
  broadcastMemberState(s, {}, out);
}

void TLKSignalRules::inviteMembers(TLKCallSessionRecord& s, int64_t opsrc, const Dict& members,
                                   const Dict& option, Out& out) {
  for (const auto& m : members) {
    if (!m.is_number_integer()) continue;
    const int64_t uid = m.get<int64_t>();
    // The inviter and members already in are skipped and non-integers ignored; every invitee gets
    // the full member list and the same option.
    if (uid == opsrc || s.isIn(uid)) continue;
    s.invited.insert(uid);
    Dict fwd = serverSignal(kInvite, uid, s.sid);
    fwd["o"] = option;
    fwd["i"] = Dict{{"relays", s.relays},
                    {"opsrc", opsrc},
                    {"members", members},
                    {"lastRelayChangeTime", s.lastRelayChangeTime}};
    out.push_back({uid, std::move(fwd)});
  }
}

void TLKSignalRules::accept(int64_t from, TLKCallSessionRecord& s, Dict d, Out& out) {
  s.invited.erase(from);
  // One-to-one: only an accept addressed to the creator counts; creator joins before acceptor, so
  // on a fresh session they get indices 0 and 1.
  if (!s.multiparty) {
    const auto to = dict::getInt64(d, "t").value_or(0);
    if (to != s.creator) return;
    join(s, s.creator);
    join(s, from);
    return out.push_back({to, std::move(d)});
  }
  // Checked before joining: the creator is waiting when out of the call or alone in it. Only then,
  // and not when the creator itself accepts, does the creator get the server's accept.
  const bool creatorWaiting = !s.isIn(s.creator) || s.membersIn().size() == 1;
  join(s, from);
  if (creatorWaiting && s.creator != from) {
    Dict answer = serverSignal(kAccept, s.creator, s.sid);
    answer["i"] = Dict{{"relays", s.relays}};
    out.push_back({s.creator, std::move(answer)});
  }
  broadcastMemberState(s, {}, out);
}

void TLKSignalRules::reject(int64_t from, TLKCallSessionRecord& s, Dict d, Out& out) {
  s.invited.erase(from);
  if (!s.multiparty) {
    const int64_t to = dict::getInt64(d, "t").value_or(0);
    return out.push_back({to, std::move(d)});
  }
  // The inviter hears of it only when nobody is left to answer.
  if (s.invited.empty() && s.membersIn().size() <= 1) {
    d["f"] = kServerUid;
    d["g"] = kReject;
    out.push_back({s.creator, std::move(d)});
  }
}

void TLKSignalRules::cancel(int64_t from, TLKCallSessionRecord& s, Dict d, Out& out) {
  if (!s.multiparty) {
    s.invited.clear();
    const int64_t to = dict::getInt64(d, "t").value_or(0);
    return out.push_back({to, std::move(d)});
  }
  // Every pending invitee gets a server cancel; the canceller then leaves and is told the new
  // states along with those still in.
  const auto pending = s.invited;
  s.invited.clear();
  for (int64_t uid : pending) {
    out.push_back({uid, serverSignal(kCancel, uid, s.sid)});
  }
  leave(s, from);
  broadcastMemberState(s, {from}, out);
}

void TLKSignalRules::end(int64_t from, TLKCallSessionRecord& s, Dict d, Out& out) {
  if (!s.multiparty) {
    // Ending one-to-one sets every member out without a broadcast; only the other party hears,
    // through the forwarded end.
    for (auto& [uid, member] : s.states) member.state = 0;
    s.lastChangeTime = wallMs_();
    const int64_t to = dict::getInt64(d, "t").value_or(0);
    return out.push_back({to, std::move(d)});
  }
  leave(s, from);
  broadcastMemberState(s, {from}, out);
}

void TLKSignalRules::memberOperation(int64_t from, TLKCallSessionRecord& s, const Dict& d, Out& out) {
  const Dict* info = dict::getObject(d, "i");
  const Dict* members = info ? dict::getArray(*info, "members") : nullptr;
  const auto op = info ? dict::getString(*info, "op") : std::nullopt;
  if (!members || !op || !s.isIn(from)) {
    TLK_LOG(logger_, TLKLogLevelWarning, "server: member operation from %lld refused: %@", from, d);
    return;
  }
  s.multiparty = true;
  // Any op other than invite or kick changes nothing but the multiparty flag.
  if (*op == "invite") return inviteMembers(s, from, *members, Dict::object(), out);
  if (*op != "kick") return;
  std::vector<int64_t> kicked;
  for (const auto& m : *members) {
    if (m.is_number_integer() && s.isIn(m.get<int64_t>())) {
      leave(s, m.get<int64_t>());
      kicked.push_back(m.get<int64_t>());
    }
  }
  // Kicked members are added to the targets because they are no longer in membersIn.
  if (!kicked.empty()) broadcastMemberState(s, kicked, out);
}

void TLKSignalRules::extensionOp(int64_t from, TLKCallSessionRecord& s, const Dict& d, Out& out) {
  const Dict* info = dict::getObject(d, "i");
  if (!info || dict::getString(*info, "extname") != "callrecorder" || !s.isIn(from)) return;
  // The recorder's uid comes from the session id: sid 1234567 gives 8040000000 + 234567 =
  // 8040234567. Only a member in the call can add it, and only once.
  const int64_t recorder = kRecorderUidBase + s.sid % 1000000;
  if (s.isIn(recorder)) return;
  join(s, recorder);
  broadcastMemberState(s, {}, out);
}

void TLKSignalRules::stateSync(int64_t from, TLKCallSessionRecord& s, const Dict& d, Out& out) {
  const Dict* info = dict::getObject(d, "i");
  Dict missed = Dict::array();
  std::vector<Dict> resend;
  // Each asked number is matched against the whole log, so numbers already dropped from it yield
  // nothing; scanning stops at the first non-integer or past the window.
  if (const Dict* asked = info ? dict::getArray(*info, "cseqIds") : nullptr) {
    // operator[] adds an empty log for a member that has none.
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
  out.push_back({from, std::move(answer)});
  // The state info goes first, then each resent packet as stored, its cseqId and ts included.
  for (auto& p : resend) out.push_back({from, std::move(p)});
}

void TLKSignalRules::handleCustom(int64_t from, Dict d, TLKSignalSessionStore& store, Out& out) {
  const auto sid = dict::getInt64(d, "s");
  const auto to = dict::getInt64(d, "t");
  TLKCallSessionRecord* found = sid ? store.find(*sid) : nullptr;
  // The sender must be in the call and "s" and "t" present; the receiver need not be in the call.
  if (!to || !found || !found->isIn(from)) {
    TLK_LOG(logger_, TLKLogLevelWarning, "server: custom signal from %lld outside its session dropped", from);
    return;
  }
  TLKCallSessionRecord& s = *found;
  // Numbers count per receiver from 1: a receiver's first custom signal gets cseqId 1, the next 2,
  // whoever sent them.
  const int64_t cseqId = ++s.nextCseqId[*to];
  // A non-object "i" is replaced, losing its contents, so the number has somewhere to go.
  if (!d["i"].is_object()) d["i"] = Dict::object();
  d["i"]["cseqId"] = cseqId;
  const int64_t now = wallMs_();
  d["ts"] = now;
  s.lastCustomTs[*to] = now;
  auto& log = s.customLog[*to];
  // The stored copy already carries cseqId and ts, so a resend matches what was first delivered.
  log.push_back({cseqId, dict::getString(d, "id").value_or(""), d});
  // Keeps at most 200; the 201st pushes out the oldest, whose number can no longer be resent.
  if (log.size() > kCustomLogPerMember) log.pop_front();
  out.push_back({*to, std::move(d)});
}

void TLKSignalRules::join(TLKCallSessionRecord& s, int64_t uid) {
  if (s.isIn(uid)) return;
  // A member who left and comes back gets the next index, not the old one.
  s.states[uid] = {4, s.nextIndex++};
  s.lastChangeTime = wallMs_();
}

void TLKSignalRules::leave(TLKCallSessionRecord& s, int64_t uid) {
  auto it = s.states.find(uid);
  if (it == s.states.end() || it->second.state == 0) return;
  it->second.state = 0;
  s.lastChangeTime = wallMs_();
  // Once only recorders are left, they leave too.
  const auto in = s.membersIn();
  // all_of is true on an empty list, so the last member leaving runs an empty loop; when only
  // recording members remain they are set out too.
  if (std::all_of(in.begin(), in.end(), TLKIsRecordingMember)) {
    for (int64_t r : in) s.states[r].state = 0;
  }
}

Dict TLKSignalRules::statesDict(const TLKCallSessionRecord& s) const {
  Dict states = Dict::object();
  for (const auto& [uid, m] : s.states)
    states[std::to_string(uid)] = Dict{{"state", m.state}, {"i", m.index}};
  return states;
}

void TLKSignalRules::broadcastMemberState(const TLKCallSessionRecord& s, const std::vector<int64_t>& alsoTell,
                                          Out& out) const {
  // Targets are the members in the call after the change, plus the extra uids; each gets the same
  // states snapshot.
  auto targets = s.membersIn();
  targets.insert(targets.end(), alsoTell.begin(), alsoTell.end());
  const Dict info{{"lastChangeTime", s.lastChangeTime}, {"states", statesDict(s)}};
  for (int64_t uid : targets) {
    Dict d = serverSignal(kMemberState, uid, s.sid);
    d["i"] = info;
    out.push_back({uid, std::move(d)});
  }
}

TLKSignalDelivery TLKSignalRules::memberState(const TLKCallSessionRecord& s, int64_t to) const {
  Dict d = serverSignal(kMemberState, to, s.sid);
  d["i"] = Dict{{"lastChangeTime", s.lastChangeTime}, {"states", statesDict(s)}};
  return {to, std::move(d)};
}

std::vector<TLKSignalDelivery> TLKSignalRules::newRelays(TLKCallSessionRecord& s, const Dict& newRelay) {
  // The change time is stamped even when nobody is in the call to be told.
  s.lastRelayChangeTime = wallMs_();
  Out out;
  for (int64_t uid : s.membersIn()) {
    Dict d = serverSignal(kNewRelays, uid, s.sid);
    d["i"] = Dict{{"lastRelayChangeTime", s.lastRelayChangeTime}, {"newRelay", newRelay}};
    out.push_back({uid, std::move(d)});
  }
  return out;
}

}  // namespace tlk
