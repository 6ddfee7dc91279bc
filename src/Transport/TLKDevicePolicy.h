#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace tlk {

// Device facts that choose defaults for low-end devices, echo cancellation and noise suppression.
// Settable so that applications and tests can force a kind of device.
struct TLKDevicePolicy {
  std::atomic<bool> isLowEndDevice{false};
  // No platform voice processing on this platform: our own canceller is wanted by default.
  std::atomic<bool> needExtraEchoCancellation{true};
  std::atomic<bool> supportDenoise{true};
  std::atomic<int32_t> supportVideoFrameRate{30};
};

// What the machine is, for reports.
struct TLKDeviceInfo {
  std::string systemName;     // e.g. "Linux"
  std::string systemVersion;  // kernel release
  std::string deviceName;     // host name
  std::string deviceModel;    // machine architecture

  // Read from the running system.
  static TLKDeviceInfo current();
};

// Network classes, ordered so that a lower positive class is the poorer network.
enum TLKReachabilityStatus : int32_t {
  TLKReachabilityNone = 0,
  TLKReachability2G = 1,
  TLKReachability3G = 2,
  TLKReachability4G = 3,
  TLKReachability5G = 4,
  TLKReachabilityWiFi = 5,
};

class TLKNetworkState {
 public:
  int32_t reachabilityStatus() const { return status_.load(); }
  void setReachabilityStatus(int32_t status) { status_.store(status); }
  std::string reachabilityStatusString() const;

 private:
  std::atomic<int32_t> status_{TLKReachabilityWiFi};
};

}  // namespace tlk
