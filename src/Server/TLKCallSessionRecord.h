#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Runtime/DictFwd.h"

namespace tlk {

// A call session as the signalling server keeps it.
struct TLKCallSessionRecord {
  struct MemberState {
    int32_t state = 0;  // 4 in the call, 0 not
    int32_t index = 0;  // join index
  };
  struct CustomRecord {
    int64_t cseqId;
    std::string uuid;
    Dict packet;
  };

  int64_t sid = 0;
  int64_t creator = 0;
  bool multiparty = false;
  Dict relays = Dict::array();
  int32_t nextIndex = 0;
  int64_t lastChangeTime = 0;
  int64_t lastRelayChangeTime = 0;
  std::map<int64_t, MemberState> states;
  std::set<int64_t> invited;
  // Custom signals, numbered per receiver so that a gap means a loss.
  std::map<int64_t, int64_t> nextCseqId;
  std::map<int64_t, std::deque<CustomRecord>> customLog;
  std::map<int64_t, int64_t> lastCustomTs;

  bool isIn(int64_t uid) const {
    auto it = states.find(uid);
    return it != states.end() && it->second.state == 4;
  }
  std::vector<int64_t> membersIn() const;

  // The stored form, for servers that keep sessions outside their own memory.
  Dict toDict() const;
  // None when the stored form is damaged.
  static std::optional<TLKCallSessionRecord> fromDict(const Dict& d);
};

}  // namespace tlk
