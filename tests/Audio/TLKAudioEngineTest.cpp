/*
 * Tests the audio engine end to end on the virtual device and loopback session. It covers the
 * capture filter chain chosen by mode, noise-suppression policy, the extra canceller and the
 * recorder. It also covers encoder complexity, sample-rate changes, audio both ways and mute. The
 * rest cover speaker routing, interruptions, media-services resets, other phone calls, session
 * preparation, denoise level, the recorder, DTX by participants and the starting frame duration.
 * start sets the mode before Start and asserts the engine runs.
 */
#include "Audio/TLKAudioEngine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Audio/EngineFixture.h"
#include "Audio/ReceiveFixture.h"
#include "Audio/TLKAudioReceiver.h"
#include "Platform/System/ApplicationState.h"
#include "Support/AudioSignals.h"
#include "Transport/TLKDevicePolicy.h"

namespace tlk {
namespace {

using testing::Contains;
using testing::HasSubstr;

class AudioEngineTest : public test::EngineFixture {
 protected:
  AudioEngineTest() {
    TLKTransportStatistics stats;
    // CarriesAudioBothWays relies on this suggested bitrate of 150 to get 10 ms frames.
    stats.suggestedAudioBitrate = 150;
    session->setStatistics(stats);
  }
  void start(uint16_t mode = 1) {
    engine->setMode(mode);
    engine->Start();
    ASSERT_TRUE(engine->isRunning());
  }
};

TEST_F(AudioEngineTest, StartBuildsTheFilterChainForTheCall) {
  struct Case {
    const char* name;
    uint16_t mode;
    bool extraCanceller, supportDenoise, recorder;
    std::vector<uint16_t> types;
    const char* logged;
  };
  // Types are in chain order: mode 2 gives type 1, logged as rnnoise, and mode 1 gives type 2,
  // logged as speex. The extra canceller puts type 4 first and the recorder appends type 6. With
  // supportDenoise off and no canceller the chain is empty.
  const Case cases[] = {
      {"multiparty", 2, false, true, false, {1}, "addFilter:rnnoise"},
      {"one-to-one", 1, false, true, false, {2}, "addFilter:speex"},
      {"one-to-one, extra canceller", 1, true, true, false, {4, 1}, "addFilter:rnnoise"},
      {"with recorder", 2, true, true, true, {4, 1, 6}, "addFilter:rnnoise"},
      {"no noise suppression", 1, false, false, false, {}, nullptr},
  };
  for (const auto& c : cases) {
    sdwan.devicePolicy().supportDenoise = c.supportDenoise;
    engine->setAlterAECEnabled(c.extraCanceller);
    engine->setAudioRecorderEnabled(c.recorder);
    // Cleared per case so log.has sees only this start's lines.
    log.clear();
    start(c.mode);
    EXPECT_EQ(filterTypes(), c.types) << c.name;
    if (c.logged) {
      EXPECT_TRUE(log.has(TLKLogLevelInfo, c.logged)) << c.name;
    }
    // The device's voice-processing unit cancels echo exactly when the extra canceller is off;
    // with it on, the device bypasses voice processing.
    EXPECT_EQ(engine->audioGraph()->usingAudioProcessingUnitForEchoCancel(), !c.extraCanceller) << c.name;
    EXPECT_EQ(device->bypassVoiceProcessing(), c.extraCanceller) << c.name;
    engine->Stop();
    EXPECT_FALSE(engine->audioRecorderEnabled()) << "must be enabled again for the next call";
    EXPECT_TRUE(engine->captureFilters().empty());
  }
}

TEST_F(AudioEngineTest, TheEncoderWorksHarderUnlessTheDeviceIsLowEnd) {
  for (bool lowEnd : {false, true}) {
    sdwan.devicePolicy().isLowEndDevice = lowEnd;
    start();
    EXPECT_EQ(engine->audioSessionOut()->getEncoderComplexity(), lowEnd ? 1 : 8) << lowEnd;
    engine->Stop();
  }
}

TEST_F(AudioEngineTest, ModeChangeSwapsTheNoiseFilterUnlessTheExtraCancellerRuns) {
  engine->setAlterAECEnabled(false);
  start(2);
  EXPECT_EQ(filterTypes(), std::vector<uint16_t>{1});
  log.clear();
  engine->setMode(1);
  EXPECT_EQ(filterTypes(), std::vector<uint16_t>{2});
  EXPECT_TRUE(log.has(TLKLogLevelInfo, "addFilter:speex"));
  engine->setMode(1);
  // Setting the same mode again adds no filter, so only one addFilter line exists since the clear.
  EXPECT_EQ(log.countStarting(TLKLogLevelInfo, "addFilter:"), 1u);

  engine->setAlterAECEnabled(true);
  engine->setMode(2);
  engine->setMode(1);
  // With the extra canceller on, mode 1 keeps type 1 behind type 4 instead of swapping to type 2.
  EXPECT_EQ(filterTypes(), (std::vector<uint16_t>{4, 1}));
}

TEST_F(AudioEngineTest, SampleRateChangesOnlyWhileStopped) {
  start();
  engine->setAudioSampleRate(16000);
  // While running the request is only logged and the rate stays 48000. After Stop the same call
  // reaches both the graph and the device stream at the next start.
  EXPECT_TRUE(log.has(TLKLogLevelInfo, "Can not change sampleRate when running"));
  EXPECT_EQ(engine->getAudioSampleRate(), 48000);
  engine->Stop();
  engine->setAudioSampleRate(16000);
  start();
  EXPECT_EQ(engine->audioGraph()->sampleRate(), 16000);
  EXPECT_EQ(device->stream().sampleRate, 16000);
}

// The microphone's words go out as packets; a remote member's packets come out of the loudspeaker.
TEST_F(AudioEngineTest, CarriesAudioBothWays) {
  device->setMicrophone(MicrophoneSource::samples(test::speechLike(48000, 48000 * 2), 48000, true));
  session->setActiveParticipants({1, 7});
  start();
  rt.advance(1000);
  const auto sent = sentAudio();
  // One second of 10 ms frames is 100 packets, with 3 of slack at the edges.
  EXPECT_NEAR(double(sent.size()), 100, 3) << "10 ms frames at a suggested 150";
  // The int16_t casts let the check hold across the wrap from 32767 to -32768.
  for (size_t i = 1; i < sent.size(); ++i) EXPECT_EQ(int16_t(sent[i].seqId), int16_t(sent[i - 1].seqId + 1));
  EXPECT_GT(engine->getCurrentRecordingSeqid(), 90);

  test::RemoteSender remote(7, sdwan.logger());
  const auto tone = test::pulsingTone(48000, 48000 * 2, 600, 4000);
  device->clearSpeakerSamples();
  for (int f = 0; f < 100; ++f) {
    // 960 samples per packet are 20 ms at 48000 Hz; 100 packets cover the two-second tone.
    const auto packet = remote.encode(&tone[size_t(f) * 960]);
    session->deliverAudio(packet.payload, packet.context, packet.seqId, 7);
    rt.advance(20);
  }
  const auto heard = device->speakerSamples();
  ASSERT_GE(heard.size(), 48000u);
  EXPECT_GT(test::toneAmplitude(std::span(heard).last(24000), 48000, 600), 1800);
  EXPECT_GT(engine->getCurrentPlayingSeqidOf(7), 80);
  // Frame duration is tracked per member: 20 for member 7, who sent 20 ms packets, and 10 for
  // member 8, who sent nothing.
  EXPECT_EQ(engine->getAudioFrameMsOf(7), 20);
  EXPECT_EQ(engine->getAudioFrameMsOf(8), 10);
  // Runs queued tasks so the volume callbacks reach the delegate before the checks.
  rt.advance(0);
  EXPECT_THAT(delegate->volumes, Contains(testing::Pair(7, testing::Gt(500))));
  EXPECT_FALSE(delegate->ownVolumes.empty());
}

TEST_F(AudioEngineTest, MuteSendsSilenceAndTellsTheTransport) {
  device->setMicrophone(MicrophoneSource::samples(test::speechLike(48000, 48000), 48000, true));
  start();
  engine->setMute(true);
  EXPECT_TRUE(session->appState().muted);
  rt.advance(200);
  const size_t before = sentAudio().size();
  rt.advance(3000);
  EXPECT_LE(sentAudio().size() - before, 4u) << "one silent packet a second";
  engine->Stop();
  EXPECT_FALSE(engine->isMuted());
  // After Stop mute is cleared and output is refused with -1.
  EXPECT_EQ(engine->outputAudioData(std::vector<uint8_t>{1, 2}, TLKAudioFrameContext{}, 1), -1);
}

TEST_F(AudioEngineTest, SpeakerWaitsForHeadphonesToGo) {
  start();
  audioSession.setHeadphonesConnected(true);
  log.clear();
  engine->setSpeaker(true);
  EXPECT_TRUE(log.has(TLKLogLevelInfo, "setSpeaker cancelled because headset or bluetooth is plugged in"));
  EXPECT_FALSE(engine->isSpeakerOn());
  // The route change re-applies the wanted speaker.
  audioSession.setHeadphonesConnected(false);
  // Unplugging the headphones raises a route change with reason 2, and the engine then applies the
  // speaker request it had cancelled.
  EXPECT_TRUE(log.has(TLKLogLevelInfo, "handleAudioRouteChange Reason(2): OldDeviceUnavailable"));
  EXPECT_TRUE(engine->isSpeakerOn());
  engine->setSpeaker(false);
  EXPECT_EQ(audioSession.portOverride(), AudioSession::PortOverride::None);
  // failNext makes only the next override fail, with that message, which the engine logs as a
  // warning.
  audioSession.failNext(AudioSession::Operation::OverrideOutputAudioPort, "no route");
  engine->setSpeaker(true);
  EXPECT_TRUE(log.has(TLKLogLevelWarning, "setSpeaker error:no route"));
  audioSession.changeRoute(AudioRouteChangeReason(5));
  // A reason with no name is logged as (null).
  EXPECT_TRUE(log.has(TLKLogLevelInfo, "handleAudioRouteChange Reason(5): (null)"));
}

TEST_F(AudioEngineTest, ExtraCancellerSwitchRebuildsTheDevicePath) {
  const bool initial = engine->isAlterAECEnabled();
  start(1);
  engine->setAlterAECEnabled(initial);
  // Setting the current value still logs the call.
  EXPECT_TRUE(log.has(TLKLogLevelInfo, tlk::format("setAlterAECEnabled:%d", int(initial))));
  engine->setAlterAECEnabled(false);
  const auto before = engine->audioGraph();
  engine->setAlterAECEnabled(true);
  // Switching the extra canceller on replaces the graph with a new running one that does not use
  // the device unit for echo cancellation, and adds type 4.
  EXPECT_NE(engine->audioGraph(), before);
  EXPECT_TRUE(engine->audioGraph()->isAUGraphRunning());
  EXPECT_FALSE(engine->audioGraph()->usingAudioProcessingUnitForEchoCancel());
  EXPECT_THAT(filterTypes(), Contains(4));
  EXPECT_TRUE(log.has(TLKLogLevelInfo, "setAlterAECEnabled:1, start software AEC as device policy is:1"));
  engine->setAlterAECEnabled(false);
  EXPECT_THAT(filterTypes(), testing::Not(Contains(4)));
  EXPECT_TRUE(log.has(TLKLogLevelInfo, "setAlterAECEnabled:0, stop software AEC as device policy is:1"));
  // The graph is still running 100 ms after the canceller is switched off again.
  rt.advance(100);
  EXPECT_TRUE(engine->audioGraph()->isAUGraphRunning());
}

TEST_F(AudioEngineTest, InterruptionStopsAndResumesTheDevice) {
  start();
  audioSession.beginInterruption();
  EXPECT_FALSE(engine->audioGraph()->isAUGraphRunning());
  EXPECT_TRUE(session->appState().audioInterrupted);
  audioSession.endInterruption();
  EXPECT_TRUE(engine->audioGraph()->isAUGraphRunning());
  EXPECT_FALSE(session->appState().audioInterrupted);
  // Ending while running changes nothing: the session is not prepared again.
  audioSession.failNext(AudioSession::Operation::SetCategory, "busy");
  audioSession.endInterruption();
  EXPECT_FALSE(log.has(TLKLogLevelWarning, "setCategory err:busy"));
}

TEST_F(AudioEngineTest, MediaServicesResetMakesANewGraph) {
  start();
  const auto before = engine->audioGraph();
  audioSession.resetMediaServices();
  EXPECT_NE(engine->audioGraph(), before);
  EXPECT_TRUE(engine->audioGraph()->isAUGraphRunning());
  EXPECT_TRUE(log.has(TLKLogLevelWarning,
                      "handleMediaServicesReset: AVAudioSessionMediaServicesWereResetNotification"));
  const size_t sent = sentAudio().size();
  device->setMicrophone(MicrophoneSource::samples(test::speechLike(48000, 48000), 48000, true));
  rt.advance(500);
  // 500 ms of 10 ms frames is about 50 packets; more than 40 shows the new graph captures and
  // sends.
  EXPECT_GT(sentAudio().size(), sent + 40);
}

TEST_F(AudioEngineTest, AnotherPhoneCallInterruptsTheApplication) {
  ApplicationState app(notifications);
  start();
  // With only the current call listed, going inactive is not an interruption. Once another call
  // appears the next inactive state is, and becoming active clears it.
  callObserver.setCallUUIDs({"call-ours"});
  app.setState(ApplicationStateKind::Inactive);
  EXPECT_FALSE(session->appState().interrupted);
  callObserver.setCallUUIDs({"call-ours", "cellular"});
  app.setState(ApplicationStateKind::Active);
  app.setState(ApplicationStateKind::Inactive);
  EXPECT_TRUE(session->appState().interrupted);
  app.setState(ApplicationStateKind::Active);
  EXPECT_FALSE(session->appState().interrupted);
  // Back in front with the device stopped: it is started again.
  engine->audioGraph()->AUGraphStop();
  callObserver.setCallUUIDs({});
  app.setState(ApplicationStateKind::Inactive);
  app.setState(ApplicationStateKind::Active);
  EXPECT_TRUE(engine->audioGraph()->isAUGraphRunning());
  EXPECT_EQ(log.countStarting(TLKLogLevelInfo, "重新启动AuGraph"), 1u);
}

TEST_F(AudioEngineTest, PreparingTheAudioSession) {
  struct Case {
    AudioSession::Operation failing;
    const char* logged;
    bool prepared;
  };
  const Case cases[] = {
      {AudioSession::Operation::SetCategory, "setCategory err:denied", true},
      {AudioSession::Operation::SetActive, "setActive err:denied", false},
      {AudioSession::Operation::SetPreferredIOBufferDuration, "setPreferredIOBufferDuration err:denied",
       true},
  };
  for (const auto& c : cases) {
    // Each case arms one failure: a SetActive failure leaves the engine unprepared, while the
    // other two only log warnings.
    audioSession.failNext(c.failing, "denied");
    engine->PrepareAudioSession();
    EXPECT_TRUE(log.has(TLKLogLevelWarning, c.logged));
    EXPECT_EQ(engine->isPrepared(), c.prepared) << c.logged;
  }
  // A final clean prepare shows the settled setup: play-and-record, voice chat mode, active, and a
  // 10 ms preferred I/O buffer.
  engine->PrepareAudioSession();
  EXPECT_EQ(audioSession.category(), AudioSession::kCategoryPlayAndRecord);
  EXPECT_EQ(audioSession.mode(), AudioSession::kModeVoiceChat);
  EXPECT_EQ(audioSession.categoryOptions(), 0x25u);
  EXPECT_TRUE(audioSession.isActive());
  EXPECT_DOUBLE_EQ(audioSession.preferredIOBufferDuration(), 0.01);
}

TEST_F(AudioEngineTest, DenoiseLevelReachesFiltersAndReportOnlyWhenValid) {
  engine->setAlterAECEnabled(false);
  start(2);
  rt.advance(0);
  // Forgets the quality calls made during start, so only denoise changes are journaled.
  journal->clear();
  engine->setDenoiseLevel(7);
  // 7 and -1 are rejected; only 1 is kept and recorded in the quality report as
  // lowerDenoiseLevel(1).
  engine->setDenoiseLevel(-1);
  engine->setDenoiseLevel(1);
  rt.advance(0);
  EXPECT_EQ(engine->getDenoiseLevel(), 1);
  EXPECT_THAT(*journal, testing::ElementsAre(HasSubstr("lowerDenoiseLevel(1)")));
}

TEST_F(AudioEngineTest, RecorderHandsTheCallToTheApplication) {
  start();
  engine->setAudioRecorderEnabled(true);
  rt.advance(1000);
  // 96000 bytes are one second of 16-bit mono at 48000 Hz; the 1920-byte tolerance is one 20 ms
  // block.
  EXPECT_NEAR(double(delegate->recorded), 96000, 1920);
  engine->setAudioRecorderEnabled(false);
  const size_t before = delegate->recorded;
  rt.advance(200);
  EXPECT_EQ(delegate->recorded, before);
}

TEST_F(AudioEngineTest, PlaybackWhileStoppedIsSilent) {
  std::vector<int16_t> block(480, 1234);
  // One channel of 960 bytes, i.e. 480 samples prefilled with 1234; a stopped engine zeros them
  // all.
  AudioBuffer buffer{1, 960, block.data()};
  engine->onRequestAudioPlaybackData(buffer);
  EXPECT_EQ(block, std::vector<int16_t>(480, 0));
  EXPECT_TRUE(log.has(TLKLogLevelInfo, "audioEngine Stopped"));
}

TEST_F(AudioEngineTest, ParticipantsDecideDtx) {
  start(2);
  std::vector<int64_t> six = {2, 3, 4, 5, 6, 7};
  // Six participants turn DTX on with a forced interval of 1.0; the three-member list that follows
  // turns it off.
  engine->setActiveParticipants(six);
  EXPECT_TRUE(engine->audioSessionOut()->dtxEnabled());
  EXPECT_FLOAT_EQ(engine->audioSessionOut()->dtxForceInterval(), 1.0f);
  engine->setActiveParticipants(std::vector<int64_t>{2, 3, 8040001});
  EXPECT_FALSE(engine->audioSessionOut()->dtxEnabled());
}

TEST_F(AudioEngineTest, PreferredModeSetsTheStartingFrameDuration) {
  engine->setAlterAECEnabled(false);
  struct Step {
    int32_t mode;
    bool extraCanceller;
    int32_t frameMs;
  };
  // Steps run in order with state carried over. Without the extra canceller mode 3 gives 20 ms,
  // mode 2 gives 5 ms and mode 1 gives 10 ms. With it on, modes 2 and 7 both give 10 ms.
  const Step steps[] = {{3, false, 20}, {2, false, 5}, {1, false, 10}, {2, true, 10}, {7, true, 10}};
  for (const auto& step : steps) {
    engine->setAlterAECEnabled(step.extraCanceller);
    engine->setAudioPreferredMode(step.mode);
    EXPECT_EQ(engine->getAudioPreferredMode(), step.mode);
    EXPECT_EQ(engine->getAudioFrameMs(), step.frameMs) << "mode " << step.mode;
  }
}

}  // namespace
}  // namespace tlk
