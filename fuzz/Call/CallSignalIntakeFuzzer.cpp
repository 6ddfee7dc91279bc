// A call manager fed peer-made call and custom signals, interleaved with the application's own call
// operations and the passing of time: whatever arrives, in any order and from anyone, the manager
// must neither crash nor stay out of idle once every call is hung up and its timers ran out.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "Call/TLKCallConstants.h"
#include "Call/TLKCallKit.h"
#include "Call/TLKCallManager.h"
#include "CallQualityReport/TLKCallQualityMgr.h"
#include "FuzzInput.h"
#include "Platform/System/ApplicationState.h"
#include "Platform/System/HeadlessCallScreen.h"
#include "Platform/System/LocalNotifications.h"
#include "Runtime/Dict.h"
#include "Runtime/NotificationCenter.h"
#include "Runtime/SimRuntime.h"
#include "Support/RecordingMediaBinding.h"
#include "Transport/Loopback/TLKLoopbackTransport.h"
#include "Transport/TLKSdwan.h"

namespace {

using tlk::Dict;
using tlk::fuzz::FuzzInput;

constexpr int64_t kMe = 1001;
const int64_t kUids[] = {tlk::TLKServerUid, kMe, 1002, 1003, 1004, 0, -7, INT64_MAX};
const int64_t kSessions[] = {5550001, 5550002, 0, -1};
const uint16_t kSignals[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 20, 21, 22, 24, 30, 31, 32, 0, 99};
const char* const kKeys[] = {"relays",      "pubkeys", "lastRelayChangeTime",
                             "subType",     "reason",  "media",
                             "info",        "code",    "states",
                             "sid",         "callees", "uid",
                             "option",      "opsrc",   "lastChangeTime",
                             "to",          "signal",  "newRelay",
                             "missed_uuid", "members", "lastCustomTs",
                             "idx",         "from",    "event",
                             "cseqId",      "state",   "i"};

int64_t uid(FuzzInput& in) {
  return kUids[in.byte() % std::size(kUids)];
}

// A value of any JSON kind, shaped like what peers send: small and huge numbers, uid lists, and
// member-state maps keyed by uid.
Dict value(FuzzInput& in, int depth) {
  switch (in.byte() % 8) {
    case 0:
      return Dict(int64_t(int8_t(in.byte())));
    case 1:
      return Dict(int64_t(in.u32()) << (in.byte() % 32));
    case 2:
      return Dict(std::string(in.byte() % 4, char('0' + in.byte() % 10)));
    case 3: {
      Dict list = Dict::array();
      for (int n = in.byte() % 5; n > 0; --n) list.push_back(uid(in));
      return list;
    }
    case 4: {
      Dict states = Dict::object();
      for (int n = in.byte() % 5; n > 0; --n)
        states[std::to_string(uid(in))] = Dict{{"state", in.byte() % 8}, {"i", in.byte() % 6}};
      return states;
    }
    case 5: {
      if (depth > 2) return Dict();
      Dict object = Dict::object();
      for (int n = in.byte() % 4; n > 0; --n)
        object[kKeys[in.byte() % std::size(kKeys)]] = value(in, depth + 1);
      return object;
    }
    case 6:
      return Dict(in.byte() % 2 == 0);
    default:
      return Dict(double(int16_t(in.word())) / 7.0);
  }
}

// A call signal (category 1) or a custom signal (category 2) as a peer or the server would send it.
Dict packet(FuzzInput& in, int64_t serverMs) {
  Dict d = {{"c", 1 + in.byte() % 2},
            {"g", kSignals[in.byte() % std::size(kSignals)]},
            {"f", uid(in)},
            {"t", in.byte() % 8 ? kMe : uid(in)},
            {"s", kSessions[in.byte() % std::size(kSessions)]},
            {"l", 40},
            {"ts", serverMs - int64_t(in.byte()) * 100}};
  if (in.byte() % 2) d["i"] = value(in, 0);
  if (in.byte() % 4 == 0) d["o"] = value(in, 0);
  if (in.byte() % 8 == 0) d.erase(in.byte() % 2 ? "g" : "f");
  return d;
}

struct Client {
  Client() {
    sdwan.logger().setMaxLevel(-1);
    sdwan.loginManager().login(tlk::TLKAccount{.vuid = kMe});
    callKit = tlk::TLKCallKit::create(screen, rt.mainQueue(), sdwan.logger(), "fuzz");
    manager = tlk::TLKCallManager::create(
        {sdwan, notifications, callKit, localNotifications, appState, quality, media});
  }
  ~Client() { manager.reset(); }

  tlk::SimRuntime rt;
  std::shared_ptr<tlk::TLKLoopbackTransport> loopback = std::make_shared<tlk::TLKLoopbackTransport>();
  tlk::TLKSdwan sdwan{rt, loopback};
  tlk::NotificationCenter notifications;
  tlk::ApplicationState appState{notifications};
  tlk::LocalNotifications localNotifications{rt};
  std::shared_ptr<tlk::HeadlessCallScreen> screen = std::make_shared<tlk::HeadlessCallScreen>();
  std::shared_ptr<tlk::TLKCallKit> callKit;
  tlk::TLKCallQualityMgr quality{sdwan, {}, std::filesystem::path()};  // reports stay in memory
  std::shared_ptr<tlk::test::RecordingMediaBinding> media =
      std::make_shared<tlk::test::RecordingMediaBinding>();
  std::shared_ptr<tlk::TLKCallManager> manager;
};

void localOperation(Client& c, FuzzInput& in) {
  switch (in.byte() % 8) {
    case 0:
      c.manager->callOneOne(uid(in), 1 + in.byte() % 2, {});
      break;
    case 1:
      c.manager->callMultiparty({uid(in), uid(in)}, 1 + in.byte() % 2, {});
      break;
    case 2:
      c.manager->joinMultiparty(kSessions[in.byte() % std::size(kSessions)], 1, {});
      break;
    case 3:
      c.manager->accept();
      break;
    case 4:
      c.manager->reject();
      break;
    case 5:
      c.manager->cancel();
      break;
    case 6:
      c.manager->inviteMultiparty(std::vector<int64_t>{uid(in)}, c.manager->currentCallInfo().session_id);
      break;
    default:
      c.manager->hangup();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Client c;
  FuzzInput in(data, size);
  c.rt.advance(10);
  for (int steps = 0; in.more() && steps < 16; ++steps) {
    const uint8_t op = in.byte() % 8;
    if (op < 5) {
      c.loopback->deliver(tlk::TLKSignalPacket(packet(in, c.sdwan.serverTimestampMs())));
    } else if (op < 7) {
      localOperation(c, in);
    } else {
      // Up to 16 s: a few steps reach the call timers (45 s at most), without idle minutes.
      c.rt.advance(int64_t(in.byte() % 64) * 250);
    }
    c.rt.advance(5);
  }
  // Whatever happened, hanging up and waiting out every timer brings the manager back to idle.
  c.manager->hangupAndCloseSession();
  c.rt.advance(60000);  // beyond the longest call timer (45 s)
  if (c.manager->currentCallState() != tlk::TLKCallStateIdle) std::abort();
  return 0;
}
