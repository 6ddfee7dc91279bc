/*
 * Implements the audio-unit graph over an AudioDeviceProvider. A graph is a list of nodes, each
 * with a description and, while the graph is open, an OpaqueAudioUnit wrapping a device from the
 * provider. The flags open, initialized and running are raised in that order by AUGraphOpen,
 * AUGraphInitialize and AUGraphStart. Each of these fails unless the state before it is set, and
 * each undoes every unit when one fails. Nearly every call first asks the provider's
 * operationStatus, and a refusal returns before anything changes, except in DisposeAUGraph.
 */
#include "Platform/Audio/AUGraph.h"

#include <algorithm>
#include <vector>

#include "Platform/Audio/AudioDevice.h"
#include "Platform/Audio/IOUnit.h"

namespace tlk {

struct OpaqueAUGraph {
  struct Node {
    AUNode id;
    AudioComponentDescription description;
    std::unique_ptr<OpaqueAudioUnit> unit;  // while the graph is open
  };

  explicit OpaqueAUGraph(std::shared_ptr<AudioDeviceProvider> devices) : provider(std::move(devices)) {}

  std::shared_ptr<AudioDeviceProvider> provider;
  std::vector<Node> nodes;
  // Ids start at 1 and only grow, so a removed node's id is not handed out again by the same
  // graph.
  AUNode nextNode = 1;
  bool open = false;
  bool initialized = false;
  bool running = false;
};

namespace {

// The provider's verdict on a graph operation, with no property address. Nonzero means refused,
// and callers return it unchanged.
OSStatus refusal(AUGraph graph, AudioOperation operation) {
  return graph->provider->operationStatus(operation, nullptr);
}

// Linear search by id; null when no node has it. The pointer is valid only until nodes next
// changes.
OpaqueAUGraph::Node* findNode(AUGraph graph, AUNode node) {
  auto it =
      std::find_if(graph->nodes.begin(), graph->nodes.end(), [node](const auto& n) { return n.id == node; });
  return it == graph->nodes.end() ? nullptr : &*it;
}

// When the provider has no device for the description, the node keeps no unit and
// kAudioErrNoDevice is returned.
OSStatus openNode(AUGraph graph, OpaqueAUGraph::Node& node) {
  auto device = graph->provider->openAudioDevice(node.description);
  if (!device) return kAudioErrNoDevice;
  node.unit = std::make_unique<OpaqueAudioUnit>(graph->provider, std::move(device));
  return noErr;
}

// Clears running only; initialized and open stay as they were.
void stopUnits(AUGraph graph) {
  for (auto& node : graph->nodes) {
    if (node.unit) node.unit->stop();
  }
  graph->running = false;
}

// Also clears running, since a unit that is not initialised cannot run; open stays set.
void uninitializeUnits(AUGraph graph) {
  for (auto& node : graph->nodes) {
    if (node.unit) node.unit->uninitialize();
  }
  graph->running = false;
  graph->initialized = false;
}

// Goes down through both lower states before releasing the units. The node list is kept, so a
// later AUGraphOpen reopens the same nodes.
void closeUnits(AUGraph graph) {
  uninitializeUnits(graph);
  for (auto& node : graph->nodes) node.unit.reset();
  graph->open = false;
}

// The caller computes the value before the refusal check, and it is written only when the provider
// allows the operation.
OSStatus readFlag(AUGraph graph, AudioOperation operation, bool* out, bool value) {
  if (!graph || !out) return kAudioErrBadParameter;
  if (OSStatus status = refusal(graph, operation)) return status;
  *out = value;
  return noErr;
}

using LoadOf = float (AudioDevice::*)() const;
// Reports the highest load among the devices of the units that exist, or 0 when none does. load
// picks the member function, so one loop serves both the current and the maximum load.
OSStatus readLoad(AUGraph graph, AudioOperation operation, float* out, LoadOf load) {
  if (!graph || !out) return kAudioErrBadParameter;
  if (OSStatus status = refusal(graph, operation)) return status;
  float value = 0;
  for (auto& node : graph->nodes) {
    if (node.unit) value = std::max(value, (node.unit->device().*load)());
  }
  *out = value;
  return noErr;
}

}  // namespace

// The graph is allocated only after the provider allows it, and it must be released with
// DisposeAUGraph.
OSStatus NewAUGraph(std::shared_ptr<AudioDeviceProvider> provider, AUGraph* outGraph) {
  if (!provider || !outGraph) return kAudioErrBadParameter;
  if (OSStatus status = provider->operationStatus(AudioOperation::NewAUGraph, nullptr)) return status;
  *outGraph = new OpaqueAUGraph(std::move(provider));
  return noErr;
}

OSStatus AUGraphAddNode(AUGraph graph, const AudioComponentDescription* description, AUNode* outNode) {
  if (!graph || !description || !outNode) return kAudioErrBadParameter;
  if (OSStatus status = refusal(graph, AudioOperation::AUGraphAddNode)) return status;
  // The id is only consumed after the node is stored, so a failed open uses up no id and adds no
  // node.
  OpaqueAUGraph::Node node{graph->nextNode, *description, nullptr};
  // A node added to an open graph gets its unit at once.
  if (graph->open) {
    if (OSStatus status = openNode(graph, node)) return status;
  }
  graph->nodes.push_back(std::move(node));
  *outNode = graph->nextNode++;
  return noErr;
}

OSStatus AUGraphOpen(AUGraph graph) {
  if (!graph) return kAudioErrBadParameter;
  if (OSStatus status = refusal(graph, AudioOperation::AUGraphOpen)) return status;
  // A second open returns noErr without touching the units.
  if (graph->open) return noErr;
  for (auto& node : graph->nodes) {
    if (OSStatus status = openNode(graph, node)) {
      // Units already opened for earlier nodes are released again, so the graph is left closed.
      closeUnits(graph);
      return status;
    }
  }
  graph->open = true;
  return noErr;
}

OSStatus AUGraphNodeInfo(AUGraph graph, AUNode node, AudioComponentDescription* outDescription,
                         AudioUnit* outUnit) {
  if (!graph) return kAudioErrBadParameter;
  if (OSStatus status = refusal(graph, AudioOperation::AUGraphNodeInfo)) return status;
  OpaqueAUGraph::Node* found = findNode(graph, node);
  if (!found) return kAudioErrNoSuchNode;
  // A closed graph still answers for the description alone.
  if (outUnit && !found->unit) return kAudioErrNotOpen;
  if (outDescription) *outDescription = found->description;
  if (outUnit) *outUnit = found->unit.get();
  return noErr;
}

OSStatus AudioUnitSetProperty(AudioUnit unit, AudioUnitProperty property, AudioUnitScope scope,
                              AudioUnitElement element, const void* data, uint32_t dataSize) {
  if (!unit) return kAudioErrBadParameter;
  const AudioUnitPropertyAddress address{property, scope, element};
  // Unlike the graph calls, this check passes the property address, so the provider can refuse one
  // property and allow others.
  if (OSStatus status = unit->provider().operationStatus(AudioOperation::AudioUnitSetProperty, &address)) {
    return status;
  }
  return unit->setProperty(address, data, dataSize);
}

OSStatus AUGraphInitialize(AUGraph graph) {
  if (!graph) return kAudioErrBadParameter;
  if (OSStatus status = refusal(graph, AudioOperation::AUGraphInitialize)) return status;
  // While the graph is open every node has a unit (a node added to an open graph without one is
  // never stored), so node.unit below is never null.
  if (!graph->open) return kAudioErrNotOpen;
  if (graph->initialized) return noErr;
  for (auto& node : graph->nodes) {
    if (OSStatus status = node.unit->initialize()) {
      // Every unit is uninitialised, including those never reached; the graph stays open.
      uninitializeUnits(graph);
      return status;
    }
  }
  graph->initialized = true;
  return noErr;
}

OSStatus AUGraphUninitialize(AUGraph graph) {
  if (!graph) return kAudioErrBadParameter;
  if (OSStatus status = refusal(graph, AudioOperation::AUGraphUninitialize)) return status;
  uninitializeUnits(graph);
  return noErr;
}

OSStatus AUGraphStart(AUGraph graph) {
  if (!graph) return kAudioErrBadParameter;
  if (OSStatus status = refusal(graph, AudioOperation::AUGraphStart)) return status;
  // Only an initialised graph can start, and such a graph is open, so every node has a unit.
  if (!graph->initialized) return kAudioErrNotInitialized;
  if (graph->running) return noErr;
  for (auto& node : graph->nodes) {
    if (OSStatus status = node.unit->start()) {
      // Every unit is stopped again, including those already started, and the graph stays
      // initialised.
      stopUnits(graph);
      return status;
    }
  }
  graph->running = true;
  return noErr;
}

OSStatus AUGraphStop(AUGraph graph) {
  if (!graph) return kAudioErrBadParameter;
  if (OSStatus status = refusal(graph, AudioOperation::AUGraphStop)) return status;
  stopUnits(graph);
  return noErr;
}

// The flag alone is not enough: the graph counts as running only if every unit reports running
// too. The value is computed before readFlag checks for a refusal.
OSStatus AUGraphIsRunning(AUGraph graph, bool* outIsRunning) {
  if (!graph) return kAudioErrBadParameter;
  // A graph without units has nothing that could run.
  const bool running = graph->running && !graph->nodes.empty() &&
                       std::all_of(graph->nodes.begin(), graph->nodes.end(),
                                   [](const auto& n) { return n.unit && n.unit->isRunning(); });
  return readFlag(graph, AudioOperation::AUGraphIsRunning, outIsRunning, running);
}

OSStatus AUGraphIsInitialized(AUGraph graph, bool* outIsInitialized) {
  if (!graph) return kAudioErrBadParameter;
  return readFlag(graph, AudioOperation::AUGraphIsInitialized, outIsInitialized, graph->initialized);
}

OSStatus AUGraphIsOpen(AUGraph graph, bool* outIsOpen) {
  if (!graph) return kAudioErrBadParameter;
  return readFlag(graph, AudioOperation::AUGraphIsOpen, outIsOpen, graph->open);
}

OSStatus AUGraphClose(AUGraph graph) {
  if (!graph) return kAudioErrBadParameter;
  if (OSStatus status = refusal(graph, AudioOperation::AUGraphClose)) return status;
  closeUnits(graph);
  return noErr;
}

OSStatus AUGraphRemoveNode(AUGraph graph, AUNode node) {
  if (!graph) return kAudioErrBadParameter;
  if (OSStatus status = refusal(graph, AudioOperation::AUGraphRemoveNode)) return status;
  OpaqueAUGraph::Node* found = findNode(graph, node);
  if (!found) return kAudioErrNoSuchNode;
  // The index is recovered from the pointer's offset into the vector. Erasing the node destroys
  // its unit with it; nothing here stops or uninitialises it first.
  graph->nodes.erase(graph->nodes.begin() + (found - graph->nodes.data()));
  return noErr;
}

OSStatus DisposeAUGraph(AUGraph graph) {
  if (!graph) return kAudioErrBadParameter;
  const OSStatus status = refusal(graph, AudioOperation::DisposeAUGraph);
  // Released even when refused: a caller drops its handle either way, and a device left running would
  // call into freed callbacks.
  closeUnits(graph);
  // The handle is invalid from here on. The caller still receives the provider's status.
  delete graph;
  return status;
}

OSStatus AUGraphGetCPULoad(AUGraph graph, float* outLoad) {
  return readLoad(graph, AudioOperation::AUGraphGetCPULoad, outLoad, &AudioDevice::cpuLoad);
}

OSStatus AUGraphGetMaxCPULoad(AUGraph graph, float* outMaxLoad) {
  return readLoad(graph, AudioOperation::AUGraphGetMaxCPULoad, outMaxLoad, &AudioDevice::maxCpuLoad);
}

OSStatus AudioUnitRender(AudioUnit unit, AudioUnitRenderActionFlags* ioActionFlags,
                         const AudioTimeStamp* inTimeStamp, uint32_t inBusNumber, uint32_t inNumberFrames,
                         AudioBufferList* ioData) {
  if (!unit) return kAudioErrBadParameter;
  // This check consults the unit's own provider, on every render call.
  if (OSStatus status = unit->provider().operationStatus(AudioOperation::AudioUnitRender, nullptr))
    return status;
  return unit->render(ioActionFlags, inTimeStamp, inBusNumber, inNumberFrames, ioData);
}

}  // namespace tlk
