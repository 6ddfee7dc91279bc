#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "Call/TLKCallManager.h"
#include "Runtime/NotificationCenter.h"
#include "Transport/Sim/SimScenario.h"

namespace tlk {
class ApplicationState;
class HeadlessCallScreen;
class LocalNotifications;
class TLKCallKit;
class TLKCallQualityMgr;
}  // namespace tlk

namespace tlk::lab {

// One client on the simulated network with its platform stand-ins (call screen, notifications,
// application state) and its quality manager, whose report cache lives in `documents` (removed with
// the client). Its call manager is built on top with the media binding of choice.
struct ClientStandIns {
  ClientStandIns(sim::SimScenario& world, int64_t uid, bool ckEnable, std::filesystem::path documents);
  ~ClientStandIns();
  ClientStandIns(const ClientStandIns&) = delete;
  ClientStandIns& operator=(const ClientStandIns&) = delete;

  int64_t uid() const { return entry.uid(); }
  TLKCallManager::Dependencies callManagerDependencies(std::shared_ptr<TLKMediaBinding> media);

  sim::SimScenario::Client& entry;
  std::filesystem::path documents;
  NotificationCenter notifications;
  std::unique_ptr<ApplicationState> appState;
  std::unique_ptr<LocalNotifications> localNotifications;
  std::shared_ptr<HeadlessCallScreen> screen;
  std::shared_ptr<TLKCallKit> callKit;
  std::unique_ptr<TLKCallQualityMgr> quality;
};

}  // namespace tlk::lab
