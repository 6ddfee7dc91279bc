/*
 * Builds, once per codec and size, the encoded frames of a synthetic camera stream and keeps them
 * for the rest of the process. The first call for a key runs a real encoder on its own simulated
 * runtime. It records each output with its context bytes, a sequence number and a key flag. Later
 * calls return the cached vector. The mutex serializes callers, so two first calls for the same
 * key cannot both encode.
 */
#include "Video/EncodedVideoStream.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <tuple>

#include "Handlers/PXSystemErrorHandler.h"
#include "Platform/Camera/FrameSource.h"
#include "Runtime/SimRuntime.h"
#include "Transport/TLKLog.h"
#include "Video/TLKH265.h"
#include "Video/TLKVideoFrameContext.h"

namespace tlk::test {

const std::vector<EncodedVideoFrame>& encodedVideoStream(bool h264, int width, int height) {
  static std::mutex mutex;
  static std::map<std::tuple<bool, int, int>, std::vector<EncodedVideoFrame>> streams;
  std::lock_guard lock(mutex);
  // std::map nodes never move and entries are never erased, so the returned reference stays valid
  // after later calls add other keys.
  auto& stream = streams[{h264, width, height}];
  // An empty vector means "not built yet". A key whose encode produced no output would be encoded
  // again on every call.
  if (!stream.empty()) return stream;

  SimRuntime rt;
  TLKLogger logger{&rt.clock()};
  PXSystemErrorHandler errors;
  struct Collect final : TLKH265Delegate {
    std::vector<EncodedVideoFrame>* out;
    void encodeOutput(TLKH265&, std::span<const uint8_t> frame,
                      const std::shared_ptr<TLKVideoFrameContext>& context) override {
      out->push_back({{frame.begin(), frame.end()},
                      context->toData(),
                      int16_t(out->size() + 1),
                      context->isIFrame() != 0});
    }
  };
  auto collect = std::make_shared<Collect>();
  collect->out = &stream;
  TLKH265 encoder({rt, logger, errors, {}, nullptr});
  encoder.setDelegate(collect);
  encoder.setH264Preferred(h264);
  encoder.setVideoPreset(4);
  encoder.setAverageBitRate(600'000);
  camera::SyntheticFrameSource source;
  for (int i = 0; i < kStreamFrames; ++i) {
    // Frame 0 is listed in kStreamKeyFrames but is never forced; whether it is a key frame is left
    // to the encoder.
    if (i > 0 && std::ranges::count(kStreamKeyFrames, i) > 0) encoder.forceIFrame();
    auto context = std::make_shared<TLKVideoFrameContext>();
    context->setTimestamp(int16_t(33 * i));
    context->setAudioSeqId(int16_t(3 * i));
    encoder.encode(source.frame(i, {width, height}, rt.clock().wallMs()), context);
    // 33 ms of virtual time per frame, matching the 33 * i timestamps set on each context.
    rt.advance(33);
  }
  // Drains encoder work still queued, so every output has reached `stream` before it is returned.
  rt.runUntilIdle(10000);
  return stream;
}

}  // namespace tlk::test
