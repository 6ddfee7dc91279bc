/*
 * Keeps the active account and last uid under one mutex, gates quality reporting on having a
 * login, and tells delegates about login changes. Each state change updates the fields first;
 * notify then snapshots the live delegates and posts one task to the service's serial queue that
 * calls them. Delegates therefore run asynchronously and already see the new state.
 */
#include "Transport/TLKLoginManager.h"

#include "Transport/TLKSdwan.h"

namespace tlk {

TLKLoginManager::TLKLoginManager(TLKSdwan& service) : service_(service) {}

void TLKLoginManager::addDelegate(std::weak_ptr<TLKLoginManagerDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegates_.push_back(std::move(delegate));
}

bool TLKLoginManager::hasLogin() const {
  std::lock_guard lock(mutex_);
  return account_.has_value();
}

int64_t TLKLoginManager::lastVuid() const {
  std::lock_guard lock(mutex_);
  return lastVuid_;
}

std::optional<TLKAccount> TLKLoginManager::activeAccount() const {
  std::lock_guard lock(mutex_);
  return account_;
}

void TLKLoginManager::triggerUploadLog() {
  std::lock_guard lock(mutex_);
  ++uploadLogRequests_;
}

uint64_t TLKLoginManager::uploadLogRequests() const {
  std::lock_guard lock(mutex_);
  return uploadLogRequests_;
}

void TLKLoginManager::getRealtimeReportAddress(const std::vector<std::string>& ignoreList,
                                               TLKAddressCompletion completion) {
  // Without a login the completion runs at once, on the caller's thread, with an empty address and
  // 0.
  if (!hasLogin()) return completion({}, 0);
  service_.backend().getRealtimeReportAddress(ignoreList, std::move(completion));
}

void TLKLoginManager::reportCallQuality(const Dict& reports, TLKUploadCompletion completion) {
  if (!hasLogin()) return completion(false);
  service_.backend().reportCallQuality(reports, std::move(completion));
}

void TLKLoginManager::reportFrameData(const Dict& frameData, TLKUploadCompletion completion) {
  if (!hasLogin()) return completion(false);
  service_.backend().reportFrameData(frameData, std::move(completion));
}

template <typename Fn>
void TLKLoginManager::notify(Fn fn) {
  std::vector<std::shared_ptr<TLKLoginManagerDelegate>> live;
  {
    std::lock_guard lock(mutex_);
    // Expired delegates are pruned here; the strong references taken next keep the rest alive
    // until the queued task runs.
    std::erase_if(delegates_, [](const auto& d) { return d.expired(); });
    for (const auto& d : delegates_) {
      if (auto strong = d.lock()) live.push_back(std::move(strong));
    }
  }
  // fn is copied into the task together with whatever uid, code or reason it captured by value.
  service_.dispatch().runOnSerialQueue([live = std::move(live), fn] {
    for (const auto& d : live) fn(*d);
  });
}

void TLKLoginManager::login(TLKAccount account) {
  const int64_t vuid = account.vuid;
  {
    std::lock_guard lock(mutex_);
    account_ = std::move(account);
    // lastVuid survives logout, failure and kick, which clear only the account.
    lastVuid_ = vuid;
  }
  notify([vuid](TLKLoginManagerDelegate& d) { d.onLogin(vuid); });
}

void TLKLoginManager::loginFailed(int32_t code) {
  {
    std::lock_guard lock(mutex_);
    account_.reset();
  }
  notify([code](TLKLoginManagerDelegate& d) { d.onLoginFailed(code); });
}

void TLKLoginManager::logout() {
  {
    std::lock_guard lock(mutex_);
    account_.reset();
  }
  notify([](TLKLoginManagerDelegate& d) { d.onLogout(); });
}

void TLKLoginManager::kick(int32_t reason) {
  {
    std::lock_guard lock(mutex_);
    account_.reset();
  }
  notify([reason](TLKLoginManagerDelegate& d) { d.onKick(reason); });
}

}  // namespace tlk
