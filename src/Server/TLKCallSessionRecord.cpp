/*
 * Converts a call session between its in-memory maps and a Dict: toDict writes every field,
 * turning uid-keyed maps into objects keyed by the uid's decimal text, and fromDict reads them
 * back, giving none for the whole record when a required part is missing or malformed. membersIn
 * lists the uids whose state is 4, in ascending uid order because states is a std::map.
 */
#include "Server/TLKCallSessionRecord.h"

#include <string>

#include "Runtime/Dict.h"

namespace tlk {

namespace {

// Keys of the stored form: JSON object keys are text, uids are numbers.
template <typename V, typename F>
Dict byUid(const std::map<int64_t, V>& m, F value) {
  Dict out = Dict::object();
  for (const auto& [uid, v] : m) out[std::to_string(uid)] = value(v);
  return out;
}

// A key counts only when stoll consumes all of it, so "12x" gives none; stoll throws on text that
// is not a number or is out of range, and the catch turns that into none too.
std::optional<int64_t> uidKey(const std::string& key) {
  try {
    size_t used = 0;
    const long long uid = std::stoll(key, &used);
    return used == key.size() ? std::optional<int64_t>(uid) : std::nullopt;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

std::vector<int64_t> TLKCallSessionRecord::membersIn() const {
  std::vector<int64_t> out;
  for (const auto& [uid, s] : states) {
    // Members that left keep their entry with state 0, so they are filtered out here rather than
    // absent.
    if (s.state == 4) out.push_back(uid);
  }
  return out;
}

Dict TLKCallSessionRecord::toDict() const {
  Dict invitedList = Dict::array();
  // invited is a std::set, so the list comes out sorted and free of duplicates.
  for (int64_t uid : invited) invitedList.push_back(uid);
  return Dict{
      {"sid", sid},
      {"creator", creator},
      {"multiparty", multiparty},
      {"relays", relays},
      {"nextIndex", nextIndex},
      {"lastChangeTime", lastChangeTime},
      {"lastRelayChangeTime", lastRelayChangeTime},
      {"states", byUid(states,
                       [](const MemberState& m) {
                         return Dict{{"state", m.state}, {"i", m.index}};
                       })},
      {"invited", invitedList},
      {"nextCseqId", byUid(nextCseqId, [](int64_t n) { return Dict(n); })},
      {"customLog",
       byUid(customLog,
             [](const std::deque<CustomRecord>& log) {
               Dict list = Dict::array();
               for (const auto& r : log)
                 list.push_back(Dict{{"cseqId", r.cseqId}, {"uuid", r.uuid}, {"packet", r.packet}});
               return list;
             })},
      {"lastCustomTs", byUid(lastCustomTs, [](int64_t t) { return Dict(t); })},
  };
}

std::optional<TLKCallSessionRecord> TLKCallSessionRecord::fromDict(const Dict& d) {
  TLKCallSessionRecord r;
  const auto sid = dict::getInt64(d, "sid");
  const auto creator = dict::getInt64(d, "creator");
  const Dict* relays = dict::getArray(d, "relays");
  const Dict* states = dict::getObject(d, "states");
  const Dict* invited = dict::getArray(d, "invited");
  const Dict* nextCseqId = dict::getObject(d, "nextCseqId");
  const Dict* customLog = dict::getObject(d, "customLog");
  const Dict* lastCustomTs = dict::getObject(d, "lastCustomTs");
  // These eight parts must be present with the right kind; multiparty, nextIndex and the two times
  // fall back to false or zero when absent.
  if (!sid || !creator || !relays || !states || !invited || !nextCseqId || !customLog || !lastCustomTs)
    return std::nullopt;
  r.sid = *sid;
  r.creator = *creator;
  r.multiparty = dict::getBool(d, "multiparty").value_or(false);
  r.relays = *relays;
  r.nextIndex = dict::getInt<int32_t>(d, "nextIndex").value_or(0);
  r.lastChangeTime = dict::getInt64(d, "lastChangeTime").value_or(0);
  r.lastRelayChangeTime = dict::getInt64(d, "lastRelayChangeTime").value_or(0);
  // Unlike the other maps, a member's state and index default to zero when getInt gives none,
  // instead of failing the record.
  for (const auto& [key, m] : states->items()) {
    const auto uid = uidKey(key);
    if (!uid || !m.is_object()) return std::nullopt;
    r.states[*uid] = {dict::getInt<int32_t>(m, "state").value_or(0),
                      dict::getInt<int32_t>(m, "i").value_or(0)};
  }
  // A uid listed twice collapses into one set entry.
  for (const auto& uid : *invited) {
    if (!uid.is_number_integer()) return std::nullopt;
    r.invited.insert(uid.get<int64_t>());
  }
  for (const auto& [key, n] : nextCseqId->items()) {
    const auto uid = uidKey(key);
    if (!uid || !n.is_number_integer()) return std::nullopt;
    r.nextCseqId[*uid] = n.get<int64_t>();
  }
  for (const auto& [key, log] : customLog->items()) {
    const auto uid = uidKey(key);
    if (!uid || !log.is_array()) return std::nullopt;
    for (const auto& rec : log) {
      // Each log record needs an integer cseqId and a packet of any kind; a missing uuid becomes
      // empty text.
      const auto cseqId = rec.is_object() ? dict::getInt64(rec, "cseqId") : std::nullopt;
      const Dict* packet = cseqId ? dict::find(rec, "packet") : nullptr;
      if (!packet) return std::nullopt;
      r.customLog[*uid].push_back({*cseqId, dict::getString(rec, "uuid").value_or(""), *packet});
    }
  }
  for (const auto& [key, t] : lastCustomTs->items()) {
    const auto uid = uidKey(key);
    if (!uid || !t.is_number_integer()) return std::nullopt;
    r.lastCustomTs[*uid] = t.get<int64_t>();
  }
  return r;
}

}  // namespace tlk
