// A multiparty call of three clients on a simulated network. Once everybody is in, Alice sends Bob
// a custom signal (through the signalling server) and everybody a piece of app data (through the
// call's data channel); each client prints what reaches it.
#include <tlkit.h>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "Transport/Sim/SimScenario.h"

using namespace tlk;

class MemberScreen : public TLKCallManagerDelegate {
 public:
  MemberScreen(std::string name, TLKCallManager& manager) : name_(std::move(name)), manager_(manager) {}

  void onReceiveInvite(int64_t sessionId, int64_t from, int64_t, const std::string&) override {
    std::printf("%s: invited by %lld to session %lld, joining\n", name_.c_str(), static_cast<long long>(from),
                static_cast<long long>(sessionId));
    manager_.accept();
  }
  void onMemberJoin(const std::vector<int64_t>& uids, int64_t) override {
    for (int64_t uid : uids) std::printf("%s: %lld joined\n", name_.c_str(), static_cast<long long>(uid));
  }
  void onReceiveCustomSignal(const TLKCustomSignal& signal) override {
    std::printf("%s: custom signal %u from %lld: %s\n", name_.c_str(), signal.signal(),
                static_cast<long long>(signal.from()), signal.info() ? signal.info()->dump().c_str() : "{}");
  }
  void onAppDataReceived(std::span<const uint8_t> data, int64_t from) override {
    std::printf("%s: app data from %lld: %s\n", name_.c_str(), static_cast<long long>(from),
                std::string(data.begin(), data.end()).c_str());
  }

 private:
  std::string name_;
  TLKCallManager& manager_;
};

int main(int argc, char** argv) {
  // Alice's sound card and camera may be real ones (--audio-device=, --camera=); the others' stay virtual.
  TLKitOptions aliceOptions;
  if (!deviceOptionsFromCommandLine(argc, argv, aliceOptions)) return 2;

  sim::SimScenario world(3);
  for (int64_t uid : {1001, 1002, 1003}) world.setLink(uid, {.delayMs = 30, .jitterMs = 5});

  aliceOptions.service = world.client(1001).sdwan.get();
  TLKit alice(std::move(aliceOptions));
  TLKit bob({.service = world.client(1002).sdwan.get()});
  TLKit carol({.service = world.client(1003).sdwan.get()});
  auto aliceScreen = std::make_shared<MemberScreen>("alice", alice.callManager());
  auto bobScreen = std::make_shared<MemberScreen>("bob", bob.callManager());
  auto carolScreen = std::make_shared<MemberScreen>("carol", carol.callManager());
  alice.callManager().addDelegate(aliceScreen);
  bob.callManager().addDelegate(bobScreen);
  carol.callManager().addDelegate(carolScreen);

  alice.callManager().callMultiparty({1002, 1003}, /*audio*/ 1, {});
  world.runFor(4);

  TLKCustomSignal signal(alice.service(), alice.callManager().currentCallInfo().session_id);
  signal.setSignal(7);
  signal.setTo(1002);
  signal.setInfo(Dict{{"text", "raise hand"}});
  alice.callManager().sendCustomSignal(signal);

  const std::string hello = "hello, everybody";
  if (auto error = alice.callManager().sendAppData(
          std::span(reinterpret_cast<const uint8_t*>(hello.data()), hello.size()))) {
    std::printf("app data not sent: %s\n", error->localizedDescription.c_str());
    return 1;
  }
  world.runFor(2);
  alice.callManager().hangup();
  world.runFor(2);
  return 0;
}
