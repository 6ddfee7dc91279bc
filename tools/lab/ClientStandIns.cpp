#include "ClientStandIns.h"

#include "Call/TLKCallKit.h"
#include "CallQualityReport/TLKCallQualityMgr.h"
#include "Platform/System/ApplicationState.h"
#include "Platform/System/HeadlessCallScreen.h"
#include "Platform/System/LocalNotifications.h"

namespace tlk::lab {

// The documents directory exists before the quality manager that uses it is made, and appState
// relies on notifications, which is declared and so constructed before it.
ClientStandIns::ClientStandIns(sim::SimScenario& world, int64_t uid, bool ckEnable,
                               std::filesystem::path documentsPath)
    : entry(world.addClient(uid, ckEnable)), documents(std::move(documentsPath)) {
  TLKSdwan& sdwan = *entry.sdwan;
  std::filesystem::create_directories(documents);
  appState = std::make_unique<ApplicationState>(notifications);
  localNotifications = std::make_unique<LocalNotifications>(sdwan.runtime());
  screen = std::make_shared<HeadlessCallScreen>();
  callKit = TLKCallKit::create(screen, sdwan.runtime().mainQueue(), sdwan.logger(), "TLKitLab");
  quality = std::make_unique<TLKCallQualityMgr>(sdwan, TLKCallQualityDataFactory{}, documents);
}

// The quality manager goes first, so its cache directory is removed only after nothing uses it;
// removal errors are ignored.
ClientStandIns::~ClientStandIns() {
  quality.reset();
  std::error_code ignored;
  std::filesystem::remove_all(documents, ignored);
}

// The dependencies refer to this object's members, so the call manager built from them must not
// outlive it.
TLKCallManager::Dependencies ClientStandIns::callManagerDependencies(std::shared_ptr<TLKMediaBinding> media) {
  return {*entry.sdwan, notifications, callKit, *localNotifications, *appState, *quality, std::move(media)};
}

}  // namespace tlk::lab
