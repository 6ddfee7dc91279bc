// Platform and transport notifications that become report entries.
#include <future>

#include "CallQualityReport/Models/TLKP2PInfo.h"
#include "CallQualityReport/TLKCallQualityMgr.h"
#include "CallQualityReport/TLKCallQualityReport.h"
#include "CallQualityReport/TLKQualitySections.h"
#include "Platform/System/ApplicationState.h"
#include "Runtime/Dict.h"
#include "Runtime/NotificationCenter.h"
#include "Transport/TLKSdwan.h"

namespace tlk {

// Observers go first, since their handlers call lastQualityData on this manager and would
// otherwise run after it is gone.
TLKCallQualityMgr::~TLKCallQualityMgr() {
  if (observed_) {
    for (auto token : observerTokens_) observed_->removeObserver(token);
  }
  // What was queued before runs first; then the reports and their timers end with the manager.
  onQueue([](State& s) {
    s.detached = true;
    s.report.reset();
    s.realTimeReport.reset();
    s.finishedRealTimeReport.reset();
  });
  // On threads, the task running now (which may use the service) finishes before the manager goes.
  if (!queue_->isCurrent() && !state_->service->runtime().isSimulated()) {
    std::promise<void> idle;
    queue_->async([&idle] { idle.set_value(); });
    idle.get_future().wait();
  }
}

// Observing the same centre returns early; switching centres drops every earlier observer before
// adding new ones.
void TLKCallQualityMgr::observe(NotificationCenter& center) {
  if (observed_ == &center) return;
  if (observed_) {
    for (auto token : observerTokens_) observed_->removeObserver(token);
    observerTokens_.clear();
  }
  observed_ = &center;
  const Clock* clock = &state_->service->runtime().clock();
  using Handler = std::function<void(TLKCallQualityReport&, const Dict&, int64_t)>;
  auto on = [&](const char* name, Handler handler) {
    observerTokens_.push_back(
        center.addObserver(name, nullptr, [this, clock, handler](const Notification& n) {
          const int64_t now = clock->wallMs();
          // Handlers run on the quality queue and are skipped while no report exists.
          lastQualityData(
              [handler, info = n.userInfo, now](const std::shared_ptr<TLKCallQualityReport>& report) {
                if (report) handler(*report, info, now);
              });
        }));
  };
  on("tlkReceiveP2pData", [](TLKCallQualityReport& r, const Dict&, int64_t now) {
    r.sectionModels().important().p2pInfo.begin(now);
  });
  // An enabled relay sets the begin time to 0, a disabled one to -1.
  on("tlkP2pRelayReadyChange", [](TLKCallQualityReport& r, const Dict& info, int64_t) {
    r.sectionModels().important().p2pInfo.setIsRelayBeginTime(
        dict::getBool(info, "enable").value_or(false) ? 0 : -1);
  });
  on("tlkP2pSuccessChange", [](TLKCallQualityReport& r, const Dict& info, int64_t now) {
    r.sectionModels().important().p2pInfo.recordConnected(dict::getBool(info, "enable").value_or(false),
                                                          dict::getInt64(info, "uid").value_or(0), now);
  });
  on("tlkP2pRelayStart", [](TLKCallQualityReport& r, const Dict&, int64_t now) {
    TLKP2PInfo& p2p = r.sectionModels().important().p2pInfo;
    // Only a begin time below 1 (the 0 or -1 set above) is replaced, so the first relay start is
    // kept.
    if (p2p.isRelayBeginTime() < 1) p2p.setIsRelayBeginTime(now);
  });
  // Background time for uploads is a suspending platform's concern; here only the video stalls pause.
  on(ApplicationState::kDidEnterBackground, [](TLKCallQualityReport& r, const Dict&, int64_t now) {
    // Entering the background disables stall collection for every video member; becoming active
    // enables it again.
    if (auto* video = r.videoLostRateCollection()) video->enableAll(false, now);
  });
  on(ApplicationState::kDidBecomeActive, [](TLKCallQualityReport& r, const Dict&, int64_t now) {
    if (auto* video = r.videoLostRateCollection()) video->enableAll(true, now);
  });
}

}  // namespace tlk
