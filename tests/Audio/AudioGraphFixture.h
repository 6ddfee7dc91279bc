/*
 * Test fixtures for the audio graph. GraphDelegate records each captured block's byte size,
 * channel count and samples, and feeds toPlay to playback, then zeros. AudioGraphFixture builds a
 * graph on a virtual device driven by a simulated runtime, with captured logging and an in-call
 * notification observer. Field order matters: every member graph depends on is declared before it,
 * so makeGraph in graph's initializer sees them constructed. failedSteps and retries parse the
 * captured log to tell which graph steps failed and when restarts were attempted.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Audio/TLKAudioGraph.h"
#include "Platform/Audio/VirtualAudioDevice.h"
#include "Runtime/NotificationCenter.h"
#include "Runtime/SimRuntime.h"
#include "Support/LogCapture.h"
#include "Transport/TLKDispatch.h"
#include "Transport/TLKLog.h"

namespace tlk::test {

// Keeps every captured block and plays a signal (silence after its end).
class GraphDelegate : public TLKAudioGraphDelegate {
 public:
  void onNewAudioRecordingData(AudioBuffer& buffer) override {
    blockBytes.push_back(buffer.dataByteSize);
    channels.push_back(buffer.numberChannels);
    const auto* samples = static_cast<const int16_t*>(buffer.data);
    // dataByteSize / 2 is the count of 16-bit samples, e.g. 1920 bytes give 960. Channels are not
    // separated, so interleaved input stays interleaved in captured.
    captured.insert(captured.end(), samples, samples + buffer.dataByteSize / 2);
  }
  void onRequestAudioPlaybackData(AudioBuffer& buffer) override {
    auto* out = static_cast<int16_t*>(buffer.data);
    for (uint32_t i = 0; i < buffer.dataByteSize / 2; ++i)
      out[i] = played < toPlay.size() ? toPlay[played++] : 0;
  }

  std::vector<uint32_t> blockBytes;
  std::vector<uint32_t> channels;
  std::vector<int16_t> captured;
  std::vector<int16_t> toPlay;
  size_t played = 0;
};

struct PostedNotification {
  int64_t atMs;
  Dict userInfo;
  bool onSharedQueue;
};

// A graph on a virtual device in virtual time, retrying on the transport's shared queue.
class AudioGraphFixture : public ::testing::Test {
 protected:
  static constexpr int32_t kRate = 48000;

  AudioGraphFixture() {
    notifications.addObserver(kPXDeviceEventInCallNotification, nullptr, [this](const Notification& n) {
      // Each in-call notification is kept with the virtual time and whether the observer ran on
      // the dispatch's shared queue, so tests can check where the graph posts from.
      posted.push_back({rt.nowMs(), n.userInfo, dispatch.sharedQueue().isCurrent()});
    });
  }

  std::shared_ptr<TLKAudioGraph> makeGraph(int32_t rate = kRate) {
    auto g = TLKAudioGraph::init(rate, {device, logger, notifications, dispatch.sharedQueue()});
    g->setDelegate(delegate);
    return g;
  }

  // The step names of the level-0 "AUGraph: <step>: Error status = <n>" lines, in order.
  std::vector<std::string> failedSteps() const {
    std::vector<std::string> steps;
    for (const auto& text : log.texts(TLKLogLevelError)) {
      const std::string prefix = "AUGraph: ";
      const auto end = text.find(": Error status = ");
      // rfind(prefix, 0) == 0 is a starts-with test; "AUGraph: Start: Error status = 5" yields the
      // step "Start", the text between the prefix and the error marker.
      if (text.rfind(prefix, 0) == 0 && end != std::string::npos) {
        steps.push_back(text.substr(prefix.size(), end - prefix.size()));
      }
    }
    return steps;
  }

  // Virtual times (ms) of the retry lines, with their texts.
  std::vector<std::pair<int64_t, std::string>> retries() const {
    std::vector<std::pair<int64_t, std::string>> out;
    for (const auto& line : log.lines()) {
      if (line.text.rfind("AUGraph: try to restart after ", 0) == 0) {
        // Subtracting startWallMs turns the logger's clock reading into milliseconds since the
        // fixture was built.
        out.emplace_back(line.wallMs - startWallMs, line.text);
      }
    }
    return out;
  }

  SimRuntime rt;
  // Read right after rt is built, so it marks time zero for retries().
  const int64_t startWallMs = rt.clock().wallMs();
  TLKLogger logger{&rt.clock()};
  LogCapture log{logger};
  NotificationCenter notifications;
  TLKDispatch dispatch{rt};
  std::shared_ptr<VirtualAudioDevice> device = VirtualAudioDevice::create(rt);
  std::shared_ptr<GraphDelegate> delegate = std::make_shared<GraphDelegate>();
  std::vector<PostedNotification> posted;
  std::shared_ptr<TLKAudioGraph> graph = makeGraph();
};

}  // namespace tlk::test
