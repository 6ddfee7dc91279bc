/*
 * Builds a TLKit on the world's client for the uid and keeps its parts as named fields.
 */
#include "SimClient.h"

#include "Call/TLKCallManager.h"
#include "Platform/System/HeadlessCallScreen.h"

namespace tlk::lab {

// Initialisation follows the field order in the header: entry and screen come first because the
// kit takes both, and the other parts are read from the finished kit, so the raw pointers stay
// valid only as long as this SimClient.
SimClient::SimClient(sim::SimScenario& world, int64_t uid, Options options)
    : entry(world.addClient(uid, options.ckEnable)),
      screen(std::make_shared<HeadlessCallScreen>()),
      kit({.service = entry.sdwan.get(),
           .audioDevices = std::move(options.audioDevices),
           .callScreen = screen,
           .applicationName = "TLKitLab",
           .media = std::move(options.media)}),
      notifications(kit.notifications()),
      appState(&kit.applicationState()),
      localNotifications(&kit.localNotifications()),
      audioSession(&kit.audioSession()),
      callKit(&kit.callKit()),
      quality(&kit.qualityManager()),
      manager(kit.callManagerPtr()) {}

SimClient::~SimClient() = default;

}  // namespace tlk::lab
