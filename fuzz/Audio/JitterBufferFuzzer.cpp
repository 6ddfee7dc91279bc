#include <cstdint>
#include <cstdlib>
#include <memory>

#include "Audio/TLKJitterBuffer.h"
#include "Audio/TLKSeqNum.h"
#include "CallQualityReport/TLKCallQualityMgr.h"
#include "Runtime/Random.h"
#include "Runtime/SimRuntime.h"
#include "Transport/Loopback/TLKLoopbackTransport.h"
#include "Transport/TLKSdwan.h"

namespace {

// Reads the input as a program of jitter-buffer operations; past its end every read is 0.
class Program {
 public:
  Program(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool done() const { return pos_ >= size_; }
  uint8_t u8() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint16_t u16() { return uint16_t(u8() << 8 | u8()); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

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

}  // namespace

// Puts (anywhere in the 16-bit space, or near the last released number), pulls, timer ticks, video
// extras and modes in any order; after each step the buffer must be ordered, bounded and in a known
// state, and a pulled frame must carry a payload that was put.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tlk::SimRuntime rt;
  tlk::TLKSdwan sdwan(rt, std::make_shared<tlk::TLKLoopbackTransport>(), tlk::TLKSdwan::Config{"fuzz"});
  tlk::TLKCallQualityMgr quality(sdwan);
  quality.createNewData();
  quality.createNewFrameData(1, 1);
  tlk::SeededRandom random(1);
  auto jb = tlk::TLKJitterBuffer::make(sdwan, quality, random);
  jb->setFrom(5);

  Program program(data, size);
  for (int steps = 0; !program.done() && steps < 20000; ++steps) {
    const uint8_t op = program.u8();
    switch (op % 8) {
      case 0:
      case 1: {
        auto frame = std::make_shared<tlk::TLKBufferFrame>();
        frame->seqid = int16_t(op % 8 == 0 ? program.u16() : uint16_t(jb->lastSeq() + int8_t(program.u8())));
        frame->data.assign(program.u8() % 8, 0xA5);
        jb->putFrame(std::move(frame));
        break;
      }
      case 2:
      case 3:
        for (int n = program.u8() % 16; n >= 0; --n) {
          auto frame = jb->getFrame();
          if (frame && frame->data.size() >= 8) std::abort();
        }
        break;
      case 4:
        rt.advance(int64_t(program.u8()) * 100);
        break;
      case 5:
        jb->setExtraForVideoDelay(int8_t(program.u8()));
        break;
      case 6:
        jb->setAudioPreferredMode(program.u8() % 5);
        break;
      case 7: {
        // A run of consecutive packets from a given number.
        const uint16_t first = program.u16();
        for (int n = program.u8(); n > 0; --n) {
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
