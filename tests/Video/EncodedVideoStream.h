#pragma once

#include <cstdint>
#include <vector>

namespace tlk::test {

// A camera stream encoded once per process: synthetic pictures with their frame numbers stamped in
// the pixels, one every 33 ms, key frames at the frames listed.
struct EncodedVideoFrame {
  std::vector<uint8_t> data;
  std::vector<uint8_t> context;  // the 6-byte header
  int16_t seqid = 0;
  bool key = false;
};
// `h264`: H.264, else HEVC. Frame i has timestamp 33 * i and audio sequence number 3 * i.
const std::vector<EncodedVideoFrame>& encodedVideoStream(bool h264, int width = 320, int height = 240);
// The frame numbers at which `encodedVideoStream` has key frames.
inline constexpr int kStreamKeyFrames[] = {0, 45, 90};
inline constexpr int kStreamFrames = 120;

}  // namespace tlk::test
