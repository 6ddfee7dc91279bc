#pragma once

#include <cstdint>

namespace tlk {

// Posted on every call-state change; user info keys below.
inline constexpr char TLKCallStateChangeNotification[] = "callStateChangeNotification";
inline constexpr char TLKCallStateChangeOldStateKey[] = "oldState";
inline constexpr char TLKCallStateChangeNewStateKey[] = "newState";
inline constexpr char TLKCallStateChangeEventKey[] = "event";

// States of the call state machine.
inline constexpr char TLKCallStateIdle[] = "Idle";
inline constexpr char TLKCallStateCalling[] = "Calling";
inline constexpr char TLKCallStateCalled[] = "Called";
inline constexpr char TLKCallStateIncall[] = "InCall";

// Events of the call state machine.
inline constexpr char TLKCallEventInvite[] = "invite";
inline constexpr char TLKCallEventAccept[] = "accept";
inline constexpr char TLKCallEventReject[] = "reject";
inline constexpr char TLKCallEventCancel[] = "cancel";
inline constexpr char TLKCallEventEnd[] = "end";
inline constexpr char TLKCallEventInviteMember[] = "invite_member";
inline constexpr char TLKCallEventKickMember[] = "kick_member";
inline constexpr char TLKCallEventRecvInvite[] = "recv_invite";
inline constexpr char TLKCallEventRecvSidCreated[] = "recv_sid_created";
inline constexpr char TLKCallEventRecvRing[] = "recv_ring";
inline constexpr char TLKCallEventRecvServerRing[] = "recv_server_ring";
inline constexpr char TLKCallEventRecvAccept[] = "recv_accept";
inline constexpr char TLKCallEventRecvReject[] = "recv_reject";
inline constexpr char TLKCallEventRecvCancel[] = "recv_cancel";
inline constexpr char TLKCallEventRecvBusy[] = "recv_busy";
inline constexpr char TLKCallEventRecvEnd[] = "recv_end";
inline constexpr char TLKCallEventRecvMemberState[] = "recv_member_state";
inline constexpr char TLKCallEventTimeoutCalling[] = "timeout_calling";
inline constexpr char TLKCallEventTimeoutCalled[] = "timeout_called";
inline constexpr char TLKCallEventCallkitActiveAudio[] = "callkit_active_audio";
inline constexpr char TLKCallEventCallkitDeactiveAudio[] = "callkit_deactive_audio";

// Codes of `onCallEvent` besides the transport's media events.
enum : int32_t {
  TLKCallEventStopAcceptVideo = 10,  // the transport stopped accepting video for low bandwidth
  TLKCallEventDeviceInCall = 90,     // the device reported an in-call event
};

// Code of the error the call manager's message sends report in TLKErrorDomain.
enum : int64_t {
  TLKCallDataNotSentError = 1200,  // no data channel, or the message is larger than it carries
};

// Custom-signal notifications. Our notification objects are sender identities, so the signal's uuid
// travels in the user info under TLKCustomSignalUUIDKey.
inline constexpr char TLKCustomSignalLostNotification[] = "customSignalLost";
inline constexpr char TLKCustomSignalTTLTimeOutNotification[] = "customSignalTTLTimeOut";
inline constexpr char TLKCustomSignalUUIDKey[] = "uuid";

}  // namespace tlk
