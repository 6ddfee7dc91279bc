#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Transport/TLKQualityCollector.h"

namespace tlk {

class TLKSdwan;

struct TLKAccount {
  int64_t vuid = 0;  // own uid
  std::string countryCode;
  bool ckEnable = false;  // use the system call screen
};

class TLKLoginManagerDelegate {
 public:
  virtual ~TLKLoginManagerDelegate() = default;
  virtual void onLogin(int64_t /*vuid*/) {}
  virtual void onLoginFailed(int32_t /*code*/) {}
  virtual void onLogout() {}
  virtual void onKick(int32_t /*reason*/) {}
};

// Login state of the service. The back end (or a test) reports logins, failures, logouts and kicks;
// delegates hear of them on the serial queue.
class TLKLoginManager {
 public:
  explicit TLKLoginManager(TLKSdwan& service);

  void addDelegate(std::weak_ptr<TLKLoginManagerDelegate> delegate);
  bool hasLogin() const;
  // Uid of the last account that logged in, 0 before any.
  int64_t lastVuid() const;
  std::optional<TLKAccount> activeAccount() const;
  void triggerUploadLog();
  uint64_t uploadLogRequests() const;

  // Quality reporting through the active account; without one the address is "" and uploads fail.
  void getRealtimeReportAddress(const std::vector<std::string>& ignoreList, TLKAddressCompletion completion);
  void reportCallQuality(const Dict& reports, TLKUploadCompletion completion);
  void reportFrameData(const Dict& frameData, TLKUploadCompletion completion);

  void login(TLKAccount account);
  void loginFailed(int32_t code);
  void logout();
  void kick(int32_t reason);

 private:
  template <typename Fn>
  void notify(Fn fn);

  TLKSdwan& service_;
  mutable std::mutex mutex_;
  std::optional<TLKAccount> account_;
  int64_t lastVuid_ = 0;
  uint64_t uploadLogRequests_ = 0;
  std::vector<std::weak_ptr<TLKLoginManagerDelegate>> delegates_;
};

}  // namespace tlk
