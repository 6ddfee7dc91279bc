#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AudioLab.h"
#include "CallRecorder.h"
#include "Runtime/DictFwd.h"
#include "Scenario.h"

namespace tlk::demo {

class VideoRecording;
class WhiteboardSketch;

// How well one listener heard one speaker over the whole call.
struct HeardFrom {
  int64_t speaker = 0;
  bool spoke = false;  // the speaker said something the listener could have heard
  int32_t delayMs = 0;
  double correlation = 0;
};
struct HeardBy {
  int64_t listener = 0;
  std::filesystem::path wav;
  std::vector<HeardFrom> speakers;
  std::optional<double> snrDb;
};

// A scenario played through TLKit clients on the simulated network: the members call as
// applications do, the network changes as the scenario says, and every second is recorded.
class CallRun {
 public:
  static constexpr int kStepsPerSecond = 10;

  CallRun(const Scenario& scenario, std::filesystem::path out);
  ~CallRun();

  // Speech for every member, then the call among the members there from the start; an error text
  // when either fails.
  std::optional<std::string> start();
  // One virtual second of call: joins and leaves at their tenth of a second, the links as the
  // scenario has them, then the recording.
  void runSecond(int second);
  // Everybody still in the call hangs up and the quality reports go to the server.
  void finish();

  const Scenario& scenario() const { return scenario_; }
  lab::AudioLab& lab() { return lab_; }
  const CallSeries& series() const { return recorder_->series(); }
  VideoRecording* video() { return video_.get(); }
  WhiteboardSketch* whiteboard() { return whiteboard_.get(); }
  // What each member heard, measured against what the others said; each recording is written as WAV.
  std::vector<HeardBy> measureHeard() const;
  // Each member's end-of-call quality report as the server received it (none when it did not).
  std::vector<std::pair<int64_t, Dict>> qualityReports();

 private:
  void applyLinks(double second);
  void applyMembership(double from, double to);

  Scenario scenario_;
  std::filesystem::path out_;
  lab::AudioLab lab_;
  int64_t callStartMs_ = 0;  // runtime monotonic time of second 0
  std::unique_ptr<CallRecorder> recorder_;
  std::unique_ptr<VideoRecording> video_;
  std::unique_ptr<WhiteboardSketch> whiteboard_;
};

}  // namespace tlk::demo
