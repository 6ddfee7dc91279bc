#include <cstdint>
#include <cstdlib>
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
    quality.createNewData();
    quality.createNewFrameData(1, 1);
  }
  tlk::SimRuntime rt;
  tlk::TLKSdwan sdwan{rt, std::make_shared<tlk::TLKLoopbackTransport>(), tlk::TLKSdwan::Config{"fuzz"}};
  tlk::TLKCallQualityMgr quality{sdwan};
};

}  // namespace

// Puts (anywhere in the 16-bit space, or near the last released number), pulls, timer ticks, video
// extras and modes in any order; after each step the buffer must be ordered, bounded and in a known
// state, and a pulled frame must carry a payload that was put.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A fresh service per input: one shared across inputs gathers their timers and gets slower.
  Shared shared;
  auto& rt = shared.rt;
  tlk::SeededRandom random(1);
  auto jb = tlk::TLKJitterBuffer::make(shared.sdwan, shared.quality, random);
  jb->setFrom(5);

  tlk::fuzz::FuzzInput program(data, size);
  for (int steps = 0; program.more() && steps < 20000; ++steps) {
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
        rt.advance(int64_t(program.byte()) * 100);
        break;
      case 5:
        jb->setExtraForVideoDelay(int8_t(program.byte()));
        break;
      case 6:
        jb->setAudioPreferredMode(program.byte() % 5);
        break;
      case 7: {
        // A run of consecutive packets from a given number.
        const uint16_t first = program.word();
        for (int n = program.byte(); n > 0; --n) {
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
