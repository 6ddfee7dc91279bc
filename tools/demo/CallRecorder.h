#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "CallSeries.h"

namespace tlk::lab {
class AudioLab;
}

namespace tlk::demo {

class StatusListener;

// Samples every member's call once a second: the call status its application is handed, the levels
// it reports, and what the member's jitter buffers and decoders did.
class CallRecorder {
 public:
  explicit CallRecorder(lab::AudioLab& lab);
  ~CallRecorder();

  // Adds the second just run to the series of every member in the call.
  void sample(int second);
  const CallSeries& series() const { return series_; }
  CallSeries& series() { return series_; }

 private:
  struct Before;
  lab::AudioLab& lab_;
  std::map<int64_t, std::shared_ptr<StatusListener>> listeners_;
  std::map<int64_t, std::map<int64_t, Before>> before_;
  CallSeries series_;
};

}  // namespace tlk::demo
