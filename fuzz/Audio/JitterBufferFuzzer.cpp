#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "Audio/TLKJitterBuffer.h"
#include "Audio/TLKSeqNum.h"
#include "CallQualityReport/TLKCallQualityMgr.h"
#include "FuzzInput.h"
#include "Runtime/Random.h"
#include "Runtime/SimRuntime.h"
#include "Transport/Loopback/TLKLoopbackTransport.h"
#include "Transport/TLKSdwan.h"

namespace {

void checkInvariants(const tlk::TLKJitterBuffer& jb) {
  const auto seqids = jb.bufferedSeqids();
  if (seqids.size() > tlk::TLKJitterBuffer::kMaxFrames) std::abort();
  for (size_t i = 1; i < seqids.size(); ++i) {
    if (!tlk::seqIsBefore(uint16_t(seqids[i - 1]), uint16_t(seqids[i]))) std::abort();
  }
  if (jb.getState() > tlk::TLKJitterStateAccelerating) std::abort();
  const int32_t extra = jb.extraForVideoDelay();
  if (extra < 0 || extra > tlk::TLKJitterBuffer::kMaxExtraForVideoDelay) std::abort();
  // Shrinking stops above the floor; growth stops at the largest mode maximum plus the video extra.
  if (jb.bufferLength() < 2 || jb.bufferLength() > 45 + tlk::TLKJitterBuffer::kMaxExtraForVideoDelay)
    std::abort();
}

struct Shared {
  Shared() {
    sdwan.logger().setMaxLevel(-1);
    quality.createNewData();
    quality.createNewFrameData(1, 1);
  }
  tlk::SimRuntime rt;
  tlk::TLKSdwan sdwan{rt, std::make_shared<tlk::TLKLoopbackTransport>(), tlk::TLKSdwan::Config{"fuzz"}};
  tlk::TLKCallQualityMgr quality{sdwan, {}, std::filesystem::path()};  // reports stay in memory
};

}  // namespace

// Puts (anywhere in the 16-bit space, or near the last released number), pulls, timer ticks, video
// extras and modes in any order; after each step the buffer must be ordered, bounded and in a known
// state, and a pulled frame must carry a payload that was put.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A fresh service per input: one kept across inputs grows (timers, frame data), and libFuzzer then
  // runs a leak check after every input.
  Shared shared;
  auto& rt = shared.rt;
  tlk::SeededRandom random(1);
  auto jb = tlk::TLKJitterBuffer::make(shared.sdwan, shared.quality, random);
  jb->setFrom(5);

  tlk::fuzz::FuzzInput program(data, size);
  for (int steps = 0; program.more() && steps < 256; ++steps) {
    const uint8_t op = program.byte();
    switch (op % 8) {
      case 0:
      case 1: {
        auto frame = std::make_shared<tlk::TLKBufferFrame>();
        frame->seqid =
            int16_t(op % 8 == 0 ? program.word() : uint16_t(jb->lastSeq() + int8_t(program.byte())));
        frame->data.assign(program.byte() % 8, 0xA5);
        jb->putFrame(std::move(frame));
        break;
      }
      case 2:
      case 3:
        for (int n = program.byte() % 16; n >= 0; --n) {
          auto frame = jb->getFrame();
          if (frame && frame->data.size() >= 8) std::abort();
        }
        break;
      case 4:
        // Up to 5 s: past the buffer's own 3-5 s checks, in steps its 20 ms frames would take.
        rt.advance(int64_t(program.byte()) * 20);
        break;
      case 5:
        jb->setExtraForVideoDelay(int8_t(program.byte()));
        break;
      case 6:
        jb->setAudioPreferredMode(program.byte() % 5);
        break;
      case 7: {
        // A burst of consecutive packets from a given number, as they come after a stall.
        const uint16_t first = program.word();
        for (int n = 0, count = program.byte() % 64; n < count; ++n) {
          auto frame = std::make_shared<tlk::TLKBufferFrame>();
          frame->seqid = int16_t(uint16_t(first + n));
          frame->data.assign(4, 0x5A);
          jb->putFrame(std::move(frame));
        }
        break;
      }
    }
    checkInvariants(*jb);
  }
  jb.reset();
  rt.advance(0);
  return 0;
}
