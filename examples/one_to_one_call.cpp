// A one-to-one audio call between two clients on a simulated network: Alice calls, Bob answers, and
// Alice's application prints the call's status every second until she hangs up.
#include <tlkit.h>
#include <cstdio>
#include <utility>

#include "Transport/Sim/SimScenario.h"

using namespace tlk;

class CallerScreen : public TLKCallManagerDelegate {
 public:
  void onInvite(int64_t sessionId, int64_t peer) override {
    std::printf("calling %lld (session %lld)\n", static_cast<long long>(peer),
                static_cast<long long>(sessionId));
  }
  void onCallEstablished(int64_t sessionId) override {
    std::printf("call %lld established\n", static_cast<long long>(sessionId));
  }
  void onCallStatus(const TLKCallStatus& status) override {
    std::printf("second %d: round trip %3d ms, loss down %d%% up %d%%, in %d B/s, out %d B/s\n", ++seconds_,
                status.RTT, status.lossRateDown, status.lossRateUp, status.trafficIn, status.trafficOut);
  }
  void onCallEnd(const TLKCallResultInfo& result) override {
    std::printf("call ended, reason %lld\n", static_cast<long long>(result.code));
  }

 private:
  int seconds_ = 0;
};

class CalleeScreen : public TLKCallManagerDelegate {
 public:
  explicit CalleeScreen(TLKCallManager& manager) : manager_(manager) {}
  // Answers every call at once.
  void onReceiveInvite(int64_t, int64_t from, int64_t, const std::string&) override {
    std::printf("%lld is calling, answering\n", static_cast<long long>(from));
    manager_.accept();
  }

 private:
  TLKCallManager& manager_;
};

int main(int argc, char** argv) {
  // Alice's sound card and camera may be real ones (--audio-device=, --camera=); the others' stay virtual.
  TLKitOptions aliceOptions;
  if (!deviceOptionsFromCommandLine(argc, argv, aliceOptions)) return 2;

  // One simulated network with its signalling server, in virtual time: ten seconds of call take
  // about a second.
  sim::SimScenario world(7);
  world.setLink(1001, {.delayMs = 40, .jitterMs = 10, .lossRate = 0.02});
  world.setLink(1002, {.delayMs = 40, .jitterMs = 10, .lossRate = 0.02});

  aliceOptions.service = world.client(1001).sdwan.get();
  TLKit alice(std::move(aliceOptions));
  TLKit bob({.service = world.client(1002).sdwan.get()});
  auto aliceScreen = std::make_shared<CallerScreen>();
  auto bobScreen = std::make_shared<CalleeScreen>(bob.callManager());
  alice.callManager().addDelegate(aliceScreen);
  bob.callManager().addDelegate(bobScreen);

  alice.callManager().callOneOne(1002, /*audio*/ 1, {});
  world.runFor(6);
  alice.callManager().hangup();
  world.runFor(1);
  return alice.callManager().currentCallState() == TLKCallStateIdle ? 0 : 1;
}
