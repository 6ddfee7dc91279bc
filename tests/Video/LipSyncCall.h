#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Transport/Sim/SimLink.h"

namespace tlk::test {

// A two-party call on the simulated network in virtual time, set up below the call manager: two
// clients with transport sessions, full audio engines on virtual sound devices, and video from the
// sender's synthetic camera through the send path to the receiver's receive path (sessions, render
// scheduling in step with the receiver's audio engine, decoding). The sender's camera and microphone
// mark the same instants, every `markPeriodMs` of the wall clock: a flash in the picture and a click
// in the sound. At the receiver the picture of each flash is found among the decoded pictures as they
// are handed to the video engine (shown) and the click in what its loudspeaker played.
struct LipSyncConditions {
  sim::LinkConditions link;  // on both clients' links, up and down
  double seconds = 20;       // measured, after the warm-up
  double warmUpSeconds = 3;
  int64_t markPeriodMs = 1000;
  int width = 640, height = 480;
  uint64_t seed = 1;
};

struct LipSyncMark {
  int64_t markMs = 0;          // wall clock of the flash and the click at the sender
  int64_t playedMs = -1;       // click onset in the receiver's loudspeaker; -1 not found
  int64_t shownMs = -1;        // first picture of the flash handed on; -1 none
  int64_t shownCaptureMs = 0;  // capture time of that picture (its frame stamp, else its context)
  // Picture minus sound, ms: positive when the picture comes after the sound. `raw` compares the
  // moments themselves; `offset` first takes away how long after the mark the camera captured the
  // picture (the camera films 30 pictures a second, the send path may send fewer), so that it is the
  // difference of the two media's capture-to-play delays: the lip-sync error of the receive side.
  int64_t rawOffsetMs() const { return shownMs - playedMs; }
  int64_t offsetMs() const { return (shownMs - shownCaptureMs) - (playedMs - markMs); }
  bool measured() const { return playedMs >= 0 && shownMs >= 0; }
};

struct LipSyncResult {
  std::vector<LipSyncMark> marks;
  int64_t framesSent = 0;        // main-stream frames the sender handed to its transport
  int64_t framesReceived = 0;    // frames the receiver's transport delivered
  int64_t picturesShown = 0;     // decoded pictures handed on
  int64_t picturesReadable = 0;  // with a readable frame stamp
  int64_t stalePictures = 0;     // readable, but a frame number not above an earlier picture's
  int64_t missingFrames = 0;     // sent camera frames whose picture never came
  int32_t keyFrameRequests = 0;
  int32_t videoDelayMedianMs = 0;  // capture to shown, over all pictures
  int32_t audioDelayMedianMs = 0;  // mark to click played

  std::vector<int64_t> offsets() const;
  std::vector<int64_t> rawOffsets() const;
  int measured() const { return int(offsets().size()); }
  // One line: marks measured, offset min / median / max, raw offset range, delays.
  std::string summary() const;
};

LipSyncResult runLipSyncCall(const LipSyncConditions& conditions);

}  // namespace tlk::test
