/*
 * Builds the service around a runtime and a back end, attaching the back end in the constructor
 * and detaching it in the destructor. It also keeps a small mutex-guarded store of relay public
 * keys, the peer-to-peer ratio and the encryption switch. The process-wide default instance is a
 * function-local static that pairs a real runtime with a loopback back end and the shared log.
 * Server time is the runtime's wall clock plus the back end's offset.
 */
#include "Transport/TLKSdwan.h"

#include <algorithm>

#include "Runtime/RealRuntime.h"
#include "Transport/Loopback/TLKLoopbackTransport.h"

namespace tlk {

TLKSdwan::TLKSdwan(Runtime& runtime, std::shared_ptr<TLKTransportBackend> backend)
    : TLKSdwan(runtime, std::move(backend), Config{}) {}

TLKSdwan::TLKSdwan(Runtime& runtime, std::shared_ptr<TLKTransportBackend> backend, Config config)
    : runtime_(runtime),
      backend_(std::move(backend)),
      config_(std::move(config)),
      ownLogger_(config_.logger ? nullptr : std::make_unique<TLKLogger>(&runtime.clock())),
      logger_(config_.logger ? config_.logger : ownLogger_.get()),
      dispatch_(runtime),
      signalManager_(*this),
      loginManager_(*this),
      deviceInfo_(TLKDeviceInfo::current()) {
  // attach runs last in the constructor, after every member has been built, so the back end
  // receives a complete service.
  backend_->attach(*this);
}

TLKSdwan::~TLKSdwan() {
  backend_->detach();
}

const char* TLKSdkVersion() {
  return TLK_VERSION;
}

TLKSdwan& TLKSdwan::sharedSDK() {
  // The runtime static is declared first, so it is built before sdk and destroyed after it.
  static RealRuntime runtime;
  static TLKSdwan sdk(runtime, std::make_shared<TLKLoopbackTransport>(),
                      Config{.logger = &TLKLogger::shared()});
  return sdk;
}

std::vector<std::string> TLKSdwan::getPubkeyOfUdpRelays(const std::vector<std::string>& relays) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> keys;
  keys.reserve(relays.size());
  for (const auto& relay : relays) {
    auto it = relayPubkeys_.find(relay);
    // A relay without a stored key yields "" at its position, so the result always has
    // relays.size() entries.
    keys.push_back(it == relayPubkeys_.end() ? std::string() : it->second);
  }
  return keys;
}

void TLKSdwan::setPubkeyOfUdpRelay(const std::string& relay, const std::string& pubkey) {
  // An empty relay or key is ignored, leaving any key already stored unchanged.
  if (relay.empty() || pubkey.empty()) return;
  std::lock_guard lock(mutex_);
  relayPubkeys_[relay] = pubkey;
}

std::shared_ptr<TLKTransportSession> TLKSdwan::newTransportSessionWithId(
    int64_t sessionId, const std::vector<std::string>& relays, int32_t type) {
  return backend_->newTransportSession(sessionId, relays, type);
}

void TLKSdwan::setP2pEnabledRatio(int32_t ratio) {
  std::lock_guard lock(mutex_);
  // Out-of-range ratios are clamped: 150 is stored as 100, and -5 as 0.
  p2pEnabledRatio_ = std::clamp(ratio, 0, 100);
}

int32_t TLKSdwan::p2pEnabledRatio() const {
  std::lock_guard lock(mutex_);
  return p2pEnabledRatio_;
}

void TLKSdwan::setTransportationEncryptionEnabled(bool enabled) {
  std::lock_guard lock(mutex_);
  encryptionEnabled_ = enabled;
}

bool TLKSdwan::isTransportationEncryptionEnabled() const {
  std::lock_guard lock(mutex_);
  return encryptionEnabled_;
}

int64_t TLKSdwan::serverTimestampMs() const {
  // Example: a wall clock of 1000 ms with an offset of 250 gives 1250.
  return runtime_.clock().wallMs() + backend_->serverClockOffsetMs();
}

int64_t serverTimestampMs() {
  return TLKSdwan::sharedSDK().serverTimestampMs();
}

}  // namespace tlk
