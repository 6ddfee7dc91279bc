#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Server/TLKSignalRules.h"

namespace tlk::net {

class NatsKeyValue;

// The sessions one signal touches, read from a JetStream key-value bucket on first use and written
// back with compare-and-set: of two instances handling signals of one session at once, one stores
// and the other starts over from what was stored. Each session also keeps the ids of the signals it
// handled lately, so that a signal resent after a lost answer is handled once. One store per try.
class KvSessionStore final : public TLKSignalSessionStore {
 public:
  enum class Commit { Stored, Conflict, Failed };
  static constexpr size_t kHandledIds = 256;
  static constexpr int64_t kFirstSid = 1000001;

  explicit KvSessionStore(NatsKeyValue& kv) : kv_(kv) {}

  TLKCallSessionRecord* find(int64_t sid) override;
  TLKCallSessionRecord& create() override;

  // Whether the session already handled the signal `id` of `from`; records it otherwise.
  bool handledBefore(int64_t sid, int64_t from, const std::string& id);
  // A read failed or no session id could be had: nothing may be stored.
  bool failed() const { return failed_; }
  Commit commit();

 private:
  struct Loaded {
    TLKCallSessionRecord record;
    std::deque<std::string> handled;
    uint64_t revision = 0;  // 0: a new session
    std::string stored;     // the form read, to skip unchanged sessions
  };
  static std::string key(int64_t sid);
  std::string form(const Loaded& loaded) const;
  std::optional<int64_t> nextSid();

  NatsKeyValue& kv_;
  std::map<int64_t, Loaded> loaded_;
  bool failed_ = false;
  TLKCallSessionRecord unusable_;  // handed out when no session id could be had
};

}  // namespace tlk::net
