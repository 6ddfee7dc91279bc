#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Runtime/DictFwd.h"

namespace tlk {

namespace codec {
class PixelBuffer;
}
struct TLKCallStatus;
class TLKVideoFrameContext;
class TLKCustomSignal;
struct TLKCallResultInfo;

// What the application hears from the call manager. Every callback is optional; "asked" callbacks
// answer none to fall back to the default.
class TLKCallManagerDelegate {
 public:
  virtual ~TLKCallManagerDelegate() = default;

  virtual void onInvite(int64_t /*sessionId*/, int64_t /*peer*/) {}
  virtual void onReceiveInvite(int64_t /*sessionId*/, int64_t /*from*/, int64_t /*mediaType*/,
                               const std::string& /*title*/) {}
  virtual void onReceiveAccepted(int64_t /*sessionId*/, int64_t /*from*/) {}
  virtual void onReceiveRejected(int64_t /*sessionId*/, int64_t /*from*/, int64_t /*reasonCode*/) {}
  virtual void onReceiveBusy(int64_t /*sessionId*/, int64_t /*from*/) {}
  virtual void onReceiveCancel(int64_t /*sessionId*/, int64_t /*from*/) {}
  virtual void onReceiveRing(int64_t /*sessionId*/, int64_t /*from*/) {}
  virtual void onAccept(int64_t /*sessionId*/, int64_t /*of*/) {}
  virtual void onReject(int64_t /*sessionId*/, int64_t /*of*/) {}
  virtual void onCancel(int64_t /*sessionId*/, int64_t /*to*/) {}
  virtual void onCallingTimeout(int64_t /*sessionId*/, int64_t /*to*/) {}
  virtual void onCalledTimeout(int64_t /*sessionId*/, int64_t /*of*/) {}
  virtual void onCallEstablished(int64_t /*sessionId*/) {}
  virtual void onCallEnd(const TLKCallResultInfo& /*result*/) {}
  virtual void onCallEnd(int64_t /*sessionId*/, int64_t /*reasonCode*/) {}
  virtual void onMemberStateChange(const Dict& /*info*/) {}
  virtual void onMemberJoin(const std::vector<int64_t>& /*uids*/, int64_t /*sessionId*/) {}
  virtual void onMemberLeave(const std::vector<int64_t>& /*uids*/, int64_t /*sessionId*/) {}
  virtual void onBeginRecordForSessionID(int64_t /*sessionId*/) {}
  virtual void onCallStatus(const TLKCallStatus& /*status*/) {}
  virtual void onCallEvent(int32_t /*event*/, int64_t /*uid*/) {}
  virtual void onReceiveCustomSignal(const TLKCustomSignal& /*signal*/) {}
  virtual void onAppCommandReceived(std::span<const uint8_t> /*data*/, int64_t /*from*/) {}
  virtual void onAppDataReceived(std::span<const uint8_t> /*data*/, int64_t /*from*/) {}
  virtual void onAudioVolume(int32_t /*volume*/, int64_t /*from*/) {}
  virtual void onAudioVolumeOfSelf(int32_t /*volume*/) {}
  virtual void onAudioRecorderData(std::span<const uint8_t> /*data*/) {}
  virtual void onRemoteVideoFrameReady(const std::shared_ptr<codec::PixelBuffer>& /*picture*/,
                                       const TLKVideoFrameContext& /*context*/, int64_t /*from*/) {}
  virtual void onLocalVideoFrameReady(const std::shared_ptr<codec::PixelBuffer>& /*picture*/,
                                      const TLKVideoFrameContext& /*context*/) {}
  virtual void suggestPlaySound(int32_t /*sound*/) {}
  virtual std::optional<std::string> nameOfCallerWithUid(int64_t /*uid*/) { return std::nullopt; }
  virtual std::optional<std::string> phoneNumberOfCallerWithUid(int64_t /*uid*/) { return std::nullopt; }
  virtual std::optional<std::string> localizedStringOfKey(const std::string& /*key*/) { return std::nullopt; }
};

}  // namespace tlk
