#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace tlk::demo {

// What one member's jitter buffer and decoder did for one remote member in one second.
struct RemoteSecond {
  int64_t from = 0;
  int32_t targetMs = 0;  // the delay the jitter buffer aims at
  int32_t fillMs = 0;    // what it holds
  // Frames missing on arrival, and those still missing after redundancy rebuilt what it could.
  double lossBeforePercent = 0;
  double lossAfterPercent = 0;
  int32_t level = 0;  // mean sample level of what was heard from it
};

// One member's figures of one second of call, as its application sees them.
struct MemberSecond {
  int second = 0;  // virtual seconds since the call began
  int32_t rttMs = 0;
  double inKbps = 0, outKbps = 0;
  int32_t networkQuality = 0;  // 0..100
  int32_t level = 0;           // mean sample level of its own microphone after the filters
  std::vector<RemoteSecond> remotes;
};

// The same for a member's view of another member's video.
struct VideoSecond {
  int second = 0;
  double framesPerSecond = 0;
  int freezes = 0;       // gaps between pictures of over 500 ms that ended in this second
  double lipSyncMs = 0;  // picture behind sound, mean over the second's pictures
  bool hasLipSync = false;
};

struct CallSeries {
  std::map<int64_t, std::vector<MemberSecond>> members;
  // watcher -> sender -> seconds
  std::map<int64_t, std::map<int64_t, std::vector<VideoSecond>>> video;
};

}  // namespace tlk::demo
