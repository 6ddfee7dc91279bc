/*
 * Holds the call sessions that one signal touches. find loads a record and the ids of its recently
 * handled signals from the bucket into loaded_, together with the entry's revision and stored
 * text. The signalling rules then change these records in place, and commit writes back each
 * changed session: create when the session is new, and update checked against the revision when it
 * was read. Session ids come from a counter key that is advanced with compare-and-set. A read
 * failure, a damaged entry or an id that cannot be had sets failed_, after which commit stores
 * nothing.
 */
#include "KvSessionStore.h"

#include <string>

#include "Runtime/Dict.h"
#include "Transport/Net/NatsConnection.h"

namespace tlk::net {

namespace {
constexpr char kNextSidKey[] = "next-sid";
constexpr int kSidTries = 20;
}  // namespace

// Session 1000001 is kept under "session.1000001".
std::string KvSessionStore::key(int64_t sid) {
  return "session." + std::to_string(sid);
}

// The stored text holds the record and the handled ids; commit compares it with the text read to
// tell whether a session changed.
std::string KvSessionStore::form(const Loaded& loaded) const {
  Dict handled = Dict::array();
  for (const auto& id : loaded.handled) handled.push_back(id);
  return Dict{{"record", loaded.record.toDict()}, {"handled", handled}}.dump();
}

TLKCallSessionRecord* KvSessionStore::find(int64_t sid) {
  // Later finds return the same record, so changes build up in memory until commit; std::map keeps
  // the pointer stable.
  if (auto it = loaded_.find(sid); it != loaded_.end()) return &it->second.record;
  bool readFailed = false;
  const auto entry = kv_.get(key(sid), &readFailed);
  if (readFailed) failed_ = true;
  // An absent session is not a failure, but a failed read has already set failed_.
  if (!entry) return nullptr;
  const auto d = dict::parse(entry->value);
  const Dict* record = d ? dict::getObject(*d, "record") : nullptr;
  auto parsed = record ? TLKCallSessionRecord::fromDict(*record) : std::nullopt;
  if (!parsed) {
    failed_ = true;  // a damaged entry is never overwritten with a guess
    return nullptr;
  }
  // Handled ids that are not strings are dropped.
  Loaded loaded{std::move(*parsed), {}, entry->revision, entry->value};
  if (const Dict* handled = dict::getArray(*d, "handled")) {
    for (const auto& id : *handled)
      if (id.is_string()) loaded.handled.push_back(id.get<std::string>());
  }
  return &loaded_.emplace(sid, std::move(loaded)).first->second.record;
}

TLKCallSessionRecord& KvSessionStore::create() {
  const auto sid = nextSid();
  if (!sid) {
    failed_ = true;
    // The caller still gets a record to fill, but failed_ keeps commit from storing it.
    return unusable_ = TLKCallSessionRecord{};
  }
  // A new entry has revision 0 and an empty stored text, so commit creates it.
  Loaded& loaded = loaded_[*sid];
  loaded.record.sid = *sid;
  return loaded.record;
}

// The counter holds the next id to hand out. When the key is absent, it is created as "1000002"
// and 1000001 is returned. Once it reads "1000002", it is updated to "1000003" at that revision
// and 1000002 is returned. When another instance wins the create or the update, the loop reads
// again, up to 20 times. A non-numeric value gives up at once.
std::optional<int64_t> KvSessionStore::nextSid() {
  for (int attempt = 0; attempt < kSidTries; ++attempt) {
    bool readFailed = false;
    const auto entry = kv_.get(kNextSidKey, &readFailed);
    if (readFailed) return std::nullopt;
    if (!entry) {
      if (kv_.create(kNextSidKey, std::to_string(kFirstSid + 1)) == NatsKeyValue::Result::Ok)
        return kFirstSid;
      continue;
    }
    int64_t sid = 0;
    try {
      sid = std::stoll(entry->value);
    } catch (...) {
      return std::nullopt;
    }
    if (kv_.update(kNextSidKey, std::to_string(sid + 1), entry->revision) == NatsKeyValue::Result::Ok)
      return sid;
  }
  return std::nullopt;
}

// For sender 7 and id "abc" the mark is "7:abc". Only the newest 256 marks are kept, and a new
// mark reaches the bucket only through commit. For an unknown session, nothing is recorded.
bool KvSessionStore::handledBefore(int64_t sid, int64_t from, const std::string& id) {
  if (!find(sid)) return false;
  auto& handled = loaded_.at(sid).handled;
  const std::string mark = std::to_string(from) + ":" + id;
  for (const auto& h : handled)
    if (h == mark) return true;
  handled.push_back(mark);
  if (handled.size() > kHandledIds) handled.pop_front();
  return false;
}

// Sessions are written in sid order; a conflict or failure stops there, and those written before
// it stay stored.
KvSessionStore::Commit KvSessionStore::commit() {
  if (failed_) return Commit::Failed;
  for (auto& [sid, loaded] : loaded_) {
    const std::string now = form(loaded);
    if (now == loaded.stored) continue;
    const auto result =
        loaded.revision == 0 ? kv_.create(key(sid), now) : kv_.update(key(sid), now, loaded.revision);
    if (result == NatsKeyValue::Result::Conflict) return Commit::Conflict;
    if (result == NatsKeyValue::Result::Failed) return Commit::Failed;
  }
  return Commit::Stored;
}

}  // namespace tlk::net
