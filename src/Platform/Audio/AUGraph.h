#pragma once

#include <cstdint>
#include <memory>

#include "Platform/Audio/AudioTypes.h"

// The audio-unit graph: a graph holds nodes, opening it gives each node a unit backed by a device of the
// audio system, and starting it runs the devices. Every call returns a status (noErr = 0) and never
// throws. A graph and its units are driven from one control thread at a time; only AudioUnitRender runs
// on the audio thread, from within the unit's input callback.
namespace tlk {

class AudioDeviceProvider;

struct OpaqueAUGraph;
struct OpaqueAudioUnit;
using AUGraph = OpaqueAUGraph*;      // owned by the layer until DisposeAUGraph
using AudioUnit = OpaqueAudioUnit*;  // owned by its graph while the graph is open
using AUNode = int32_t;

OSStatus NewAUGraph(std::shared_ptr<AudioDeviceProvider> provider, AUGraph* outGraph);
OSStatus AUGraphAddNode(AUGraph graph, const AudioComponentDescription* description, AUNode* outNode);
// Opens a device for every node; fails when the system has none for a node's kind.
OSStatus AUGraphOpen(AUGraph graph);
// `outDescription` may be null; `outUnit` needs an open graph.
OSStatus AUGraphNodeInfo(AUGraph graph, AUNode node, AudioComponentDescription* outDescription,
                         AudioUnit* outUnit);
// Stream formats, I/O switches, callbacks and buffer allocation are fixed while the unit is initialised;
// the voice-processing switches go to the device at once.
OSStatus AudioUnitSetProperty(AudioUnit unit, AudioUnitProperty property, AudioUnitScope scope,
                              AudioUnitElement element, const void* data, uint32_t dataSize);
OSStatus AUGraphInitialize(AUGraph graph);
OSStatus AUGraphUninitialize(AUGraph graph);  // stops a running graph first
OSStatus AUGraphStart(AUGraph graph);
OSStatus AUGraphStop(AUGraph graph);
OSStatus AUGraphIsRunning(AUGraph graph, bool* outIsRunning);
OSStatus AUGraphIsInitialized(AUGraph graph, bool* outIsInitialized);
OSStatus AUGraphIsOpen(AUGraph graph, bool* outIsOpen);
OSStatus AUGraphClose(AUGraph graph);  // uninitialises first
OSStatus AUGraphRemoveNode(AUGraph graph, AUNode node);
// Always releases the graph, its units and devices; the status only reports a refusal by the system.
OSStatus DisposeAUGraph(AUGraph graph);
OSStatus AUGraphGetCPULoad(AUGraph graph, float* outLoad);
OSStatus AUGraphGetMaxCPULoad(AUGraph graph, float* outMaxLoad);

// Copies the microphone block of the current cycle (bus 1) into `ioData`; a null data pointer takes the
// unit's own buffer when it allocates one (ShouldAllocateBuffer).
OSStatus AudioUnitRender(AudioUnit unit, AudioUnitRenderActionFlags* ioActionFlags,
                         const AudioTimeStamp* inTimeStamp, uint32_t inBusNumber, uint32_t inNumberFrames,
                         AudioBufferList* ioData);

}  // namespace tlk
