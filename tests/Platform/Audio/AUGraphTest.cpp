/*
 * Exercises the AUGraph layer against a VirtualAudioDevice whose time is driven by a SimRuntime
 * clock, using one voice-processing I/O node. The fixture builds a graph in the order the API
 * demands: new, add node, open, fetch the unit, set properties and callbacks, initialise, then
 * start. TearDown disposes whatever graph is left. Endpoint plays the application: its input
 * callback pulls each captured block with AudioUnitRender, and its render callback fills the
 * speaker from a prepared signal. Tests advance simulated milliseconds, then compare what was
 * captured and played, the status codes for wrong states, sizes and buses, and what injected
 * faults leave behind.
 */
#include "Platform/Audio/AUGraph.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <vector>

#include "Platform/Audio/VirtualAudioDevice.h"
#include "Runtime/SimRuntime.h"

namespace tlk {
namespace {

// The device serves this type, subtype and manufacturer. Changing the subtype or the type makes
// adding or opening the node fail with kAudioErrNoDevice.
constexpr AudioComponentDescription kVoiceIO{kAudioUnitTypeOutput, kAudioUnitSubTypeVoiceProcessingIO,
                                             kAudioUnitManufacturerSystem};

// The application side of a unit: pulls every captured block with AudioUnitRender and plays a signal.
struct Endpoint {
  AudioUnit unit = nullptr;
  std::vector<int16_t> captured;
  std::vector<OSStatus> renderStatuses;
  std::vector<int16_t> toPlay;
  size_t played = 0;
  OSStatus playbackStatus = noErr;
  // Replaces the plain pull when set.
  std::function<void(uint32_t frames)> onCapture;

  // Runs once per captured block on bus 1 with no buffer passed in. It renders into a stack area,
  // records every status, and appends the first `frames` samples only when the render succeeds. It
  // returns noErr even when the render fails, so a failure shows only in renderStatuses.
  static OSStatus input(void* refCon, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* time,
                        uint32_t bus, uint32_t frames, AudioBufferList* ioData) {
    auto& self = *static_cast<Endpoint*>(refCon);
    EXPECT_EQ(bus, 1u);
    EXPECT_EQ(ioData, nullptr);
    if (self.onCapture) {
      self.onCapture(frames);
      return noErr;
    }
    // 4096 samples comfortably hold the 160- or 480-frame blocks used here; the byte size of the
    // area is what the list reports as its capacity.
    std::array<int16_t, 4096> area{};
    AudioBufferList list;
    list.buffers[0] = {1, sizeof area, area.data()};
    const OSStatus status = AudioUnitRender(self.unit, flags, time, 1, frames, &list);
    self.renderStatuses.push_back(status);
    if (status == noErr) self.captured.insert(self.captured.end(), area.begin(), area.begin() + frames);
    return noErr;
  }

  // Copies the next samples of toPlay into the speaker block and writes zeros once the signal runs
  // out, advancing played as it goes. The block must be exactly two bytes per frame. The return
  // value is playbackStatus, so a test can make every render fail.
  static OSStatus render(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp*, uint32_t bus,
                         uint32_t frames, AudioBufferList* ioData) {
    auto& self = *static_cast<Endpoint*>(refCon);
    EXPECT_EQ(bus, 0u);
    EXPECT_EQ(ioData->buffers[0].dataByteSize, frames * 2);
    auto* out = static_cast<int16_t*>(ioData->buffers[0].data);
    for (uint32_t i = 0; i < frames; ++i)
      out[i] = self.played < self.toPlay.size() ? self.toPlay[self.played++] : 0;
    return self.playbackStatus;
  }
};

// i * 7 mod 30000 gives a rising sawtooth that fits int16 and changes from each sample to the
// next, so a lost or repeated sample shows up in the comparison.
std::vector<int16_t> ramp(size_t n) {
  std::vector<int16_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = int16_t(i * 7 % 30000);
  return v;
}

class AUGraphTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Tests that dispose their own graph set graph to nullptr so it is not disposed twice.
    if (graph) DisposeAUGraph(graph);
  }

  // The unit exists only after AUGraphOpen; before that, AUGraphNodeInfo answers kAudioErrNotOpen
  // for the unit.
  void openGraph() {
    ASSERT_EQ(NewAUGraph(device, &graph), noErr);
    ASSERT_EQ(AUGraphAddNode(graph, &kVoiceIO, &node), noErr);
    ASSERT_EQ(AUGraphOpen(graph), noErr);
    ASSERT_EQ(AUGraphNodeInfo(graph, node, nullptr, &unit), noErr);
    endpoint.unit = unit;
  }

  OSStatus setSwitch(AudioUnitProperty property, AudioUnitScope scope, AudioUnitElement element,
                     uint32_t value) {
    // The value is passed as a 4-byte uint32_t. Any other size is refused with
    // kAudioErrBadParameter.
    return AudioUnitSetProperty(unit, property, scope, element, &value, sizeof value);
  }
  OSStatus setFormat(AudioUnitScope scope, AudioUnitElement element,
                     const AudioStreamBasicDescription& format) {
    return AudioUnitSetProperty(unit, AudioUnitProperty::StreamFormat, scope, element, &format,
                                sizeof format);
  }
  OSStatus setCallbacks() {
    // The input callback goes on bus 1 in Global scope and the render callback on bus 0 in Input
    // scope. The first failing call's status is returned, and the second call is then skipped.
    const AURenderCallbackStruct input{Endpoint::input, &endpoint};
    const AURenderCallbackStruct render{Endpoint::render, &endpoint};
    if (OSStatus s = AudioUnitSetProperty(unit, AudioUnitProperty::SetInputCallback, AudioUnitScope::Global,
                                          1, &input, sizeof input)) {
      return s;
    }
    return AudioUnitSetProperty(unit, AudioUnitProperty::SetRenderCallback, AudioUnitScope::Input, 0, &render,
                                sizeof render);
  }

  // An open, configured, initialised duplex graph at `rate`.
  void buildDuplex(int32_t rate) {
    // Bus 1 is the microphone and bus 0 the speaker. The capture format goes on the Output scope
    // of bus 1 and the playback format on the Input scope of bus 0. Both must share one rate, or
    // AUGraphInitialize fails with kAudioErrBadFormat.
    openGraph();
    ASSERT_EQ(setSwitch(AudioUnitProperty::EnableIO, AudioUnitScope::Input, 1, 1), noErr);
    ASSERT_EQ(setFormat(AudioUnitScope::Output, 1, linearPcm16Mono(rate)), noErr);
    ASSERT_EQ(setFormat(AudioUnitScope::Input, 0, linearPcm16Mono(rate)), noErr);
    ASSERT_EQ(setCallbacks(), noErr);
    ASSERT_EQ(AUGraphInitialize(graph), noErr);
  }

  bool running() {
    bool value = false;
    // EXPECT rather than ASSERT, so a failing status is reported while the caller still gets
    // false.
    EXPECT_EQ(AUGraphIsRunning(graph, &value), noErr);
    return value;
  }

  SimRuntime rt;
  // Each test gets a fresh device on its own simulated clock, so faults and settings do not carry
  // over between tests.
  std::shared_ptr<VirtualAudioDevice> device = VirtualAudioDevice::create(rt);
  AUGraph graph = nullptr;
  AUNode node = 0;
  AudioUnit unit = nullptr;
  Endpoint endpoint;
};

TEST_F(AUGraphTest, RunsTheUnitOnTheDeviceBothWays) {
  // 3200 samples at 16 kHz last 200 ms: twenty blocks of 160 frames, which is why twenty render
  // statuses are expected.
  const auto mic = ramp(3200);
  device->setMicrophone(MicrophoneSource::samples(mic, 16000, false));
  endpoint.toPlay = ramp(1600);
  buildDuplex(16000);
  EXPECT_FALSE(running());
  ASSERT_EQ(AUGraphStart(graph), noErr);
  EXPECT_TRUE(running());
  EXPECT_EQ(device->stream().sampleRate, 16000);
  rt.advance(200);
  ASSERT_EQ(AUGraphStop(graph), noErr);
  EXPECT_FALSE(running());
  EXPECT_FALSE(device->isRunning());
  // Advancing after the stop must add nothing, so captured still equals mic exactly.
  rt.advance(200);

  EXPECT_EQ(endpoint.captured, mic);
  EXPECT_EQ(endpoint.renderStatuses, std::vector<OSStatus>(20, noErr));
  const auto played = device->speakerSamples();
  // The speaker also consumed 200 ms, or 3200 samples: the 1600 of toPlay, then zeros written by
  // render.
  ASSERT_EQ(played.size(), 3200u);
  EXPECT_TRUE(std::equal(endpoint.toPlay.begin(), endpoint.toPlay.end(), played.begin()));
}

TEST_F(AUGraphTest, EveryOperationRefusesANullGraph) {
  bool flag = false;
  float load = 0;
  AUNode n = 0;
  AudioBufferList list;
  // The calls run in order while the vector is built. setSwitch uses the fixture's unit, which is
  // still nullptr. NewAUGraph with a null device must also leave graph null.
  const std::vector<std::pair<const char*, OSStatus>> calls = {
      {"NewAUGraph", NewAUGraph(nullptr, &graph)},
      {"AUGraphAddNode", AUGraphAddNode(nullptr, &kVoiceIO, &n)},
      {"AUGraphOpen", AUGraphOpen(nullptr)},
      {"AUGraphNodeInfo", AUGraphNodeInfo(nullptr, 1, nullptr, &unit)},
      {"AudioUnitSetProperty", setSwitch(AudioUnitProperty::EnableIO, AudioUnitScope::Input, 1, 1)},
      {"AUGraphInitialize", AUGraphInitialize(nullptr)},
      {"AUGraphUninitialize", AUGraphUninitialize(nullptr)},
      {"AUGraphStart", AUGraphStart(nullptr)},
      {"AUGraphStop", AUGraphStop(nullptr)},
      {"AUGraphIsRunning", AUGraphIsRunning(nullptr, &flag)},
      {"AUGraphIsInitialized", AUGraphIsInitialized(nullptr, &flag)},
      {"AUGraphIsOpen", AUGraphIsOpen(nullptr, &flag)},
      {"AUGraphClose", AUGraphClose(nullptr)},
      {"AUGraphRemoveNode", AUGraphRemoveNode(nullptr, 1)},
      {"DisposeAUGraph", DisposeAUGraph(nullptr)},
      {"AUGraphGetCPULoad", AUGraphGetCPULoad(nullptr, &load)},
      {"AUGraphGetMaxCPULoad", AUGraphGetMaxCPULoad(nullptr, &load)},
      {"AudioUnitRender", AudioUnitRender(nullptr, nullptr, nullptr, 1, 10, &list)},
  };
  for (const auto& [name, status] : calls) EXPECT_EQ(status, kAudioErrBadParameter) << name;
  EXPECT_EQ(graph, nullptr);
}

TEST_F(AUGraphTest, OperationsNeedTheGraphInTheRightState) {
  // Before open, a node's description can be read but its unit cannot. Initialise needs an open
  // graph, and start needs an initialised one even after open.
  ASSERT_EQ(NewAUGraph(device, &graph), noErr);
  ASSERT_EQ(AUGraphAddNode(graph, &kVoiceIO, &node), noErr);
  AudioComponentDescription description;
  EXPECT_EQ(AUGraphNodeInfo(graph, node, &description, nullptr), noErr);
  EXPECT_EQ(description.componentSubType, kAudioUnitSubTypeVoiceProcessingIO);
  EXPECT_EQ(AUGraphNodeInfo(graph, node, nullptr, &unit), kAudioErrNotOpen);
  EXPECT_EQ(AUGraphNodeInfo(graph, node + 1, &description, nullptr), kAudioErrNoSuchNode);
  EXPECT_EQ(AUGraphInitialize(graph), kAudioErrNotOpen);
  EXPECT_EQ(AUGraphStart(graph), kAudioErrNotInitialized);
  ASSERT_EQ(AUGraphOpen(graph), noErr);
  EXPECT_EQ(AUGraphStart(graph), kAudioErrNotInitialized);
  EXPECT_EQ(AUGraphRemoveNode(graph, node + 1), kAudioErrNoSuchNode);

  bool open = false;
  bool initialized = true;
  EXPECT_EQ(AUGraphIsOpen(graph, &open), noErr);
  EXPECT_EQ(AUGraphIsInitialized(graph, &initialized), noErr);
  EXPECT_TRUE(open);
  EXPECT_FALSE(initialized);
  // A node of a kind the system has no device for cannot be added to an open graph.
  auto unknown = kVoiceIO;
  unknown.componentSubType = fourCharCode("none");
  AUNode other = 0;
  EXPECT_EQ(AUGraphAddNode(graph, &unknown, &other), kAudioErrNoDevice);
}

TEST_F(AUGraphTest, OpeningFailsWithoutADeviceForANode) {
  auto unknown = kVoiceIO;
  // Only the type changes, yet the device check still fails. The add succeeds because the graph is
  // not open yet, and the failed open leaves the graph closed.
  unknown.componentType = fourCharCode("aumx");
  ASSERT_EQ(NewAUGraph(device, &graph), noErr);
  ASSERT_EQ(AUGraphAddNode(graph, &unknown, &node), noErr);
  EXPECT_EQ(AUGraphOpen(graph), kAudioErrNoDevice);
  bool open = true;
  EXPECT_EQ(AUGraphIsOpen(graph, &open), noErr);
  EXPECT_FALSE(open);
}

TEST_F(AUGraphTest, PropertiesAreCheckedForAddressSizeAndFormat) {
  openGraph();
  using enum AudioUnitProperty;
  using enum AudioUnitScope;
  const uint32_t on = 1;
  const uint16_t shortValue = 1;
  const AURenderCallbackStruct callback{Endpoint::input, &endpoint};
  const auto mono = linearPcm16Mono(48000);
  // Each variant changes one field of the valid mono format, so each rejection is tied to that
  // field alone.
  auto stereo = mono;
  stereo.channelsPerFrame = 2;
  auto floats = mono;
  floats.formatFlags = 9;
  auto noRate = mono;
  noRate.sampleRate = 0;
  struct Case {
    const char* name;
    AudioUnitProperty property;
    AudioUnitScope scope;
    AudioUnitElement element;
    const void* data;
    uint32_t size;
    OSStatus expected;
  };
  // Switches and formats are accepted only on the application side of each bus: EnableIO on Input
  // 1 or Output 0, formats on Output 1 or Input 0. Voice-processing gain control needs Global
  // scope. The cases run in order and accepted values stay set, which the two device checks after
  // the loop read back.
  const Case cases[] = {
      {"microphone on", EnableIO, Input, 1, &on, sizeof on, noErr},
      {"speaker on", EnableIO, Output, 0, &on, sizeof on, noErr},
      {"switch on a hardware side", EnableIO, Input, 0, &on, sizeof on, kAudioErrBadScopeOrElement},
      {"switch of the wrong size", EnableIO, Input, 1, &shortValue, sizeof shortValue, kAudioErrBadParameter},
      {"switch without data", EnableIO, Input, 1, nullptr, sizeof on, kAudioErrBadParameter},
      {"capture format", StreamFormat, Output, 1, &mono, sizeof mono, noErr},
      {"playback format", StreamFormat, Input, 0, &mono, sizeof mono, noErr},
      {"hardware format", StreamFormat, Output, 0, &mono, sizeof mono, kAudioErrBadScopeOrElement},
      {"stereo", StreamFormat, Output, 1, &stereo, sizeof stereo, kAudioErrBadFormat},
      {"float samples", StreamFormat, Input, 0, &floats, sizeof floats, kAudioErrBadFormat},
      {"no rate", StreamFormat, Input, 0, &noRate, sizeof noRate, kAudioErrBadFormat},
      {"input callback", SetInputCallback, Output, 1, &callback, sizeof callback, noErr},
      {"input callback on the speaker bus", SetInputCallback, Global, 0, &callback, sizeof callback,
       kAudioErrBadScopeOrElement},
      {"render callback", SetRenderCallback, Input, 0, &callback, sizeof callback, noErr},
      {"render callback on the microphone bus", SetRenderCallback, Input, 1, &callback, sizeof callback,
       kAudioErrBadScopeOrElement},
      {"own capture buffer", ShouldAllocateBuffer, Output, 1, &on, sizeof on, noErr},
      {"own buffer on the speaker bus", ShouldAllocateBuffer, Input, 0, &on, sizeof on,
       kAudioErrBadScopeOrElement},
      {"gain control", VoiceProcessingEnableAGC, Global, 0, &on, sizeof on, noErr},
      {"gain control outside global scope", VoiceProcessingEnableAGC, Input, 0, &on, sizeof on,
       kAudioErrBadScopeOrElement},
      {"bypass", BypassVoiceProcessing, Global, 1, &on, sizeof on, noErr},
      {"unknown property", AudioUnitProperty(99), Global, 0, &on, sizeof on, kAudioErrBadProperty},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AudioUnitSetProperty(unit, c.property, c.scope, c.element, c.data, c.size), c.expected)
        << c.name;
  }
  EXPECT_EQ(device->automaticGainControl(), true);
  EXPECT_EQ(device->bypassVoiceProcessing(), true);
}

TEST_F(AUGraphTest, ConfigurationIsFixedWhileInitialised) {
  buildDuplex(48000);
  using enum AudioUnitProperty;
  using enum AudioUnitScope;
  // Once initialised, I/O switches, buffer allocation, formats and callbacks are all refused with
  // kAudioErrCannotDoNow.
  EXPECT_EQ(setSwitch(EnableIO, Input, 1, 0), kAudioErrCannotDoNow);
  EXPECT_EQ(setSwitch(ShouldAllocateBuffer, Output, 1, 0), kAudioErrCannotDoNow);
  EXPECT_EQ(setFormat(Output, 1, linearPcm16Mono(16000)), kAudioErrCannotDoNow);
  EXPECT_EQ(setCallbacks(), kAudioErrCannotDoNow);
  // Voice processing may be switched at any time.
  EXPECT_EQ(setSwitch(BypassVoiceProcessing, Global, 1, 1), noErr);
  EXPECT_EQ(device->bypassVoiceProcessing(), true);
  ASSERT_EQ(AUGraphUninitialize(graph), noErr);
  EXPECT_EQ(setFormat(Output, 1, linearPcm16Mono(16000)), noErr);
  // The device runs one clock for both directions.
  EXPECT_EQ(AUGraphInitialize(graph), kAudioErrBadFormat);
  EXPECT_EQ(setFormat(Input, 0, linearPcm16Mono(16000)), noErr);
  EXPECT_EQ(AUGraphInitialize(graph), noErr);
}

TEST_F(AUGraphTest, RenderChecksItsRequest) {
  buildDuplex(16000);
  struct Attempt {
    const char* name;
    uint32_t bus;
    uint32_t frames;
    uint32_t bufferBytes;
    bool nullData;
    OSStatus expected;
  };
  // At 16 kHz a block is 160 frames, or 320 bytes. 161 frames exceeds the block, and 318 bytes
  // hold only 159 frames. With null data the unit supplies its own buffer, since
  // ShouldAllocateBuffer was never turned off here.
  const Attempt attempts[] = {
      {"the block", 1, 160, 320, false, noErr},
      {"part of the block", 1, 100, 320, false, noErr},
      {"more than the block", 1, 161, 400, false, kAudioErrTooManyFrames},
      {"too small a buffer", 1, 160, 318, false, kAudioErrBadParameter},
      {"speaker bus", 0, 160, 320, false, kAudioErrBadScopeOrElement},
      {"unit's own buffer", 1, 160, 0, true, noErr},
  };
  std::vector<OSStatus> statuses;
  std::vector<uint32_t> bytes;
  // All renders happen inside one input callback, because outside a cycle there is no captured
  // block to render.
  endpoint.onCapture = [&](uint32_t frames) {
    EXPECT_EQ(frames, 160u);
    for (const Attempt& a : attempts) {
      std::array<int16_t, 200> area{};
      AudioBufferList list;
      list.buffers[0] = {1, a.bufferBytes, a.nullData ? nullptr : area.data()};
      statuses.push_back(AudioUnitRender(unit, nullptr, nullptr, a.bus, a.frames, &list));
      bytes.push_back(list.buffers[0].dataByteSize);
      if (a.nullData) {
        EXPECT_NE(list.buffers[0].data, nullptr);
      }
    }
    // A list claiming two buffers is refused. Its entry in bytes is a placeholder so the indexes
    // of the two vectors stay aligned.
    AudioBufferList two;
    two.numberBuffers = 2;
    statuses.push_back(AudioUnitRender(unit, nullptr, nullptr, 1, 160, &two));
    bytes.push_back(0);
  };
  ASSERT_EQ(AUGraphStart(graph), noErr);
  // 10 ms at 16 kHz is one 160-frame block, so the callback runs once and seven statuses are
  // collected.
  rt.advance(10);
  ASSERT_EQ(statuses.size(), std::size(attempts) + 1);
  for (size_t i = 0; i < std::size(attempts); ++i) {
    EXPECT_EQ(statuses[i], attempts[i].expected) << attempts[i].name;
    if (attempts[i].expected == noErr) {
      // A successful render rewrites dataByteSize to the rendered size. For example, 100 frames
      // report 200 bytes even though the buffer held 320.
      EXPECT_EQ(bytes[i], attempts[i].frames * 2) << attempts[i].name;
    }
  }
  EXPECT_EQ(statuses.back(), kAudioErrBadParameter) << "two buffers";

  // Outside a cycle there is no captured block.
  std::array<int16_t, 160> area{};
  AudioBufferList list;
  list.buffers[0] = {1, sizeof area, area.data()};
  EXPECT_EQ(AudioUnitRender(unit, nullptr, nullptr, 1, 160, &list), kAudioErrCannotDoNow);
}

TEST_F(AUGraphTest, RenderWithoutABufferNeedsTheUnitToAllocateOne) {
  openGraph();
  ASSERT_EQ(setSwitch(AudioUnitProperty::EnableIO, AudioUnitScope::Input, 1, 1), noErr);
  // With ShouldAllocateBuffer off, a list with zero bytes and null data has nowhere to render and
  // must be refused.
  ASSERT_EQ(setSwitch(AudioUnitProperty::ShouldAllocateBuffer, AudioUnitScope::Output, 1, 0), noErr);
  ASSERT_EQ(setCallbacks(), noErr);
  ASSERT_EQ(AUGraphInitialize(graph), noErr);
  OSStatus status = noErr;
  endpoint.onCapture = [&](uint32_t frames) {
    AudioBufferList list;
    list.buffers[0] = {1, 0, nullptr};
    status = AudioUnitRender(unit, nullptr, nullptr, 1, frames, &list);
  };
  ASSERT_EQ(AUGraphStart(graph), noErr);
  rt.advance(10);
  EXPECT_EQ(status, kAudioErrBadParameter);
}

TEST_F(AUGraphTest, AFailedRenderCallbackPlaysSilence) {
  endpoint.toPlay = std::vector<int16_t>(960, 1234);
  // Every render returns -1, so the 20 ms at 48 kHz (960 samples) must reach the speaker as zeros
  // even though the callback wrote 1234.
  endpoint.playbackStatus = -1;
  buildDuplex(48000);
  ASSERT_EQ(AUGraphStart(graph), noErr);
  rt.advance(20);
  EXPECT_EQ(device->speakerSamples(), std::vector<int16_t>(960, 0));
}

TEST_F(AUGraphTest, UninitialiseCloseRemoveAndDisposeStopTheDevice) {
  // DisposeAUGraph also nulls the caller's handle, so the loop and TearDown do not use the
  // disposed graph again.
  const std::vector<std::pair<const char*, std::function<OSStatus(AUGraph&)>>> enders = {
      {"AUGraphUninitialize", [](AUGraph& g) { return AUGraphUninitialize(g); }},
      {"AUGraphClose", [](AUGraph& g) { return AUGraphClose(g); }},
      {"AUGraphRemoveNode", [this](AUGraph& g) { return AUGraphRemoveNode(g, node); }},
      {"DisposeAUGraph",
       [](AUGraph& g) {
         const OSStatus s = DisposeAUGraph(g);
         g = nullptr;
         return s;
       }},
  };
  for (const auto& [name, end] : enders) {
    SCOPED_TRACE(name);
    // Each round starts on a fresh endpoint and graph. 10 ms at 48 kHz captures 480 samples, and
    // the 50 ms after the ender must add none.
    endpoint = Endpoint();
    buildDuplex(48000);
    ASSERT_EQ(AUGraphStart(graph), noErr);
    rt.advance(10);
    EXPECT_EQ(end(graph), noErr);
    EXPECT_FALSE(device->isRunning());
    if (graph) {
      EXPECT_FALSE(running());
    }
    rt.advance(50);
    EXPECT_EQ(endpoint.captured.size(), 480u);
    // The round's graph is released before the next is built, and nulling graph keeps TearDown
    // from disposing it a second time.
    if (graph) DisposeAUGraph(graph);
    graph = nullptr;
  }
}

TEST_F(AUGraphTest, ARefusedDisposeStillReleasesEverything) {
  buildDuplex(48000);
  ASSERT_EQ(AUGraphStart(graph), noErr);
  // DisposeAUGraph is made to return -77, yet the device must stop and nothing must be captured.
  // graph is nulled so TearDown does not dispose it again.
  device->faults().add(AudioOperation::DisposeAUGraph, -77, 1);
  EXPECT_EQ(DisposeAUGraph(graph), -77);
  graph = nullptr;
  EXPECT_FALSE(device->isRunning());
  rt.advance(50);
  EXPECT_TRUE(endpoint.captured.empty());
}

TEST_F(AUGraphTest, RefusedOperationsChangeNothing) {
  buildDuplex(48000);
  // Each refused call must leave the prior state intact: still stopped, the flag untouched, and no
  // bypass value recorded on the device. The final start succeeds, so each injected fault affects
  // only the call it was added for.
  device->faults().add(AudioOperation::AUGraphStart, -5, 1);
  EXPECT_EQ(AUGraphStart(graph), -5);
  EXPECT_FALSE(running());
  device->faults().add(AudioOperation::AUGraphIsRunning, -6, 1);
  bool flag = true;
  EXPECT_EQ(AUGraphIsRunning(graph, &flag), -6);
  EXPECT_TRUE(flag);
  const AudioUnitPropertyAddress bypass{AudioUnitProperty::BypassVoiceProcessing, AudioUnitScope::Global, 1};
  // This fault is tied to one property address, so only the bypass switch on Global scope, element
  // 1, is refused.
  device->faults().add(AudioOperation::AudioUnitSetProperty, -7, 1, bypass);
  EXPECT_EQ(setSwitch(AudioUnitProperty::BypassVoiceProcessing, AudioUnitScope::Global, 1, 1), -7);
  EXPECT_EQ(device->bypassVoiceProcessing(), std::nullopt);
  EXPECT_EQ(AUGraphStart(graph), noErr);
  EXPECT_TRUE(running());
}

TEST_F(AUGraphTest, ASecondGraphCannotStartOnABusyDevice) {
  buildDuplex(48000);
  ASSERT_EQ(AUGraphStart(graph), noErr);
  AUGraph second = nullptr;
  ASSERT_EQ(NewAUGraph(device, &second), noErr);
  AUNode secondNode = 0;
  ASSERT_EQ(AUGraphAddNode(second, &kVoiceIO, &secondNode), noErr);
  ASSERT_EQ(AUGraphOpen(second), noErr);
  ASSERT_EQ(AUGraphInitialize(second), noErr);
  // The second graph can be built and initialised on the same device, but its start is refused
  // while the first graph holds the device.
  EXPECT_EQ(AUGraphStart(second), kAudioErrDeviceBusy);
  bool secondRunning = true;
  EXPECT_EQ(AUGraphIsRunning(second, &secondRunning), noErr);
  EXPECT_FALSE(secondRunning);
  EXPECT_EQ(DisposeAUGraph(second), noErr);
  // Disposing the idle graph leaves the other one's device running.
  EXPECT_TRUE(running());
}

}  // namespace
}  // namespace tlk
