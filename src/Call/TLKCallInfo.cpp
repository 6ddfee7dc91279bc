/*
 * Derives member lists from the participant-state dictionaries that the call info keeps. Each
 * "states" dictionary becomes records keyed by numeric uid, sorted by join index where order
 * matters. newJoin and newLeave compare those records with the dictionary that setParticipantInfo
 * replaced, so they describe only the most recent call to it.
 */
#include "Call/TLKCallInfo.h"

#include <algorithm>
#include <charconv>
#include <map>

namespace tlk {
namespace {

struct MemberRecord {
  int64_t uid;
  int16_t state;  // 0 when missing or unreadable
  int64_t index;  // join index "i"
};

// Null when there is no info or it has no "states" object; recordsOf turns null into an empty
// list.
const Dict* statesOf(const std::optional<Dict>& info) {
  return info ? dict::getObject(*info, "states") : nullptr;
}

std::optional<int64_t> uidFromText(const std::string& text) {
  int64_t uid = 0;
  // The end check rejects text with trailing characters such as "12x", which from_chars would
  // otherwise parse up to the "x".
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), uid);
  // Only a uid's own decimal text names it, so "05" and "5" cannot both stand for one member.
  if (ec != std::errc() || end != text.data() + text.size() || std::to_string(uid) != text)
    return std::nullopt;
  return uid;
}

// The records of a states dictionary whose key is a uid, in dictionary order.
std::vector<MemberRecord> recordsOf(const Dict* states) {
  std::vector<MemberRecord> records;
  if (!states) return records;
  for (const auto& [key, record] : states->items()) {
    const auto uid = uidFromText(key);
    // A key that is not a uid is skipped on its own; the rest of the dictionary is still read.
    if (!uid) continue;
    records.push_back(
        {*uid, dict::getInt<int16_t>(record, "state").value_or(0), dict::getInt64(record, "i").value_or(0)});
  }
  return records;
}

std::map<int64_t, int16_t> stateByUid(const Dict* states) {
  std::map<int64_t, int16_t> byUid;
  // A uid's decimal text is unique and dictionary keys are unique, so each uid appears once and
  // emplace drops nothing.
  for (const auto& r : recordsOf(states)) byUid.emplace(r.uid, r.state);
  return byUid;
}

void sortByJoinIndex(std::vector<MemberRecord>& records) {
  // stable_sort keeps dictionary order among equal indexes, so two records both missing "i" (read
  // as 0) stay in the order the dictionary lists them.
  std::stable_sort(records.begin(), records.end(),
                   [](const MemberRecord& a, const MemberRecord& b) { return a.index < b.index; });
}

}  // namespace

// Sets mode back to 0 and empties the lists, but session_id, me, peer, net and the media fields
// keep their values.
void TLKCallInfo::clear() {
  mode = 0;
  callees.clear();
  relays.clear();
  pubkeys.clear();
  forgetMemberStates();
  lastRelayChangeTime = 0;
}

void TLKCallInfo::forgetMemberStates() {
  participantInfo_.reset();
  previousParticipantInfo_.reset();
  lastChangeTime = 0;
}

void TLKCallInfo::setParticipantInfo(Dict info) {
  // Because the current info moves into previous first, calling this twice with the same info
  // leaves both newJoin and newLeave empty.
  previousParticipantInfo_ = std::move(participantInfo_);
  participantInfo_ = std::move(info);
}

std::optional<std::vector<int64_t>> TLKCallInfo::activeParticipants() const {
  // In a one-to-one call the answer comes from the two parties alone, even when no member states
  // were ever recorded.
  if (mode == 1) return std::vector<int64_t>{me, peer};
  if (!participantInfo_) {
    TLK_LOG(*logger_, TLKLogLevelInfo, "participantInfo=nil");
    return std::nullopt;
  }
  const Dict* states = statesOf(participantInfo_);
  if (!states) {
    TLK_LOG(*logger_, TLKLogLevelInfo, "states = nil");
    return std::nullopt;
  }
  auto records = recordsOf(states);
  sortByJoinIndex(records);
  std::vector<int64_t> active;
  for (const auto& r : records) {
    // Only state 4 counts here; a member in another nonzero state, for example 2, shows up in
    // newJoin but not in this list.
    if (r.state == TLKMemberStateInCall && !TLKIsRecordingMember(r.uid)) active.push_back(r.uid);
  }
  return active;
}

std::vector<int64_t> TLKCallInfo::newJoin() const {
  std::vector<int64_t> joined;
  if (!participantInfo_) return joined;
  auto records = recordsOf(statesOf(participantInfo_));
  sortByJoinIndex(records);
  const auto previous = stateByUid(statesOf(previousParticipantInfo_));
  for (const auto& r : records) {
    if (r.state == 0 || TLKIsRecordingMember(r.uid)) continue;
    const auto it = previous.find(r.uid);
    // A uid that is absent from the previous states, or was 0 there, counts as joined: previous
    // {5: 0} and current {5: 4} gives [5].
    if (it == previous.end() || it->second == 0) joined.push_back(r.uid);
  }
  return joined;
}

std::vector<int64_t> TLKCallInfo::newLeave() const {
  std::vector<int64_t> left;
  if (!participantInfo_) return left;
  const auto previous = stateByUid(statesOf(previousParticipantInfo_));
  for (const auto& r : recordsOf(statesOf(participantInfo_))) {
    if (r.state != 0) continue;
    // With no previous info there is nothing to compare against, so every member listed at 0
    // counts as left.
    if (!previousParticipantInfo_) {
      left.push_back(r.uid);
      continue;
    }
    const auto it = previous.find(r.uid);
    // A uid missing from the previous states is not reported, so only a change from nonzero to 0
    // counts as leaving. The order is dictionary order, not join index.
    if (it != previous.end() && it->second != 0) left.push_back(r.uid);
  }
  return left;
}

}  // namespace tlk
