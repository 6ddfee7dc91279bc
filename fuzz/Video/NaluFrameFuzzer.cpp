// Received video frames through the framing checks. Input: one flag byte (bit 0: the first frame is
// a key frame, bit 1: the second is), a 2-byte big-endian length of the first frame, then the frames.
// Two frames let the second be judged against parameter sets the first left behind.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "Handlers/PXSystemErrorHandler.h"
#include "Runtime/SimRuntime.h"
#include "Video/TLKH265.h"
#include "Video/TLKNaluFrame.h"

namespace {

// What a sample handed to the decoder must satisfy: whole units, inside the frame or its converted copy.
void checkSample(const tlk::codec::SampleBuffer& sample) {
  if (!sample.formatDescription()) std::abort();
  if (sample.numSamples() == 0) return;
  if (tlk::firstBadNaluLength(sample.dataBuffer()->dataPointer())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  static tlk::SimRuntime runtime;
  static tlk::TLKLogger logger(nullptr, 16);
  static tlk::PXSystemErrorHandler errors;
  tlk::TLKH265 codec(tlk::TLKH265Environment{runtime, logger, errors});
  const size_t firstLength = std::min<size_t>((size_t(data[1]) << 8) | data[2], size - 3);
  const std::span<const uint8_t> frames[] = {{data + 3, firstLength},
                                             {data + 3 + firstLength, size - 3 - firstLength}};
  for (int i = 0; i < 2; ++i) {
    tlk::TLKVideoFrameContext context;
    if (data[0] & (1 << i)) context.setFlag(tlk::TLKVideoFrameIFrame);
    // A copy of exactly the frame's size, so that any read past its end is caught.
    const std::vector<uint8_t> frame(frames[i].begin(), frames[i].end());
    if (auto sample = codec.sampleBufferOfNaluFrame(frame, &context)) checkSample(*sample);
  }
  return 0;
}
