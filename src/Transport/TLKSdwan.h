#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Runtime/Runtime.h"
#include "Transport/TLKDevicePolicy.h"
#include "Transport/TLKDispatch.h"
#include "Transport/TLKLog.h"
#include "Transport/TLKLoginManager.h"
#include "Transport/TLKProcessorUsage.h"
#include "Transport/TLKSignalManager.h"
#include "Transport/TLKTransportBackend.h"

namespace tlk {

class TLKTransportSession;

// This library's version, as the project states it.
const char* TLKSdkVersion();

// The transport service: signalling, sessions, queues, device facts, log. One instance per client;
// several may share a runtime (and a simulated network).
class TLKSdwan {
 public:
  struct Config {
    std::string appID;
    std::string sdkVersion = TLKSdkVersion();
    // Log to use; null gives the instance a log of its own.
    TLKLogger* logger = nullptr;
  };

  TLKSdwan(Runtime& runtime, std::shared_ptr<TLKTransportBackend> backend, Config config);
  TLKSdwan(Runtime& runtime, std::shared_ptr<TLKTransportBackend> backend);
  ~TLKSdwan();
  TLKSdwan(const TLKSdwan&) = delete;
  TLKSdwan& operator=(const TLKSdwan&) = delete;

  // The process's default instance: real runtime, in-process loopback, the shared log.
  static TLKSdwan& sharedSDK();

  Runtime& runtime() { return runtime_; }
  TLKLogger& logger() { return *logger_; }
  TLKDispatch& dispatch() { return dispatch_; }
  TLKSignalManager& signalManager() { return signalManager_; }
  TLKLoginManager& loginManager() { return loginManager_; }
  TLKDevicePolicy& devicePolicy() { return devicePolicy_; }
  const TLKDeviceInfo& deviceInfo() const { return deviceInfo_; }
  TLKProcessorUsage& processorUsage() { return processorUsage_; }
  TLKNetworkState& networkState() { return networkState_; }
  TLKTransportBackend& backend() { return *backend_; }

  const std::string& appID() const { return config_.appID; }
  const std::string& sdkVersion() const { return config_.sdkVersion; }

  std::vector<std::string> selectedUdpRelays() const { return backend_->selectedUdpRelays(); }
  // Keys in relay order; "" for a relay without a key.
  std::vector<std::string> getPubkeyOfUdpRelays(const std::vector<std::string>& relays) const;
  void setPubkeyOfUdpRelay(const std::string& relay, const std::string& pubkey);

  std::shared_ptr<TLKTransportSession> newTransportSessionWithId(int64_t sessionId,
                                                                 const std::vector<std::string>& relays,
                                                                 int32_t type);

  // Share of calls that may go peer to peer, 0 to 100.
  void setP2pEnabledRatio(int32_t ratio);
  int32_t p2pEnabledRatio() const;
  void setTransportationEncryptionEnabled(bool enabled);
  bool isTransportationEncryptionEnabled() const;

  // Server clock, milliseconds since 1970.
  int64_t serverTimestampMs() const;

 private:
  Runtime& runtime_;
  std::shared_ptr<TLKTransportBackend> backend_;
  Config config_;
  std::unique_ptr<TLKLogger> ownLogger_;
  TLKLogger* logger_;
  TLKDispatch dispatch_;
  TLKSignalManager signalManager_;
  TLKLoginManager loginManager_;
  TLKDevicePolicy devicePolicy_;
  TLKDeviceInfo deviceInfo_;
  TLKProcessorUsage processorUsage_;
  TLKNetworkState networkState_;

  mutable std::mutex mutex_;
  std::map<std::string, std::string> relayPubkeys_;
  int32_t p2pEnabledRatio_ = 0;
  bool encryptionEnabled_ = true;
};

// The default instance's server clock.
int64_t serverTimestampMs();

}  // namespace tlk
