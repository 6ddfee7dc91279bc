#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Audio/TLKJitterBuffer.h"
#include "CallQualityReport/QualityFixture.h"
#include "Runtime/Random.h"

namespace tlk::test {

// Always answers the same number: 0 makes every "(1/N)" log appear, 1 none.
class FixedRandom final : public RandomSource {
 public:
  uint64_t value = 0;
  uint64_t nextU64() override { return value; }
};

// A jitter buffer of member 77 in a call whose quality report records into fakes, in virtual time.
class JitterFixture : public QualityFixture {
 protected:
  static constexpr int64_t kUid = 77;

  JitterFixture() {
    quality.createNewData();
    quality.createNewFrameData(900, 1);
    remake();
  }

  // A fresh buffer of the member; the quality calls of its creation are settled and forgotten.
  void remake() {
    jb = TLKJitterBuffer::make(sdwan, quality, random);
    jb->setFrom(kUid);
    settle();
    journal->clear();
  }

  // Runs the quality tasks queued so far (the adaptation timer keeps the runtime from going idle).
  void settle() { rt.advance(0); }

  static std::shared_ptr<TLKBufferFrame> frame(int32_t seq, size_t bytes = 40) {
    auto f = std::make_shared<TLKBufferFrame>();
    f->seqid = int16_t(uint16_t(seq));
    f->data.assign(bytes, uint8_t(seq));
    return f;
  }
  void put(int32_t seq, size_t bytes = 40) { jb->putFrame(frame(seq, bytes)); }
  void putRange(int32_t first, int32_t last, size_t bytes = 40) {
    for (int32_t s = first; s <= last; ++s) put(s, bytes);
  }
  // Number of the frame a pull returns, or nothing.
  std::optional<int32_t> pullSeq() {
    auto f = jb->getFrame();
    return f ? std::optional<int32_t>(uint16_t(f->seqid)) : std::nullopt;
  }
  std::string symbol(int32_t seq) const {
    return std::string(TLKJitterBuffer::bufferToString(jb->seqlog(uint16_t(seq))));
  }
  std::string symbols(int32_t first, int32_t last) const {
    std::string s;
    for (int32_t q = first; q <= last; ++q) s += symbol(q) + (q < last ? " " : "");
    return s;
  }
  // Plays what is buffered, then underruns until the buffer rebuffers.
  void rebuffer() {
    while (!jb->bufferedSeqids().empty()) jb->getFrame();
    while (!jb->isWaiting()) jb->getFrame();
  }

  FixedRandom random;
  std::shared_ptr<TLKJitterBuffer> jb;
};

}  // namespace tlk::test
