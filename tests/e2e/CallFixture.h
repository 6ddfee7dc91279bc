/*
 * Fixture for call-flow tests. CallTest owns a simulated network and the Clients added to it,
 * keyed by uid. Each Client is a SimClient whose media binding is a RecordingMediaBinding and
 * whose manager reports to an AppDelegate that turns each callback into a text. Tests add clients,
 * drive their managers and advance virtual time with run, then compare the recorded texts, media
 * actions and captured log lines. deliver hands a signal straight to a client's signal manager,
 * stamped with the server time. establish brings two clients to InCall by an invite followed by an
 * accept.
 */
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Call/TLKCallConstants.h"
#include "Call/TLKCallKit.h"
#include "Call/TLKCallManager.h"
#include "Call/TLKCallManagerDelegate.h"
#include "Call/TLKCallResultInfo.h"
#include "Call/TLKCustomSignal.h"
#include "CallQualityReport/TLKCallQualityMgr.h"
#include "Platform/System/ApplicationState.h"
#include "Platform/System/HeadlessCallScreen.h"
#include "Platform/System/LocalNotifications.h"
#include "Runtime/Dict.h"
#include "Runtime/NotificationCenter.h"
#include "SimClient.h"
#include "Support/LogCapture.h"
#include "Support/RecordingMediaBinding.h"
#include "Transport/Sim/SimScenario.h"

namespace tlk::test {

// Records the delegate callbacks a client's application gets, as short texts in arrival order.
class AppDelegate : public TLKCallManagerDelegate {
 public:
  void onInvite(int64_t sid, int64_t peer) override { add(format("onInvite %lld %lld", sid, peer)); }
  void onReceiveInvite(int64_t sid, int64_t from, int64_t media, const std::string& title) override {
    add(format("onReceiveInvite %lld %lld %lld %@", sid, from, media, title));
  }
  void onReceiveAccepted(int64_t sid, int64_t from) override {
    add(format("onReceiveAccepted %lld %lld", sid, from));
  }
  void onReceiveRejected(int64_t sid, int64_t from, int64_t code) override {
    add(format("onReceiveRejected %lld %lld %lld", sid, from, code));
  }
  void onReceiveBusy(int64_t sid, int64_t from) override {
    add(format("onReceiveBusy %lld %lld", sid, from));
  }
  void onReceiveCancel(int64_t sid, int64_t from) override {
    add(format("onReceiveCancel %lld %lld", sid, from));
  }
  void onAccept(int64_t sid, int64_t of) override { add(format("onAccept %lld %lld", sid, of)); }
  void onReject(int64_t sid, int64_t of) override { add(format("onReject %lld %lld", sid, of)); }
  void onCancel(int64_t sid, int64_t to) override { add(format("onCancel %lld %lld", sid, to)); }
  void onCallingTimeout(int64_t sid, int64_t to) override {
    add(format("onCallingTimeout %lld %lld", sid, to));
  }
  void onCalledTimeout(int64_t sid, int64_t of) override {
    add(format("onCalledTimeout %lld %lld", sid, of));
  }
  void onCallEstablished(int64_t sid) override { add(format("onCallEstablished %lld", sid)); }
  // Both onCallEnd overloads record, under different prefixes, so a test sees whether one or both
  // fired.
  void onCallEnd(const TLKCallResultInfo& r) override {
    add(format("onCallEnd result %lld %lld %lld", r.session_id, r.code, r.uid));
  }
  void onCallEnd(int64_t sid, int64_t code) override { add(format("onCallEnd %lld %lld", sid, code)); }
  void onMemberJoin(const std::vector<int64_t>& uids, int64_t) override { add("onMemberJoin " + list(uids)); }
  void onMemberLeave(const std::vector<int64_t>& uids, int64_t) override {
    add("onMemberLeave " + list(uids));
  }
  // Member-state changes and custom signals are kept whole in their own lists rather than as texts
  // in events.
  void onMemberStateChange(const Dict& info) override { memberStates.push_back(info); }
  void onBeginRecordForSessionID(int64_t sid) override { add(format("onBeginRecord %lld", sid)); }
  void onReceiveCustomSignal(const TLKCustomSignal& s) override { custom.push_back(s); }
  void suggestPlaySound(int32_t sound) override { add(format("sound %d", sound)); }
  void onCallEvent(int32_t event, int64_t uid) override { add(format("event %d %lld", event, uid)); }
  void onAppCommandReceived(std::span<const uint8_t> data, int64_t from) override {
    add(format("appCommand %lld %@", from, std::string(data.begin(), data.end())));
  }
  void onAppDataReceived(std::span<const uint8_t> data, int64_t from) override {
    add(format("appData %lld %@", from, std::string(data.begin(), data.end())));
  }
  void onAudioVolume(int32_t volume, int64_t from) override { add(format("volume %d %lld", volume, from)); }
  // Returns a name only for uid 1001 and nullopt for every other uid.
  std::optional<std::string> nameOfCallerWithUid(int64_t uid) override {
    return uid == 1001 ? std::optional<std::string>("Alice") : std::nullopt;
  }

  // Callbacks whose text starts with `prefix`.
  std::vector<std::string> starting(const std::string& prefix) const {
    std::vector<std::string> out;
    // rfind with start position 0 can only match at the front, so this is a starts-with test.
    for (const auto& e : events)
      if (e.rfind(prefix, 0) == 0) out.push_back(e);
    return out;
  }
  bool has(const std::string& text) const {
    // Unlike starting, has needs the whole text to match one recorded event.
    return std::find(events.begin(), events.end(), text) != events.end();
  }

  std::vector<std::string> events;
  std::vector<Dict> memberStates;
  std::vector<TLKCustomSignal> custom;

 private:
  static std::string list(const std::vector<int64_t>& uids) {
    std::string s;
    // Joins with commas and no spaces: {1001, 1002} gives "1001,1002", and an empty list gives "".
    for (int64_t uid : uids) s += (s.empty() ? "" : ",") + std::to_string(uid);
    return s;
  }
  void add(std::string e) { events.push_back(std::move(e)); }
};

// One client on the shared simulated network whose media binding records what the call flow asks of
// media.
struct Client : lab::SimClient {
  Client(sim::SimScenario& world, int64_t uid, bool ckEnable)
      : Client(world, uid, ckEnable, std::make_shared<RecordingMediaBinding>()) {}
  // The delegating constructor makes one recorder and passes the same shared pointer both to
  // SimClient as the media binding and to the media field. So media shows exactly what the flow
  // asked of the binding in use.
  Client(sim::SimScenario& world, int64_t uid, bool ckEnable, std::shared_ptr<RecordingMediaBinding> recorder)
      : SimClient(world, uid, {.ckEnable = ckEnable, .media = recorder}),
        media(std::move(recorder)),
        log(std::make_unique<LogCapture>(entry.sdwan->logger())) {
    // app's default initializer has already run by the time the body starts, so a live delegate is
    // registered.
    manager->addDelegate(app);
  }
  std::string state() const { return manager->currentCallState(); }
  // Reads 0 while no session id has arrived; CallFlowTest relies on this.
  int64_t sid() const { return manager->currentCallInfo().session_id; }

  std::shared_ptr<RecordingMediaBinding> media;
  std::unique_ptr<LogCapture> log;
  std::shared_ptr<AppDelegate> app = std::make_shared<AppDelegate>();
};

class CallTest : public ::testing::Test {
 protected:
  Client& add(int64_t uid, bool ckEnable = false) {
    // Adding a uid a second time replaces and destroys the earlier Client, leaving references to
    // it dangling. Every new client gets a 25 ms link.
    clients_[uid] = std::make_unique<Client>(world, uid, ckEnable);
    world.setLink(uid, sim::LinkConditions{.delayMs = 25});
    return *clients_[uid];
  }
  // Throws std::out_of_range for a uid that was never added.
  Client& at(int64_t uid) { return *clients_.at(uid); }
  void run(double seconds) { world.runFor(seconds); }
  // Hands a client a signal as if it had just arrived from the server.
  void deliver(Client& to, const TLKCallSignal& signal) {
    TLKSignalPacket packet = signal.packetOfCallSignal();
    // Stamping ts with the receiver's server time makes the signal fresh, so the ttl check does
    // not drop it.
    packet.signalDict["ts"] = to.entry.sdwan->serverTimestampMs();
    to.entry.sdwan->signalManager().didReceiveSignalPacket(packet);
    // A short run lets the queued handling finish before the caller looks at the state.
    run(0.1);
  }

  // A one-to-one call from `caller` to `callee`, answered: both end up in "InCall".
  void establish(Client& caller, Client& callee, int64_t media = 1) {
    // Each step gets one second of virtual time to cross the 25 ms links. The ASSERTs return only
    // from establish, so callers carry on after a failure.
    caller.manager->callOneOne(callee.uid(), media, {});
    run(1);
    callee.manager->accept();
    run(1);
    ASSERT_EQ(caller.state(), TLKCallStateIncall);
    ASSERT_EQ(callee.state(), TLKCallStateIncall);
  }

  sim::SimScenario world{11};

 private:
  // Owns the clients. A reference from add stays valid until the fixture ends or the same uid is
  // added again.
  std::map<int64_t, std::unique_ptr<Client>> clients_;
};

}  // namespace tlk::test
