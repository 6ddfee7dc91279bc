#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Runtime/Dict.h"
#include "Transport/TLKLog.h"
#include "Transport/TLKRecordingMember.h"

namespace tlk {

// Member-record state of a member in the call (0 means not in it).
inline constexpr int16_t TLKMemberStateInCall = 4;

// The current call's identity, parties, relays and member states. One per call manager, reused
// from call to call; not thread-safe (its owner serialises access).
class TLKCallInfo {
 public:
  explicit TLKCallInfo(TLKLogger& logger) : logger_(&logger) {}

  // Ends the call's bookkeeping but keeps its identity (session id, parties, net, media, preset), so
  // the finished call stays recognisable.
  void clear();

  // Drops the member states and their change time, leaving the call's identity alone.
  void forgetMemberStates();
  // The new member-state info ({"states": {uid text: {"state", "i"}}, ...}); the current one becomes
  // the previous.
  void setParticipantInfo(Dict info);
  const std::optional<Dict>& participantInfo() const { return participantInfo_; }
  const std::optional<Dict>& previousParticipantInfo() const { return previousParticipantInfo_; }

  // Uids in the call: {me, peer} one-to-one; otherwise the members in state 4 except recording
  // members, by join index. None (and a log line) without member states.
  std::optional<std::vector<int64_t>> activeParticipants() const;
  // Members that joined with the last member-state change, by join index; never recording members.
  std::vector<int64_t> newJoin() const;
  // Members that left with the last member-state change; only uids still listed in the states.
  std::vector<int64_t> newLeave() const;

  uint16_t mode = 0;  // 0 between calls, 1 one-to-one, 2 multiparty
  int32_t net = 0;    // network class
  int64_t session_id = 0;
  int64_t me = 0;
  int64_t peer = 0;  // -1 in a multiparty call
  int64_t opsrc = 0;
  int64_t mediaType = 0;  // 2 audio and video
  int64_t subType = 0;    // call preset, 0 or less for none
  std::vector<int64_t> callees;
  std::vector<std::string> relays;
  std::vector<std::string> pubkeys;
  int64_t lastChangeTime = 0;
  int64_t lastRelayChangeTime = 0;

 private:
  TLKLogger* logger_;
  std::optional<Dict> participantInfo_;
  std::optional<Dict> previousParticipantInfo_;
};

}  // namespace tlk
