// The engine on the real runtime, its threads as an application has them: the device's audio thread
// captures and plays, the transport's delivery thread hands in packets, and the application starts,
// mutes and stops from its own. CI runs these under ThreadSanitizer.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "Audio/ReceiveFixture.h"
#include "Audio/TLKAudioEngine.h"
#include "CallQualityReport/TLKCallQualityMgr.h"
#include "CallQualityReport/TempDir.h"
#include "Platform/Audio/AudioSession.h"
#include "Platform/Audio/VirtualAudioDevice.h"
#include "Platform/System/CallObserver.h"
#include "Runtime/NotificationCenter.h"
#include "Runtime/RealRuntime.h"
#include "Support/AudioSignals.h"
#include "Transport/Loopback/TLKLoopbackSession.h"
#include "Transport/Loopback/TLKLoopbackTransport.h"
#include "Transport/TLKSdwan.h"

namespace tlk::test {
namespace {

constexpr int64_t kPeer = 2;

// Polls until `done` holds; real threads need real time, bounded generously for sanitizer builds.
bool eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

class AudioEngineThreadsTest : public ::testing::Test {
 protected:
  AudioEngineThreadsTest() {
    rt.startMainThread();
    quality.createNewData();
    device->setMicrophone(MicrophoneSource::samples(speechLike(48000, 48000), 48000, true));
    session->setActiveParticipants({1, kPeer});
    engine->setTransportSession(session);
  }
  ~AudioEngineThreadsTest() override { engine->Stop(); }

  size_t sentAudio() const {
    size_t n = 0;
    for (const auto& s : session->sent()) n += s.kind == TLKLoopbackSession::Kind::Audio;
    return n;
  }

  RealRuntime rt;
  TLKSdwan sdwan{rt, std::make_shared<TLKLoopbackTransport>()};
  TempDir documents;
  TLKCallQualityMgr quality{sdwan, {}, documents.path()};
  NotificationCenter notifications;
  AudioSession audioSession{notifications};
  CallObserver callObserver;
  std::shared_ptr<VirtualAudioDevice> device = VirtualAudioDevice::create(rt);
  std::shared_ptr<TLKAudioEngine> engine =
      TLKAudioEngine::make({.service = sdwan,
                            .quality = quality,
                            .notifications = notifications,
                            .audioSession = audioSession,
                            .callObserver = callObserver,
                            .devices = device,
                            .currentCallUUID = [] { return std::string(); }});
  std::shared_ptr<TLKLoopbackSession> session =
      std::make_shared<TLKLoopbackSession>(900, 1, std::vector<std::string>{});
};

TEST_F(AudioEngineThreadsTest, SendsAndPlaysWhileTheTransportDeliversFromItsOwnThread) {
  engine->Start();
  // The peer's packets arrive at its pace on a queue of their own, as on the transport's thread.
  struct Peer {
    explicit Peer(TLKLogger& logger) : sender(kPeer, logger) {}
    RemoteSender sender;
    std::vector<int16_t> voice = speechLike(48000, 48000);
    size_t at = 0;
  };
  auto peer = std::make_shared<Peer>(sdwan.logger());
  auto transport = rt.makeSerialQueue("transport delivery");
  const TimerHandle delivery = transport->every(0.02, [peer, s = session] {
    const auto packet = peer->sender.encode(peer->voice.data() + peer->at);
    peer->at = (peer->at + 960) % (peer->voice.size() - 960);
    s->deliverAudio(packet.payload, packet.context, packet.seqId, kPeer);
  });
  EXPECT_TRUE(eventually([&] { return sentAudio() >= 20; }));
  EXPECT_TRUE(eventually([&] { return engine->getCurrentPlayingSeqidOf(kPeer) > 10; }));
  engine->setMute(true);
  engine->setMute(false);
  delivery.cancel();
  engine->Stop();
  const size_t afterStop = sentAudio();
  engine->Stop();  // twice is harmless
  EXPECT_EQ(sentAudio(), afterStop);
}

TEST_F(AudioEngineThreadsTest, StartAndStopFromAnotherThreadWhileTheDeviceRuns) {
  for (int round = 0; round < 3; ++round) {
    std::thread app([&] { engine->Start(); });
    app.join();
    EXPECT_TRUE(eventually([&] { return sentAudio() > size_t(round) * 5 + 5; }));
    std::thread stopper([&] { engine->Stop(); });
    stopper.join();
  }
}

}  // namespace
}  // namespace tlk::test
