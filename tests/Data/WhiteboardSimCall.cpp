/*
 * Builds a simulated multiparty call in which each uid is a client with a 20 ms link. The
 * constructor has the opener send a signal of type 2, reads the session id from the packet with
 * "g" 3 that the opener's call handler then receives, and sends a type 1 signal listing the other
 * uids as members. join signals type 6 for anyone but the opener, then gives the member a started
 * data engine on a transport session with that id and relay "r1", and a board 1 over it. Each
 * signal runs the world for half a second before the next step.
 */
#include "Data/WhiteboardSimCall.h"

#include "Data/TLKDataEngine.h"
#include "Data/TLKWhiteboard.h"
#include "Runtime/Dict.h"
#include "Transport/TLKSignalManager.h"

namespace tlk::test {

namespace {

class SessionInbox : public TLKSignalHandlerProtocol {
 public:
  void onReceivedSignalPacket(std::shared_ptr<TLKSignalPacket> p) override {
    // Only packets with "g" equal to 3 set sid, and a later one overwrites it; a missing "s" gives
    // 0.
    if (dict::getInt64(p->signalDict, "g") == 3) sid = dict::getInt64(p->signalDict, "s").value_or(0);
  }
  int64_t sid = 0;
};

}  // namespace

WhiteboardSimCall::WhiteboardSimCall(uint64_t seed, const std::vector<int64_t>& uids)
    : world_(seed), opener_(uids.at(0)) {
  for (int64_t uid : uids) {
    world_.addClient(uid);
    world_.setLink(uid, sim::LinkConditions{.delayMs = 20});
  }
  auto inbox = std::make_shared<SessionInbox>();
  // Registered before the first signal, so the packet that arrives during that signal's run is
  // caught.
  world_.client(opener_).sdwan->signalManager().registerSignalHandler(inbox, TLKSignalCategoryCall);
  signal(opener_, 2, Dict::object());
  // Read only after signal() has run the world; the first signal itself went out with "s" still 0.
  sessionId_ = inbox->sid;
  Dict others = Dict::array();
  // Starts at 1 because index 0 is the opener, who is not listed as a member.
  for (size_t i = 1; i < uids.size(); ++i) others.push_back(uids[i]);
  signal(opener_, 1, Dict{{"i", {{"relays", {"r1"}}, {"opsrc", opener_}, {"members", others}}}});
}

WhiteboardSimCall::~WhiteboardSimCall() = default;

void WhiteboardSimCall::signal(int64_t from, int type, Dict extra) {
  Dict d{{"c", 1}, {"g", type}, {"f", from}, {"t", -1}, {"s", sessionId_}, {"l", 40}};
  // Keys from extra are written last, so they replace the defaults set above.
  for (auto& [k, v] : extra.items()) d[k] = v;
  world_.client(from).sdwan->signalManager().sendSignal(TLKSignalPacket(d));
  // Half a second of simulated time lets packets over the 20 ms links arrive before the caller
  // goes on.
  world_.runFor(0.5);
}

WhiteboardSimCall::Member& WhiteboardSimCall::join(int64_t uid) {
  if (uid != opener_) signal(uid, 6, Dict::object());
  TLKSdwan& sdwan = *world_.client(uid).sdwan;
  Member m;
  m.uid = uid;
  m.engine = TLKDataEngine::create(sdwan, std::filesystem::path());
  m.engine->setTransportSession(sdwan.newTransportSessionWithId(sessionId_, {"r1"}, 0));
  m.engine->Start();
  m.board = TLKWhiteboard::create(
      {.runtime = &world_.runtime(), .logger = &sdwan.logger(), .dataEngine = m.engine, .viewWidth = 400}, 1);
  // A second join for the same uid replaces the stored Member; the returned reference stays valid
  // because std::map nodes do not move.
  return members_[uid] = std::move(m);
}

}  // namespace tlk::test
