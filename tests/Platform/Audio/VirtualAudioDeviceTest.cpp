/*
 * Drives VirtualAudioDevice on a SimRuntime, where advance(ms) runs the device's 10 ms cycles
 * deterministically, with RecordingClient as its client. In each cycle the device first asks the
 * client for playback and then delivers captured audio, as the stop-from-render test shows.
 * Captured audio is the microphone source plus, when an echo path is set, the played signal
 * delayed and attenuated; what was played is also kept in memory up to a capacity and can be
 * written to a WAV file. Further tests cover CPU load measured through an injected clock, the
 * fault script, the component lookup and device loss.
 */
#include "Platform/Audio/VirtualAudioDevice.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "Runtime/SimRuntime.h"
#include "Support/AudioSignals.h"

namespace tlk {
namespace {

// Plays a signal (silence after its end) and keeps every captured block with its time stamp.
class RecordingClient : public AudioDeviceClient {
 public:
  // Counts renders; when stopInRender is set, the device is stopped from inside this callback.
  void renderPlayback(std::span<int16_t> block, const AudioTimeStamp& /*time*/) override {
    for (auto& s : block) s = played < toPlay.size() ? toPlay[played++] : 0;
    ++renders;
    if (stopInRender) stopInRender->stop();
  }
  void captureAvailable(std::span<const int16_t> block, const AudioTimeStamp& time) override {
    // Each block's size and time stamp are kept so that tests can check the cadence.
    blockSizes.push_back(int32_t(block.size()));
    times.push_back(time);
    captured.insert(captured.end(), block.begin(), block.end());
  }

  std::vector<int16_t> toPlay;
  size_t played = 0;
  int renders = 0;
  AudioDevice* stopInRender = nullptr;
  std::vector<int32_t> blockSizes;
  std::vector<AudioTimeStamp> times;
  std::vector<int16_t> captured;
};

std::vector<int16_t> ramp(size_t n) {
  std::vector<int16_t> v(n);
  // The first 20000 values all differ, so a shifted or repeated block shows up when compared.
  for (size_t i = 0; i < n; ++i) v[i] = int16_t(i % 20000 - 10000);
  return v;
}

std::filesystem::path tempFile(const std::string& name) {
  // The process id keeps test processes that run at the same time from sharing files.
  return std::filesystem::temp_directory_path() / ("tlk-" + std::to_string(::getpid()) + "-" + name);
}

class VirtualAudioDeviceTest : public ::testing::Test {
 protected:
  void start(int32_t rate, bool capture = true, bool playback = true) {
    // Starts the device with the fixture's client; capture and playback are on unless switched
    // off.
    ASSERT_EQ(device->start({rate, capture, playback}, client), noErr);
  }

  SimRuntime rt;
  std::shared_ptr<VirtualAudioDevice> device = VirtualAudioDevice::create(rt);
  RecordingClient client;
};

TEST_F(VirtualAudioDeviceTest, DeliversOneBlockEvery10MsSummingToTheRate) {
  // At 44100 Hz every block is 441 frames; at 22050 Hz a block would be 220.5, so blocks of 220
  // and 221 frames mix and the 100 blocks still sum to 22050.
  for (int32_t rate : {48000, 44100, 22050, 16000, 8000}) {
    SCOPED_TRACE(rate);
    // A fresh client for each rate; the device is stopped at the end of each pass and started
    // again.
    client = RecordingClient();
    start(rate);
    rt.advance(1000);
    EXPECT_EQ(client.blockSizes.size(), 100u);
    EXPECT_EQ(client.renders, 100);
    EXPECT_EQ(std::accumulate(client.blockSizes.begin(), client.blockSizes.end(), 0), rate);
    for (int32_t size : client.blockSizes) EXPECT_TRUE(size == rate / 100 || size == rate / 100 + 1) << size;
    // Frame and host times advance with the blocks.
    double frames = 0;
    for (size_t i = 0; i < client.times.size(); ++i) {
      // Sample time starts at 0 on each start and grows by the frames delivered; host time grows
      // by 10000 µs per block.
      EXPECT_EQ(client.times[i].sampleTime, frames);
      EXPECT_EQ(client.times[i].hostTimeUs - client.times[0].hostTimeUs, int64_t(i) * 10000);
      frames += client.blockSizes[i];
    }
    device->stop();
  }
  // The cycle count carries across stops: 100 cycles for each of 5 rates.
  EXPECT_EQ(device->cyclesRun(), 500);
}

TEST_F(VirtualAudioDeviceTest, StopEndsTheCyclesAndAStartedDeviceIsBusy) {
  start(48000);
  RecordingClient other;
  EXPECT_EQ(device->start({48000, true, true}, other), kAudioErrDeviceBusy);
  // Rate 0 is refused as a bad format even while the device runs.
  EXPECT_EQ(device->start({0, true, true}, other), kAudioErrBadFormat);
  rt.advance(50);
  device->stop();
  EXPECT_FALSE(device->isRunning());
  rt.advance(1000);
  // 50 ms gave 5 blocks and the 1000 ms after the stop gave none.
  EXPECT_EQ(client.blockSizes.size(), 5u);
  EXPECT_EQ(other.renders, 0);
}

TEST_F(VirtualAudioDeviceTest, StopFromThePlaybackCallbackEndsThatCycle) {
  client.stopInRender = device.get();
  start(48000);
  rt.advance(100);
  // Stopping inside the render ends the cycle before capture: one render, nothing captured.
  EXPECT_EQ(client.renders, 1);
  EXPECT_TRUE(client.captured.empty());
  EXPECT_FALSE(device->isRunning());
}

TEST_F(VirtualAudioDeviceTest, DirectionsCanBeSwitchedOff) {
  start(16000, /*capture=*/false, /*playback=*/true);
  rt.advance(100);
  // 100 ms at 16 kHz is 10 cycles; with capture off, nothing is captured.
  EXPECT_EQ(client.renders, 10);
  EXPECT_TRUE(client.captured.empty());
  device->stop();
  client = RecordingClient();
  // Clears what the first run played so that the check below sees only the second run.
  device->clearSpeakerSamples();
  start(16000, /*capture=*/true, /*playback=*/false);
  rt.advance(100);
  EXPECT_EQ(client.renders, 0);
  // 10 blocks of 160 frames.
  EXPECT_EQ(client.captured.size(), 1600u);
  EXPECT_TRUE(device->speakerSamples().empty());
}

TEST_F(VirtualAudioDeviceTest, MicrophoneSamplesArriveIntactThenSilenceOrLoop) {
  const auto samples = ramp(4000);
  device->setMicrophone(MicrophoneSource::samples(samples, 16000, /*loop=*/false));
  start(16000);
  rt.advance(500);
  // 500 ms at 16 kHz is 8000 samples: the 4000 microphone samples, then silence because looping is
  // off.
  ASSERT_EQ(client.captured.size(), 8000u);
  EXPECT_TRUE(std::equal(samples.begin(), samples.end(), client.captured.begin()));
  EXPECT_TRUE(
      std::all_of(client.captured.begin() + 4000, client.captured.end(), [](int16_t s) { return s == 0; }));

  device->stop();
  client = RecordingClient();
  device->setMicrophone(MicrophoneSource::samples(samples, 16000, /*loop=*/true));
  start(16000);
  rt.advance(500);
  ASSERT_EQ(client.captured.size(), 8000u);
  // With looping on, sample i is samples[i % 4000].
  for (size_t i = 0; i < client.captured.size(); ++i) ASSERT_EQ(client.captured[i], samples[i % 4000]) << i;
}

TEST_F(VirtualAudioDeviceTest, MicrophoneKeepsItsPlaceAcrossARestart) {
  const auto samples = ramp(3200);
  device->setMicrophone(MicrophoneSource::samples(samples, 16000, false));
  start(16000);
  rt.advance(100);
  device->stop();
  rt.advance(300);
  start(16000);
  rt.advance(100);
  // The first run takes 1600 samples; while stopped the microphone does not move on, so the second
  // run continues at sample 1600 and the two runs give exactly the 3200 ramp samples.
  EXPECT_EQ(client.captured, std::vector<int16_t>(samples.begin(), samples.end()));
}

TEST_F(VirtualAudioDeviceTest, GeneratorFillsContiguousBlocksAtTheStreamRate) {
  int32_t seenRate = 0;
  device->setMicrophone(
      MicrophoneSource::generator([&](std::span<int16_t> block, int64_t first, int32_t rate) {
        seenRate = rate;
        for (size_t i = 0; i < block.size(); ++i) block[i] = int16_t((first + int64_t(i)) % 30000);
      }));
  start(44100);
  rt.advance(200);
  EXPECT_EQ(seenRate, 44100);
  // 200 ms at 44100 Hz is 20 blocks of 441 frames.
  ASSERT_EQ(client.captured.size(), 8820u);
  for (size_t i = 0; i < client.captured.size(); ++i) ASSERT_EQ(client.captured[i], int16_t(i % 30000));
}

TEST_F(VirtualAudioDeviceTest, MicrophoneFromAWavFileIsResampledToTheStreamRate) {
  const auto path = tempFile("mic.wav");
  const auto tone16k = test::tone(16000, 8000, 440, 8000);
  {
    // The writer is destroyed at the end of this block, before the file is read.
    auto writer = WavFileWriter::create(path, 16000);
    ASSERT_TRUE(writer);
    writer->write(tone16k);
  }
  ASSERT_TRUE(device->setMicrophoneFile(path));
  start(16000);
  rt.advance(500);
  // At the file's own rate the samples arrive unchanged.
  EXPECT_EQ(client.captured, tone16k);

  device->stop();
  client = RecordingClient();
  // Setting the file again starts the microphone at its beginning, since a restart alone keeps its
  // place.
  ASSERT_TRUE(device->setMicrophoneFile(path));
  start(48000);
  rt.advance(500);
  const auto tone48k = test::tone(48000, 24000, 440, 8000);
  // The captured audio must match a tone made directly at 48 kHz within a lag of 3 samples and a
  // correlation above 0.999, and its level must agree within 0.2 dB.
  const auto alignment = test::bestAlignment(std::span(tone48k).subspan(0, 20000), client.captured, 20);
  EXPECT_LE(alignment.lag, 3);
  EXPECT_GT(alignment.correlation, 0.999);
  EXPECT_NEAR(test::levelDb(std::span(client.captured).subspan(1000, 20000)), test::levelDb(tone48k), 0.2);

  // A missing file is refused.
  EXPECT_FALSE(device->setMicrophoneFile(tempFile("missing.wav")));
  std::filesystem::remove(path);
}

TEST_F(VirtualAudioDeviceTest, SpeakerKeepsWhatWasPlayedInMemoryAndInAWavFile) {
  const auto path = tempFile("speaker.wav");
  client.toPlay = test::speechLike(16000, 8000);
  ASSERT_TRUE(device->setSpeakerFile(path, 16000));
  start(16000);
  rt.advance(600);
  device->stop();
  // The speaker file is closed before it is read back.
  device->closeSpeakerFile();

  auto played = device->speakerSamples();
  // 600 ms at 16 kHz is 9600 samples: the played signal, then silence.
  ASSERT_EQ(played.size(), 9600u);
  EXPECT_TRUE(std::equal(client.toPlay.begin(), client.toPlay.end(), played.begin()));
  const auto file = readMonoAudioFile(path);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->sampleRate, 16000);
  EXPECT_EQ(file->samples, played);
  std::filesystem::remove(path);
  // A path in a directory that does not exist is refused.
  EXPECT_FALSE(device->setSpeakerFile("/nonexistent-dir/speaker.wav", 16000));
}

TEST(VirtualAudioDeviceCapacity, SpeakerBeyondItsCapacityIsCountedNotKept) {
  SimRuntime rt;
  auto device = VirtualAudioDevice::create(rt, {.speakerCapacityFrames = 1000});
  RecordingClient client;
  ASSERT_EQ(device->start({16000, false, true}, client), noErr);
  rt.advance(100);
  EXPECT_EQ(device->speakerSamples().size(), 1000u);
  // 100 ms at 16 kHz plays 1600 frames: the first 1000 are kept and the other 600 only counted.
  EXPECT_EQ(device->speakerDroppedFrames(), 600);
  device->clearSpeakerSamples();
  rt.advance(10);
  // Clearing frees room again, so the next 10 ms block of 160 frames is kept.
  EXPECT_EQ(device->speakerSamples().size(), 160u);
}

TEST_F(VirtualAudioDeviceTest, EchoPathDelaysAndAttenuatesThePlayedSignal) {
  struct Case {
    int32_t delayMs;
    double gainDb;
  };
  constexpr int32_t kRate = 16000;
  for (const Case c : {Case{0, -6}, Case{35, -20}, Case{120, -10}, Case{250, -40}}) {
    SCOPED_TRACE(testing::Message() << c.delayMs << " ms, " << c.gainDb << " dB");
    client = RecordingClient();
    client.toPlay = test::speechLike(kRate, kRate);
    device->setEchoPath(EchoPathConfig{c.delayMs, c.gainDb});
    start(kRate);
    rt.advance(1500);
    device->stop();

    // 16 frames per ms: 35 ms gives 560 frames, 120 ms gives 1920 and 250 ms gives 4000.
    const int32_t delay = c.delayMs * kRate / 1000;
    const std::span<const int16_t> played(client.toPlay);
    const auto alignment = test::bestAlignment(played.subspan(0, 8000), client.captured, 4500);
    EXPECT_EQ(alignment.lag, delay);
    EXPECT_GT(alignment.correlation, 0.999);
    // 1500 ms captures 24000 samples, so even the 4000-frame delay plus the 16000 played samples
    // fits.
    const auto echo = std::span<const int16_t>(client.captured).subspan(size_t(delay), played.size());
    EXPECT_NEAR(test::levelDb(echo) - test::levelDb(played), c.gainDb, 0.1);
    // Nothing arrives before the delay has passed.
    EXPECT_TRUE(std::all_of(client.captured.begin(), client.captured.begin() + delay,
                            [](int16_t s) { return s == 0; }));
  }
}

TEST_F(VirtualAudioDeviceTest, EchoIsAddedToTheMicrophoneSource) {
  constexpr int32_t kRate = 16000;
  const auto voice = test::tone(kRate, kRate, 300, 3000);
  device->setMicrophone(MicrophoneSource::samples(voice, kRate, false));
  client.toPlay = test::speechLike(kRate, kRate);
  device->setEchoPath(EchoPathConfig{50, -12});
  start(kRate);
  rt.advance(1000);
  // 10^(-12/20) is about 0.251; 50 ms at 16 kHz is the 800-frame delay below.
  const double gain = std::pow(10.0, -12 / 20.0);
  const int32_t delay = 800;
  for (size_t i = 0; i < voice.size(); ++i) {
    const double echo = i >= size_t(delay) ? gain * client.toPlay[i - delay] : 0;
    // The tolerance of 1 allows for rounding to 16-bit samples.
    ASSERT_NEAR(client.captured[i], voice[i] + echo, 1.0) << i;
  }
}

TEST_F(VirtualAudioDeviceTest, EchoPathCanChangeWhileRunning) {
  // 3200 samples of 10000, which is 200 ms.
  client.toPlay = std::vector<int16_t>(3200, 10000);
  start(16000);
  rt.advance(100);
  device->setEchoPath(EchoPathConfig{0, 0});
  rt.advance(100);
  device->setEchoPath(std::nullopt);
  rt.advance(100);
  ASSERT_EQ(client.captured.size(), 4800u);
  // No echo path for the first 100 ms gives zeros up to sample 1599; from 1600 a 0 ms, 0 dB path
  // copies the played 10000; once the path is removed at 3200, silence returns, so each change
  // takes effect at the next block.
  EXPECT_EQ(client.captured[1599], 0);
  EXPECT_EQ(client.captured[1600], 10000);
  EXPECT_EQ(client.captured[3199], 10000);
  EXPECT_EQ(client.captured[3200], 0);
}

TEST(VirtualAudioDeviceLoad, CpuLoadIsProcessingTimeOverBlockTime) {
  SimRuntime rt;
  // Each cycle reads the clock twice; the busy cycles take 2 ms and 5 ms of a 10 ms block.
  std::vector<int64_t> readings = {0, 2'000'000, 10'000'000, 15'000'000, 20'000'000, 21'000'000};
  size_t next = 0;
  auto device = VirtualAudioDevice::create(
      rt, {.processingClockNs = [&] { return next < readings.size() ? readings[next++] : readings.back(); }});
  RecordingClient client;
  // Before any cycle the load is 0.
  EXPECT_EQ(device->cpuLoad(), 0.0f);
  ASSERT_EQ(device->start({48000, true, true}, client), noErr);
  rt.advance(10);
  // 10 ms runs one cycle, so the load is the first pair's 0.2.
  EXPECT_FLOAT_EQ(device->cpuLoad(), 0.2f);
  rt.advance(20);
  EXPECT_FLOAT_EQ(device->cpuLoad(), 0.1f);
  // cpuLoad reports the latest cycle and maxCpuLoad the highest so far.
  EXPECT_FLOAT_EQ(device->maxCpuLoad(), 0.5f);
}

TEST_F(VirtualAudioDeviceTest, ServesOnlyTheVoiceProcessingUnit) {
  const AudioComponentDescription voiceIO{kAudioUnitTypeOutput, kAudioUnitSubTypeVoiceProcessingIO,
                                          kAudioUnitManufacturerSystem};
  // The voice-processing unit returns the device itself; a different subtype or manufacturer
  // returns nullptr.
  EXPECT_EQ(device->openAudioDevice(voiceIO), device);
  auto other = voiceIO;
  other.componentSubType = fourCharCode("rioh");
  EXPECT_EQ(device->openAudioDevice(other), nullptr);
  other = voiceIO;
  other.componentManufacturer = fourCharCode("xxxx");
  EXPECT_EQ(device->openAudioDevice(other), nullptr);
}

TEST(AudioFaultScript, PlannedFailuresAreUsedUpInOrder) {
  AudioFaultScript script;
  const AudioUnitPropertyAddress format{AudioUnitProperty::StreamFormat, AudioUnitScope::Input, 0};
  const AudioUnitPropertyAddress otherFormat{AudioUnitProperty::StreamFormat, AudioUnitScope::Output, 1};
  // Planned failures for one operation are used up in the order they were added: -1 twice, then -2
  // once, then noErr.
  script.add(AudioOperation::AUGraphStart, -1, 2);
  script.add(AudioOperation::AUGraphStart, -2, 1);
  // kEveryTime is never used up, so all 50 renders below fail.
  script.add(AudioOperation::AudioUnitRender, -3, AudioFaultScript::kEveryTime);
  // A failure planned for an address hits only a call with that address: another address or none
  // gets noErr, and the matching call gets -4 once.
  script.add(AudioOperation::AudioUnitSetProperty, -4, 1, format);
  script.add(AudioOperation::AUGraphStop, noErr, 5);  // plans nothing

  std::vector<OSStatus> starts;
  for (int i = 0; i < 4; ++i) starts.push_back(script.take(AudioOperation::AUGraphStart, nullptr));
  EXPECT_EQ(starts, (std::vector<OSStatus>{-1, -1, -2, noErr}));
  for (int i = 0; i < 50; ++i) ASSERT_EQ(script.take(AudioOperation::AudioUnitRender, nullptr), -3);
  EXPECT_EQ(script.take(AudioOperation::AudioUnitSetProperty, &otherFormat), noErr);
  EXPECT_EQ(script.take(AudioOperation::AudioUnitSetProperty, nullptr), noErr);
  EXPECT_EQ(script.take(AudioOperation::AudioUnitSetProperty, &format), -4);
  EXPECT_EQ(script.take(AudioOperation::AudioUnitSetProperty, &format), noErr);
  EXPECT_EQ(script.take(AudioOperation::AUGraphStop, nullptr), noErr);
  // clear removes every plan, including the every-time one.
  script.clear();
  EXPECT_EQ(script.take(AudioOperation::AudioUnitRender, nullptr), noErr);
}

}  // namespace
}  // namespace tlk

namespace tlk {
namespace {

TEST_F(VirtualAudioDeviceTest, UnpluggedDeviceStopsReportsItsLossAndStartsAgainOncePluggedIn) {
  std::vector<std::pair<OSStatus, std::string>> losses;
  device->setDeviceLossHandler(
      [&](OSStatus status, const std::string& reason) { losses.emplace_back(status, reason); });
  start(48000);
  rt.advance(100);
  // Unplugging stops the device and reports the loss once through the handler.
  device->unplug();
  EXPECT_FALSE(device->isRunning());
  const size_t capturedAtUnplug = client.captured.size();
  rt.advance(100);
  // No cycles run while unplugged, so nothing more is captured.
  EXPECT_EQ(client.captured.size(), capturedAtUnplug);
  ASSERT_EQ(losses.size(), 1u);
  EXPECT_EQ(losses[0].first, kAudioErrNoDevice);
  // A start while unplugged is refused with the loss status and a reason.
  EXPECT_EQ(device->start({48000, true, true}, client), kAudioErrNoDevice);
  EXPECT_EQ(device->lastFailure(), "the virtual audio device is unplugged");

  device->plugIn();
  start(48000);
  // A successful start clears the earlier reason.
  EXPECT_EQ(device->lastFailure(), "");
  rt.advance(100);
  EXPECT_GT(client.captured.size(), capturedAtUnplug);
  device->unplug();
  device->unplug();  // once gone, nothing more to report
  rt.advance(10);
  // One loss for each unplug of a running device: two in all.
  EXPECT_EQ(losses.size(), 2u);
}

}  // namespace
}  // namespace tlk
