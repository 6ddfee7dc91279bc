// Signals that arrive in push payloads while the signalling channel sleeps.
#include "Call/TLKCallManager.h"
#include "Runtime/Dict.h"
#include "Transport/TLKSdwan.h"

namespace tlk {

namespace {
// A push carries one small signal; anything far larger is not one of ours.
constexpr size_t kMaxPushedSignalBytes = 64 * 1024;
// How long the platform lets a woken application fetch before it is suspended again.
constexpr double kPushFetchSeconds = 30;
// The fetch result that says new data arrived.
constexpr int32_t kFetchResultNewData = 0;
}  // namespace

bool TLKCallManager::takeInPushedSignal(const Dict& payload) {
  const Dict* signal = dict::find(payload, "signal");
  if (!signal) {
    TLK_LOG(logger(), TLKLogLevelInfo, "push payload without signal");
    return false;
  }
  if (!signal->is_object()) {
    TLK_LOG(logger(), TLKLogLevelWarning, "push payload with an invalid signal, dropped");
    return false;
  }
  const size_t bytes = signal->dump().size();
  if (bytes > kMaxPushedSignalBytes) {
    TLK_LOG(logger(), TLKLogLevelWarning, "push signal of %ld bytes is too large, dropped", int64_t(bytes));
    return false;
  }
  auto packet = std::make_shared<TLKSignalPacket>(*signal, TLKSignalSourceRemoteNotification);
  std::weak_ptr<TLKCallManager> weak = weak_from_this();
  deps_.sdwan.dispatch().runOnSerialQueue([weak, packet] {
    if (auto self = weak.lock()) self->onReceivedSignalPacket(packet);
  });
  return true;
}

void TLKCallManager::didReceiveRemoteNotification(const Dict& payload,
                                                  std::function<void(int32_t)> completion) {
  deps_.sdwan.signalManager().resetUdpSignalChannelIfBackground();
  takeInPushedSignal(payload);
  if (!completion) return;
  Queue& serial = deps_.sdwan.dispatch().sharedQueue();
  serial.after(kPushFetchSeconds, [completion = std::move(completion)] { completion(kFetchResultNewData); });
}

void TLKCallManager::didFinishLaunchingWithRemoteNotification(const Dict& payload) {
  takeInPushedSignal(payload);
}

}  // namespace tlk
