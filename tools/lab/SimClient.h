#pragma once

#include <cstdint>
#include <memory>

#include "TLKit.h"
#include "Transport/Sim/SimScenario.h"

namespace tlk {
class ApplicationState;
class AudioDeviceProvider;
class AudioSession;
class HeadlessCallScreen;
class LocalNotifications;
class TLKCallKit;
class TLKCallManager;
class TLKCallQualityMgr;
class TLKMediaBinding;
}  // namespace tlk

namespace tlk::lab {

// One client on the simulated network: a TLKit on the world's client of that uid, with a headless
// call screen that tests drive. Its parts are named here for the tests and the lab.
struct SimClient {
  struct Options {
    bool ckEnable = false;
    // Null: the engines.
    std::shared_ptr<TLKMediaBinding> media;
    // Null: a virtual audio device.
    std::shared_ptr<AudioDeviceProvider> audioDevices;
  };

  SimClient(sim::SimScenario& world, int64_t uid, Options options);
  ~SimClient();
  SimClient(const SimClient&) = delete;
  SimClient& operator=(const SimClient&) = delete;

  int64_t uid() const { return entry.uid(); }

  sim::SimScenario::Client& entry;
  std::shared_ptr<HeadlessCallScreen> screen;
  TLKit kit;
  NotificationCenter& notifications;
  ApplicationState* appState;
  LocalNotifications* localNotifications;
  AudioSession* audioSession;
  TLKCallKit* callKit;
  TLKCallQualityMgr* quality;
  std::shared_ptr<TLKCallManager> manager;
};

}  // namespace tlk::lab
