// Received video frames through a member's receive session: real H.264 and HEVC frames, damaged,
// cut, reordered, repeated or lost, with headers intact, damaged or missing, and arbitrary bytes, as
// time passes and the application goes to the background and back. The decoder and the render
// scheduler must hold whatever arrives, and every picture handed on is a whole picture.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "CallQualityReport/TLKCallQualityMgr.h"
#include "FuzzInput.h"
#include "Handlers/PXSystemErrorHandler.h"
#include "Platform/Codec/PixelBuffer.h"
#include "Runtime/SimRuntime.h"
#include "Transport/Loopback/TLKLoopbackTransport.h"
#include "Transport/TLKSdwan.h"
#include "Video/EncodedVideoStream.h"
#include "Video/TLKVideoFrameContext.h"
#include "Video/TLKVideoSessionIn.h"

namespace {

constexpr int64_t kMember = 9;
// 16×16 pictures: decoding is the bulk of an input's time, and neither the decoder's paths nor the
// session's depend on the picture's size.
constexpr int kWidth = 16, kHeight = 16;

struct Pictures final : tlk::TLKVideoSessionInDelegate {
  void receiveVideoFrame(const std::shared_ptr<tlk::codec::PixelBuffer>& picture,
                         const std::shared_ptr<tlk::TLKVideoFrameContext>&, int64_t from) override {
    if (!picture || from != kMember) std::abort();
    // Damaged parameter sets may change the size, never to nothing or beyond what a stream can say.
    if (picture->width() <= 0 || picture->height() <= 0 || picture->width() > 16384 ||
        picture->height() > 16384)
      std::abort();
  }
};

// A fresh service per input (one kept across inputs grows, and libFuzzer then runs a leak check after
// every input); the encoded streams are made once per process.
struct Shared {
  Shared() {
    sdwan.logger().setMaxLevel(-1);
    quality.createNewData();
  }
  tlk::SimRuntime rt;
  tlk::TLKSdwan sdwan{rt, std::make_shared<tlk::TLKLoopbackTransport>()};
  tlk::TLKCallQualityMgr quality{sdwan, {}, std::filesystem::path()};  // reports stay in memory
  tlk::PXSystemErrorHandler errors;
  const std::vector<tlk::test::EncodedVideoFrame>* streams[2] = {
      &tlk::test::encodedVideoStream(true, kWidth, kHeight),
      &tlk::test::encodedVideoStream(false, kWidth, kHeight)};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Shared shared;
  tlk::fuzz::FuzzInput in(data, size);
  auto session = tlk::TLKVideoSessionIn::initWithFrom(
      {.codec = {shared.rt, shared.sdwan.logger(), shared.errors, {}, nullptr}, .quality = shared.quality},
      kMember);
  auto pictures = std::make_shared<Pictures>();
  session->setDelegate(pictures);
  const auto* stream = shared.streams[in.byte() % 2];
  size_t next = 0;
  // Each step may cost a real decode; 48 still reach the 31 failed decodes that restart the decoder.
  for (int steps = 0; in.more() && steps < 48; ++steps) {
    const uint8_t op = in.byte();
    switch (op % 8) {
      case 0:
      case 1:
      case 2: {
        if (op % 8 == 2) next = in.byte() % stream->size();  // a jump: frames lost or repeated
        const auto& f = (*stream)[next % stream->size()];
        ++next;
        std::vector<uint8_t> frame = f.data;
        std::vector<uint8_t> header = f.context;
        const uint8_t damage = in.byte();
        if (damage % 4 == 0 && !frame.empty()) frame[in.word() % frame.size()] ^= uint8_t(1 + in.byte());
        if (damage % 8 == 1) frame.resize(in.word() % (frame.size() + 1));
        if (damage % 8 == 2) header[in.byte() % header.size()] ^= in.byte();
        if (damage % 16 == 3) header.resize(in.byte() % 8);
        session->processReceiveVideoData(
            frame, tlk::TLKVideoFrameContext::initWithData(header, shared.sdwan.logger()), f.seqid, kMember);
        break;
      }
      case 3: {
        auto raw = in.take(in.byte());
        auto header = in.take(6);
        session->processReceiveVideoData(
            raw, tlk::TLKVideoFrameContext::initWithData(header, shared.sdwan.logger()), int16_t(in.word()),
            kMember);
        break;
      }
      case 4:
        session->handleEnterBackground();
        break;
      case 5:
        session->handleEnterForeground();
        break;
      case 6:
        session->invalidateH265();
        break;
      default:
        // The renderer looks every 10 ms when it has nothing: longer steps only repeat that.
        shared.rt.advance(int64_t(in.byte() % 32) * 4);
    }
  }
  shared.rt.advance(300);
  session.reset();
  shared.rt.advance(0);
  return 0;
}
