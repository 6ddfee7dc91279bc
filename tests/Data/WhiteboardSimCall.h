#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "Runtime/DictFwd.h"
#include "Transport/Sim/SimScenario.h"

namespace tlk {
class TLKDataEngine;
class TLKWhiteboard;
}  // namespace tlk

namespace tlk::test {

// A multiparty call on the simulated network whose members each run a data engine and board 1 of
// view width 400. The first uid opens the session and invites the others; each joins when told.
class WhiteboardSimCall {
 public:
  struct Member {
    int64_t uid = 0;
    std::shared_ptr<TLKDataEngine> engine;
    std::shared_ptr<TLKWhiteboard> board;
  };

  WhiteboardSimCall(uint64_t seed, const std::vector<int64_t>& uids);
  ~WhiteboardSimCall();

  // Joins the session (the opener is in it already) and opens the member's board.
  Member& join(int64_t uid);
  Member& member(int64_t uid) { return members_.at(uid); }
  sim::SimScenario& world() { return world_; }

 private:
  void signal(int64_t from, int type, Dict extra);

  sim::SimScenario world_;
  int64_t opener_ = 0;
  int64_t sessionId_ = 0;
  std::map<int64_t, Member> members_;
};

}  // namespace tlk::test
