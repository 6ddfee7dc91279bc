/*
 * Fixture for engine tests. It builds one TLKAudioEngine wired to the quality fixture's service
 * and report, an audio session on its own notification center, a call observer, a virtual device,
 * and a callback returning currentCall. The constructor creates the quality data, then attaches a
 * recording delegate and a loopback transport session. The destructor stops the engine, so every
 * test ends stopped. filterTypes and sentAudio read back the capture filter chain and the audio
 * packets the session sent.
 */
#pragma once

#include <memory>
#include <vector>

#include "Audio/TLKAudioEngine.h"
#include "CallQualityReport/QualityFixture.h"
#include "Platform/Audio/AudioSession.h"
#include "Platform/Audio/VirtualAudioDevice.h"
#include "Platform/System/CallObserver.h"
#include "Transport/Loopback/TLKLoopbackSession.h"

namespace tlk::test {

class EngineDelegate : public TLKAudioEngineDelegate {
 public:
  void onAudioVolume(int32_t volume, int64_t uid) override { volumes.emplace_back(uid, volume); }
  void onAudioVolumeOfSelf(int32_t volume) override { ownVolumes.push_back(volume); }
  void onAudioRecorderData(std::span<const uint8_t> data) override { recorded += data.size(); }
  std::vector<std::pair<int64_t, int32_t>> volumes;
  std::vector<int32_t> ownVolumes;
  size_t recorded = 0;
};

// One audio engine on a virtual device, with a loopback transport session for call 900 of member 1.
class EngineFixture : public QualityFixture {
 protected:
  EngineFixture() {
    quality.createNewData();
    engine->setDelegate(delegate);
    engine->setTransportSession(session);
  }
  ~EngineFixture() override { engine->Stop(); }

  std::vector<uint16_t> filterTypes() const {
    std::vector<uint16_t> types;
    // Types come back in the chain's order, which is what the tests compare against.
    for (const auto& filter : engine->captureFilters()) types.push_back(filter->filterType());
    return types;
  }
  std::vector<TLKLoopbackSession::Sent> sentAudio() const {
    std::vector<TLKLoopbackSession::Sent> audio;
    // The loopback session records every kind it sends; only Audio entries are kept, in send
    // order.
    for (auto& s : session->sent())
      if (s.kind == TLKLoopbackSession::Kind::Audio) audio.push_back(s);
    return audio;
  }

  NotificationCenter notifications;
  // Built from notifications, so it must stay declared after it.
  AudioSession audioSession{notifications};
  CallObserver callObserver;
  std::string currentCall = "call-ours";
  std::shared_ptr<VirtualAudioDevice> device = VirtualAudioDevice::create(rt);
  std::shared_ptr<TLKAudioEngine> engine =
      TLKAudioEngine::make({.service = sdwan,
                            .quality = quality,
                            .notifications = notifications,
                            .audioSession = audioSession,
                            .callObserver = callObserver,
                            .devices = device,
                            .currentCallUUID = [this] { return currentCall; }});
  std::shared_ptr<EngineDelegate> delegate = std::make_shared<EngineDelegate>();
  std::shared_ptr<TLKLoopbackSession> session =
      std::make_shared<TLKLoopbackSession>(900, 1, std::vector<std::string>{});
};

}  // namespace tlk::test
