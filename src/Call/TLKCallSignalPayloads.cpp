/*
 * Builds the outgoing call signals that carry info or option dictionaries from a TLKCallInfo. Two
 * helpers fix the addressing, from `me` to either the peer or the server, always inside
 * `session_id`. `addRelays` adds the relay lists, and each builder adds its own keys.
 * `stateSyncSignal` is the only builder that can return none, and it also consumes request counts
 * in TLKCheckCustomSignalLost.
 */
#include "Call/TLKCallSignalPayloads.h"

namespace tlk {
namespace {

constexpr int64_t kOneToOneEndCode = 1101;

// The signal goes from `me` to the call's peer.
TLKCallSignal toPeer(uint16_t type, const TLKCallInfo& call) {
  return TLKCallSignal(type, call.me, call.peer, call.session_id);
}

// The signal goes from `me` to the server.
TLKCallSignal toServer(uint16_t type, const TLKCallInfo& call) {
  return TLKCallSignal(type, call.me, TLKServerUid, call.session_id);
}

void addRelays(Dict& info, const TLKCallInfo& call) {
  // Empty lists are left out altogether rather than sent as empty arrays.
  if (!call.relays.empty()) info["relays"] = call.relays;
  if (!call.pubkeys.empty()) info["pubkeys"] = call.pubkeys;
}

}  // namespace

Dict inviteOption(int32_t net, int64_t media, int64_t subType) {
  return Dict{{"net", net}, {"media", media}, {"subType", subType}};
}

TLKCallSignal inviteSignal(const TLKCallInfo& call, const std::string& displayName, Dict option,
                           TLKLogger& logger) {
  // Missing relays are only logged. The invite is still built and simply carries no "relays" key.
  if (call.relays.empty()) TLK_LOG(logger, TLKLogLevelError, "relays == nil while call invite");
  TLKCallSignal s = toPeer(TLKCallSignalInvite, call);
  Dict info = Dict::object();
  addRelays(info, call);
  info["fn"] = displayName;
  // In the multiparty branch (mode 2), the invite also names `me` as the operation source and
  // lists the callees. In other modes it carries only relays and "fn".
  if (call.mode == 2) {
    info["opsrc"] = call.me;
    info["op"] = "invite";
    info["members"] = call.callees;
  }
  s.info = std::move(info);
  s.option = std::move(option);
  return s;
}

TLKCallSignal joinInviteSignal(const TLKCallInfo& call, Dict option, TLKLogger& logger) {
  // A peer that is not the server only produces a warning. The signal is still addressed to that
  // peer.
  if (call.peer != TLKServerUid) {
    TLK_LOG(logger, TLKLogLevelWarning, "cannot join multiparty call with error peer:%lld", call.peer);
  }
  TLKCallSignal s = toPeer(TLKCallSignalInvite, call);
  Dict info = Dict::object();
  addRelays(info, call);
  s.info = std::move(info);
  s.option = std::move(option);
  return s;
}

TLKCallSignal ringSignal(const TLKCallInfo& call, int32_t net) {
  TLKCallSignal s = toPeer(TLKCallSignalRing, call);
  s.option = Dict{{"net", net}};
  return s;
}

TLKCallSignal endSignal(const TLKCallInfo& call, uint16_t type, const std::optional<Dict>& endRequest) {
  TLKCallSignal s = toPeer(type, call);
  // The info is a copy of the end request, so the caller's dictionary keeps its own code.
  s.info = endRequest;
  // The rewrite applies only in mode 1 and only when "reason" is an object. For example,
  // {"reason":{"code":5,"uid":7}} becomes {"reason":{"code":1101,"uid":7}}.
  if (s.info && call.mode == 1) {
    if (auto reason = s.info->find("reason"); reason != s.info->end() && reason->is_object()) {
      (*reason)["code"] = kOneToOneEndCode;
    }
  }
  return s;
}

TLKCallSignal memberOperationSignal(const TLKCallInfo& call, std::string_view op,
                                    const std::optional<std::vector<int64_t>>& members) {
  TLKCallSignal s = toServer(TLKCallSignalMemberOperation, call);
  // Without a member list the signal carries no info at all, not even "op".
  if (members) s.info = Dict{{"opsrc", call.me}, {"op", op}, {"members", *members}};
  return s;
}

TLKCallSignal extensionOpSignal(const TLKCallInfo& call, TLKCallRecordType type) {
  // Any type other than Audio and VideoSeparate maps to "video_screen".
  const char* outputType = type == TLKCallRecordType::Audio           ? "audio"
                           : type == TLKCallRecordType::VideoSeparate ? "video_sep"
                                                                      : "video_screen";
  TLKCallSignal s = toServer(TLKCallSignalExtensionOp, call);
  s.info = Dict{{"extname", "callrecorder"}, {"extargs", {{"outputtype", outputType}}}};
  return s;
}

std::optional<TLKCallSignal> stateSyncSignal(const TLKCallInfo& call, std::optional<int64_t> relayPriority,
                                             int32_t priorLevel, TLKCheckCustomSignalLost& lost) {
  // This returns before touching `lost`, so no request counts are used up while there is no
  // priority.
  if (!relayPriority) return std::nullopt;
  TLKCallSignal s = toServer(TLKCallSignalStateSync, call);
  Dict info = Dict::object();
  info["lastChangeTime"] = call.lastChangeTime;
  info["lastRelayChangeTime"] = call.lastRelayChangeTime;
  info["relayPrior"] = *relayPriority;
  info["priorLevel"] = priorLevel;
  info["lastCustomTs"] = lost.lastTimeReceiveCustomSignal();
  // Each built sync signal uses up one of a lost number's two requests, because `lostedCSSeqIds`
  // counts every number it returns.
  info["cseqIds"] = lost.lostedCSSeqIds();
  s.info = std::move(info);
  return s;
}

}  // namespace tlk
