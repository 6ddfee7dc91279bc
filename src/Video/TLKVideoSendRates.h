#pragma once

#include <cstdint>

namespace tlk {

struct TLKTransportStatistics;

// What the engine's send step makes of the transport's figures for one camera frame.
struct TLKVideoSendTargets {
  bool send = false;
  int32_t mainKbps = 0;
  int32_t thumbKbps = 0;
};

// Scales the suggested rates (kbit/s) by how large the sender is shown and caps them at
// `videoMaxBitrate`; divides them by the overrun factor above 1, and sends nothing above 3 or
// while the network is unreachable.
TLKVideoSendTargets TLKVideoSendTargetsFor(const TLKTransportStatistics& statistics,
                                           uint32_t videoMaxBitrate);

// Frames per second for a target (kbit/s) and the target the encoder is given (raised at the very
// low end), before loss repair.
struct TLKVideoFrameRateChoice {
  int32_t suggestedBitrate = 0;
  int32_t framerate = 30;
};
TLKVideoFrameRateChoice TLKVideoFrameRateFor(int32_t suggestedBitrate, uint16_t mode);
// Loss repair: a high repair figure caps the frame rate.
int32_t TLKVideoFrameRateForRepair(int32_t framerate, int32_t repairRateJump);

}  // namespace tlk
