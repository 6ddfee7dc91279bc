#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Call/TLKCallInfo.h"
#include "Call/TLKCallSignal.h"
#include "Call/TLKCheckCustomSignalLost.h"
#include "Runtime/Dict.h"
#include "Transport/TLKLog.h"

// The call signals TLKit sends that carry a payload, built from the current call (`me`, `peer`,
// `session_id`). Signals without one ("sid_request", "accept", "reject", "cancel", "busy") are plain
// TLKCallSignal(type, from, to, session_id).
namespace tlk {

// An invite's option: {"net": network class, "media": media type, "subType": call preset}.
Dict inviteOption(int32_t net, int64_t media, int64_t subType);

// The invite that follows "sid_created": info "relays", "pubkeys" (each only when there are any),
// "fn" and, in a multiparty call, the callees as an "invite" operation of `me`.
TLKCallSignal inviteSignal(const TLKCallInfo& call, const std::string& displayName, Dict option,
                           TLKLogger& logger);
// The invite that joins the existing session `call.session_id`; its `peer` should be the server.
TLKCallSignal joinInviteSignal(const TLKCallInfo& call, Dict option, TLKLogger& logger);
// "ring" with the own network class.
TLKCallSignal ringSignal(const TLKCallInfo& call, int32_t net);
// "end", or "reject" for a decline, with the end request ({"reason": {"code", "uid"}, ...}) as info;
// in a one-to-one call the reason's code becomes 1101.
TLKCallSignal endSignal(const TLKCallInfo& call, uint16_t type, const std::optional<Dict>& endRequest);
// "member_operation" ("invite" or "kick") to the server; info only with a member list.
TLKCallSignal memberOperationSignal(const TLKCallInfo& call, std::string_view op,
                                    const std::optional<std::vector<int64_t>>& members);

enum class TLKCallRecordType { Audio = 0, VideoSeparate = 1, VideoScreen = 2 };
// "extension_op" asking the server to record the call.
TLKCallSignal extensionOpSignal(const TLKCallInfo& call, TLKCallRecordType type);

// "state_sync" to the server, or none while the transport session has no relay priority. Asks for the
// custom signals `lost` finds missing.
std::optional<TLKCallSignal> stateSyncSignal(const TLKCallInfo& call, std::optional<int64_t> relayPriority,
                                             int32_t priorLevel, TLKCheckCustomSignalLost& lost);

}  // namespace tlk
