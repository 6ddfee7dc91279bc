/*
 * Covers TLKAudioGraph's create, run, callback, CPU-load and destroy paths against the fixture's
 * virtual audio device. The device can take a WAV file or a generator as its microphone, records
 * the speaker, and fails scripted operations. failedSteps() lists, in order, the named steps whose
 * device calls returned an error, so each test can see how one failure spreads through
 * AUGraphCreate or AUGraphDestroy. Audio moves in 10 ms blocks as the test clock rt advances. The
 * record callback hands each captured block to the delegate, and the playback callback plays what
 * the delegate supplies.
 */
#include "Audio/TLKAudioGraph.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Audio/AudioGraphFixture.h"
#include "Platform/Audio/WavFile.h"
#include "Support/AudioSignals.h"

namespace tlk::test {
namespace {

using TLKAudioGraphTest = AudioGraphFixture;

// The names failedSteps() reports for AUGraphCreate's steps, in the order create runs them. A
// failing step in the create cases drags a run of later names from this list along with it.
const std::vector<std::string> kCreateSteps = {"NewAUGraph",
                                               "AUGraphAddNode ioNode",
                                               "AUGraphOpen",
                                               "AUGraphNodeInfo ioUnit",
                                               "mIoUnit Input EnableIO",
                                               "mIoUnit Output EnableIO",
                                               "mIoUnit Global VoiceProcessingEnableAGC OutputBus",
                                               "mIoUnit Global BypassVoiceProcessing IutputBus",
                                               "mIoUnit Output StreamFormat",
                                               "mIoUnit Input StreamFormat",
                                               "set record callback",
                                               "set playback callback",
                                               "set record buffer",
                                               "AUGraphInitialize"};

// The create steps from `first` to `last`, both included.
std::vector<std::string> stepsBetween(const std::string& first, const std::string& last) {
  // The range runs from `first` through `last` in list order. For example, "AUGraphOpen" to
  // "AUGraphNodeInfo ioUnit" gives those two names.
  const auto from = std::find(kCreateSteps.begin(), kCreateSteps.end(), first);
  const auto to = std::find(kCreateSteps.begin(), kCreateSteps.end(), last);
  return {from, to + 1};
}

// One second of speech-like audio is written to a temporary WAV file and used as the microphone;
// the file is removed once the device has it. Over 1000 ms the delegate gets 100 blocks of 960
// bytes, one channel each, which together equal the voice. The speaker plays exactly the
// delegate's 440 Hz tone.
TEST_F(TLKAudioGraphTest, CapturesAWavMicrophoneAndPlaysTheDelegateAHundredBlocksASecond) {
  const auto path =
      std::filesystem::temp_directory_path() / ("tlk-graph-mic-" + std::to_string(::getpid()) + ".wav");
  const auto voice = speechLike(kRate, kRate);
  {
    auto writer = WavFileWriter::create(path, kRate);
    ASSERT_TRUE(writer);
    writer->write(voice);
  }
  ASSERT_TRUE(device->setMicrophoneFile(path));
  std::filesystem::remove(path);
  delegate->toPlay = tone(kRate, kRate, 440, 9000);

  graph->AUGraphCreate();
  graph->AUGraphStart();
  EXPECT_TRUE(graph->isAUGraphRunning());
  rt.advance(1000);

  EXPECT_EQ(delegate->blockBytes, std::vector<uint32_t>(100, 960));
  EXPECT_EQ(delegate->channels, std::vector<uint32_t>(100, 1));
  EXPECT_EQ(delegate->captured, voice);
  EXPECT_EQ(device->speakerSamples(), delegate->toPlay);
  EXPECT_TRUE(log.texts(TLKLogLevelError).empty());
  EXPECT_TRUE(log.has(TLKLogLevelInfo, "AUGraph: AUGraph start..."));
}

// The rate given to makeGraph reaches the device's stream format and sets the block size. At 16000
// Hz a 10 ms block is 160 frames, or 320 bytes of 16-bit samples, so 100 ms gives 10 blocks.
TEST_F(TLKAudioGraphTest, RunsAtTheRateItWasMadeWith) {
  graph = makeGraph(16000);
  EXPECT_EQ(graph->sampleRate(), 16000);
  graph->AUGraphCreate();
  graph->AUGraphStart();
  rt.advance(100);
  EXPECT_EQ(device->stream().sampleRate, 16000);
  EXPECT_EQ(delegate->blockBytes, std::vector<uint32_t>(10, 320));
}

// Each case makes one device operation fail once with status -4242, optionally for one property
// address only, then runs create on a fresh graph. The first expected name is logged as an error
// with the status. Later names fail because they need what the first did not build. Create never
// marks a start as failed.
TEST_F(TLKAudioGraphTest, CreateLogsEveryFailingStepAndGoesOn) {
  using enum AudioUnitProperty;
  using enum AudioUnitScope;
  struct Case {
    AudioOperation operation;
    std::optional<AudioUnitPropertyAddress> property;
    std::vector<std::string> expected;  // the failing step first, then the ones it drags along
  };
  // The property-setting steps, from enabling input through the record buffer; they all need the
  // unit that AUGraphNodeInfo returns.
  const auto properties = stepsBetween("mIoUnit Input EnableIO", "set record buffer");
  // Concatenates two step lists; the first is taken by value and extended.
  auto join = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // Without a graph every step fails. A failed AUGraphOpen also makes AUGraphInitialize fail,
  // which a failed AUGraphAddNode does not. A failing property set affects that step alone.
  const Case cases[] = {
      {AudioOperation::NewAUGraph, {}, kCreateSteps},
      // No node: opening and initialising an empty graph succeed, the unit is missing.
      {AudioOperation::AUGraphAddNode,
       {},
       join({"AUGraphAddNode ioNode", "AUGraphNodeInfo ioUnit"}, properties)},
      {AudioOperation::AUGraphOpen,
       {},
       join(join({"AUGraphOpen", "AUGraphNodeInfo ioUnit"}, properties), {"AUGraphInitialize"})},
      {AudioOperation::AUGraphNodeInfo, {}, join({"AUGraphNodeInfo ioUnit"}, properties)},
      {AudioOperation::AudioUnitSetProperty,
       AudioUnitPropertyAddress{EnableIO, Input, 1},
       {"mIoUnit Input EnableIO"}},
      {AudioOperation::AudioUnitSetProperty,
       AudioUnitPropertyAddress{EnableIO, Output, 0},
       {"mIoUnit Output EnableIO"}},
      {AudioOperation::AudioUnitSetProperty,
       AudioUnitPropertyAddress{VoiceProcessingEnableAGC, Global, 0},
       {"mIoUnit Global VoiceProcessingEnableAGC OutputBus"}},
      {AudioOperation::AudioUnitSetProperty,
       AudioUnitPropertyAddress{BypassVoiceProcessing, Global, 1},
       {"mIoUnit Global BypassVoiceProcessing IutputBus"}},
      {AudioOperation::AudioUnitSetProperty,
       AudioUnitPropertyAddress{StreamFormat, Output, 1},
       {"mIoUnit Output StreamFormat"}},
      {AudioOperation::AudioUnitSetProperty,
       AudioUnitPropertyAddress{StreamFormat, Input, 0},
       {"mIoUnit Input StreamFormat"}},
      {AudioOperation::AudioUnitSetProperty,
       AudioUnitPropertyAddress{SetInputCallback, Output, 1},
       {"set record callback"}},
      {AudioOperation::AudioUnitSetProperty,
       AudioUnitPropertyAddress{SetRenderCallback, Input, 0},
       {"set playback callback"}},
      {AudioOperation::AudioUnitSetProperty,
       AudioUnitPropertyAddress{ShouldAllocateBuffer, Output, 1},
       {"set record buffer"}},
      {AudioOperation::AUGraphInitialize, {}, {"AUGraphInitialize"}},
  };
  // Each case gets a new graph, a cleared fault script and a cleared log, so one case's faults
  // cannot reach the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected.front());
    graph = makeGraph();
    log.clear();
    device->faults().clear();
    device->faults().add(c.operation, -4242, 1, c.property);
    graph->AUGraphCreate();
    EXPECT_EQ(failedSteps(), c.expected);
    EXPECT_TRUE(log.has(TLKLogLevelError, "AUGraph: " + c.expected.front() + ": Error status = -4242"));
    EXPECT_FALSE(graph->startFailed());
    EXPECT_EQ(graph->startCount(), 0);
  }
}

// A second create on a running graph only warns. The echo-cancel choice changed in between is not
// applied, so bypass keeps the false the first create set, and audio keeps flowing.
TEST_F(TLKAudioGraphTest, CreateOnAGraphThatExistsOnlyLogs) {
  graph->AUGraphCreate();
  graph->AUGraphStart();
  log.clear();
  graph->setUsingAudioProcessingUnitForEchoCancel(false);
  graph->AUGraphCreate();
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(log.has(TLKLogLevelWarning, "AUGraph: Cannot create AUGraph already created"));
  EXPECT_EQ(device->bypassVoiceProcessing(), false);
  EXPECT_TRUE(graph->isAUGraphRunning());
  rt.advance(20);
  EXPECT_EQ(delegate->blockBytes.size(), 2u);
}

// The echo-cancel choice defaults to true. With it, create sets bypass false and turns AGC on.
// Without it, bypass is true and AGC is never set, so the device reports nullopt. A new device per
// case keeps values from carrying over.
TEST_F(TLKAudioGraphTest, VoiceProcessingFollowsTheEchoCancelChoice) {
  struct Case {
    bool usingUnit;
    std::optional<bool> bypass;
    std::optional<bool> agc;
  };
  for (const Case c : {Case{true, false, true}, Case{false, true, std::nullopt}}) {
    SCOPED_TRACE(c.usingUnit);
    device = VirtualAudioDevice::create(rt);
    graph = makeGraph();
    EXPECT_TRUE(graph->usingAudioProcessingUnitForEchoCancel());
    graph->setUsingAudioProcessingUnitForEchoCancel(c.usingUnit);
    EXPECT_EQ(graph->usingAudioProcessingUnitForEchoCancel(), c.usingUnit);
    graph->AUGraphCreate();
    EXPECT_EQ(device->bypassVoiceProcessing(), c.bypass);
    EXPECT_EQ(device->automaticGainControl(), c.agc);
    EXPECT_TRUE(failedSteps().empty());
  }
}

// The generator writes 1000 plus its absolute sample position modulo 20000, so each sample shows
// where it came from. The second 10 ms render fails, and its 480 samples reach the delegate as
// zeros. The third block starts at 1000 + 960, so the earlier block was not repeated in place of
// the failed one.
TEST_F(TLKAudioGraphTest, AFailedRenderDeliversSilenceNotTheEarlierBlock) {
  device->setMicrophone(MicrophoneSource::generator([](std::span<int16_t> block, int64_t first, int32_t) {
    for (size_t i = 0; i < block.size(); ++i) block[i] = int16_t(1000 + (first + int64_t(i)) % 20000);
  }));
  graph->AUGraphCreate();
  graph->AUGraphStart();
  rt.advance(10);
  device->faults().add(AudioOperation::AudioUnitRender, -9, 1);
  rt.advance(20);

  ASSERT_EQ(delegate->blockBytes, std::vector<uint32_t>(3, 960));
  const std::span<const int16_t> blocks(delegate->captured);
  EXPECT_TRUE(std::all_of(blocks.begin() + 480, blocks.begin() + 960, [](int16_t s) { return s == 0; }));
  EXPECT_EQ(blocks[0], 1000);
  EXPECT_EQ(blocks[960], 1000 + 960);
  EXPECT_EQ(failedSteps(), std::vector<std::string>{"AudioUnitRender"});
  EXPECT_TRUE(log.has(TLKLogLevelError, "AUGraph: AudioUnitRender: Error status = -9"));
}

// At 480000 Hz a 10 ms block has 4800 frames, and only the first 4096 of each are kept. Every
// 511th sample is checked against the generator's value (block * 4800 + i) % 30000. The clipping
// warning is logged once across the three blocks.
TEST_F(TLKAudioGraphTest, ABlockLargerThanTheCaptureAreaIsClippedToIt) {
  // 4800 frames per 10 ms block: more than the 4096 samples of the area.
  constexpr int32_t kHighRate = 480000;
  device->setMicrophone(MicrophoneSource::generator([](std::span<int16_t> block, int64_t first, int32_t) {
    for (size_t i = 0; i < block.size(); ++i) block[i] = int16_t((first + int64_t(i)) % 30000);
  }));
  graph = makeGraph(kHighRate);
  graph->AUGraphCreate();
  graph->AUGraphStart();
  rt.advance(30);

  ASSERT_EQ(delegate->blockBytes, std::vector<uint32_t>(3, TLKAudioGraph::kCaptureAreaBytes));
  for (int block = 0; block < 3; ++block) {
    for (int i = 0; i < 4096; i += 511) {
      ASSERT_EQ(delegate->captured[size_t(block * 4096 + i)], int16_t((block * 4800 + i) % 30000))
          << block << " " << i;
    }
  }
  EXPECT_EQ(log.countStarting(TLKLogLevelWarning, "AUGraph: capture block of 4800 frames clipped to 4096"),
            1u);
  EXPECT_TRUE(failedSteps().empty());
}

// A null inRefCon makes both static callbacks return noErr. The record callback logs its error to
// TLKLogger::shared().
TEST_F(TLKAudioGraphTest, CallbacksWithoutAGraphOnlyLog) {
  LogCapture shared(TLKLogger::shared());
  EXPECT_EQ(TLKAudioGraph::recordingCallback(nullptr, nullptr, nullptr, 1, 480, nullptr), noErr);
  EXPECT_TRUE(shared.has(TLKLogLevelError, "AUGraph: error inRefCon in recordingCallback"));
  // The playback callback gets a valid 480-sample buffer, so only the missing graph is exercised.
  std::array<int16_t, 480> area{};
  AudioBufferList list;
  list.buffers[0] = {1, sizeof area, area.data()};
  EXPECT_EQ(TLKAudioGraph::playbackCallback(nullptr, nullptr, nullptr, 0, 480, &list), noErr);
}

// The first 10 ms plays the delegate's 5000s. Once the delegate is released, the next 480 samples
// are zeros.
TEST_F(TLKAudioGraphTest, PlaybackIsSilentWithoutADelegate) {
  delegate->toPlay = std::vector<int16_t>(4800, 5000);
  graph->AUGraphCreate();
  graph->AUGraphStart();
  rt.advance(10);
  delegate.reset();
  rt.advance(10);
  const auto played = device->speakerSamples();
  ASSERT_EQ(played.size(), 960u);
  EXPECT_EQ(played[479], 5000);
  EXPECT_TRUE(std::all_of(played.begin() + 480, played.end(), [](int16_t s) { return s == 0; }));
}

// The fake processing clock returns 0, 3, 10 and then 11 ms. The expected loads match 3 ms and
// then 1 ms of work per 10 ms block: a maximum of 0.3 and a latest load of 0.1. A failing query
// returns 0 and is recorded as a failed step.
TEST_F(TLKAudioGraphTest, CpuLoadComesFromTheDeviceAndFailuresAreLogged) {
  std::vector<int64_t> readings = {0, 3'000'000, 10'000'000, 11'000'000};
  size_t next = 0;
  device = VirtualAudioDevice::create(
      rt, {.processingClockNs = [&] { return next < readings.size() ? readings[next++] : readings.back(); }});
  graph = makeGraph();
  graph->AUGraphCreate();
  graph->AUGraphStart();
  rt.advance(20);
  EXPECT_FLOAT_EQ(graph->GetCPULoad(), 0.1f);
  EXPECT_FLOAT_EQ(graph->GetMaxCPULoad(), 0.3f);
  device->faults().add(AudioOperation::AUGraphGetCPULoad, -3, 1);
  device->faults().add(AudioOperation::AUGraphGetMaxCPULoad, -4, 1);
  EXPECT_EQ(graph->GetCPULoad(), 0.0f);
  EXPECT_EQ(graph->GetMaxCPULoad(), 0.0f);
  EXPECT_EQ(failedSteps(), (std::vector<std::string>{"AUGraphGetCPULoad", "AUGraphGetMaxCPULoad"}));
}

// Destroy checks the graph's state before each undo step and warns instead of calling a step when
// the graph is not initialised or not open. A failing query counts as "no" and skips its step, and
// a failing undo step is only recorded. With no graph created, every query and removal fails. In
// every case the device ends stopped.
TEST_F(TLKAudioGraphTest, DestroyLogsWhatIsAlreadyUndone) {
  struct Case {
    const char* name;
    std::optional<AudioOperation> createFault;
    std::optional<AudioOperation> destroyFault;
    bool create;
    std::vector<std::string> warnings;
    std::vector<std::string> failed;
  };
  const std::string notInitialized = "AUGraph: Cannot uninitialize AUGraph as it's uninitialized";
  const std::string closed = "AUGraph: Cannot close AUGraph as it's closed";
  const Case cases[] = {
      {"running graph", {}, {}, true, {}, {}},
      {"never initialised", AudioOperation::AUGraphInitialize, {}, true, {notInitialized}, {}},
      {"never opened", AudioOperation::AUGraphOpen, {}, true, {notInitialized, closed}, {}},
      {"never created",
       {},
       {},
       false,
       {notInitialized, closed},
       {"AUGraphIsInitialized", "AUGraphIsOpen", "AUGraphRemoveNode", "DisposeAUGraph"}},
      // A failing query reads as "no": the step it guards is skipped with its warning.
      {"initialised query fails",
       {},
       AudioOperation::AUGraphIsInitialized,
       true,
       {notInitialized},
       {"AUGraphIsInitialized"}},
      {"uninitialise fails", {}, AudioOperation::AUGraphUninitialize, true, {}, {"AUGraphUninitialize"}},
      {"open query fails", {}, AudioOperation::AUGraphIsOpen, true, {closed}, {"AUGraphIsOpen"}},
      {"close fails", {}, AudioOperation::AUGraphClose, true, {}, {"AUGraphClose"}},
      {"remove fails", {}, AudioOperation::AUGraphRemoveNode, true, {}, {"AUGraphRemoveNode"}},
      {"dispose fails", {}, AudioOperation::DisposeAUGraph, true, {}, {"DisposeAUGraph"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    device = VirtualAudioDevice::create(rt);
    graph = makeGraph();
    // The create fault leaves the graph part-built, either unopened or uninitialised, before
    // destroy runs.
    if (c.createFault) device->faults().add(*c.createFault, -1, 1);
    if (c.create) {
      graph->AUGraphCreate();
      graph->AUGraphStart();
    }
    // The destroy fault is added after create and start, so only destroy hits it.
    if (c.destroyFault) device->faults().add(*c.destroyFault, -2, 1);
    log.clear();
    graph->AUGraphDestroy();
    EXPECT_EQ(log.texts(TLKLogLevelWarning), c.warnings);
    EXPECT_EQ(failedSteps(), c.failed);
    // Whatever failed on the way, the device is released and stopped.
    EXPECT_FALSE(device->isRunning());
    // Comparing block counts before and after 30 more ms shows the callbacks no longer run.
    const auto blocks = delegate->blockBytes.size();
    rt.advance(30);
    EXPECT_EQ(delegate->blockBytes.size(), blocks);
  }
}

// After a destroy, a later create starts cleanly with no errors and audio flows again.
TEST_F(TLKAudioGraphTest, ADestroyedGraphCanBeCreatedAgain) {
  graph->AUGraphCreate();
  graph->AUGraphDestroy();
  log.clear();
  graph->AUGraphCreate();
  graph->AUGraphStart();
  EXPECT_TRUE(log.texts(TLKLogLevelError).empty());
  rt.advance(10);
  EXPECT_EQ(delegate->blockBytes.size(), 1u);
}

// Releasing the last reference logs the dealloc and stops the device. The one block from the first
// 10 ms is all the delegate gets.
TEST_F(TLKAudioGraphTest, DroppingAGraphLogsAndStopsItsDevice) {
  graph->AUGraphCreate();
  graph->AUGraphStart();
  rt.advance(10);
  graph.reset();
  EXPECT_TRUE(log.has(TLKLogLevelInfo, "dealloc: TLKAudioGraph"));
  EXPECT_FALSE(device->isRunning());
  rt.advance(100);
  EXPECT_EQ(delegate->blockBytes.size(), 1u);
}

}  // namespace
}  // namespace tlk::test
