/*
 * Wraps one LibavCodecFactory and the output callbacks it drives. The encoder callback appends
 * each status, flag word and sample to encoded, and the decoder callback appends each delivered
 * picture to decoded. Tests call makeEncoder or makeDecoder, push frames in, then read both
 * vectors in callback order. Both callbacks capture this, so the harness must outlive every
 * session it makes.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Platform/Codec/LibavCodecFactory.h"
#include "Video/MovingPicture.h"

namespace tlk::test {

// Runs pictures through one encoder session and samples through decoder sessions, keeping every output.
class CodecSessionHarness {
 public:
  struct Encoded {
    codec::Status status;
    uint32_t flags;
    std::shared_ptr<codec::SampleBuffer> sample;
  };

  codec::LibavCodecFactory factory;
  std::vector<Encoded> encoded;
  std::vector<std::shared_ptr<codec::PixelBuffer>> decoded;

  std::unique_ptr<codec::CompressionSession> makeEncoder(codec::CodecType type, int width, int height,
                                                         int64_t bitRate) {
    // The callback's last argument is ignored; only status, flags and sample are recorded.
    auto made = factory.createCompressionSession(width, height, type,
                                                 [this](codec::Status s, uint32_t flags, auto sample, auto) {
                                                   encoded.push_back({s, flags, std::move(sample)});
                                                 });
    EXPECT_EQ(made.status, codec::kCodecNoErr);
    if (made.value) {
      EXPECT_EQ(made.value->setAverageBitRate(bitRate), codec::kCodecNoErr);
    }
    // A failed creation yields null, but a session whose bit rate could not be set is still
    // returned; the EXPECT only records that failure.
    return std::move(made.value);
  }

  std::unique_ptr<codec::DecompressionSession> makeDecoder(
      std::shared_ptr<const codec::VideoFormatDescription> format) {
    auto made = factory.createDecompressionSession(std::move(format), codec::PixelFormat::NV12FullRange, true,
                                                   [this](codec::Status s, uint32_t, auto picture, auto) {
                                                     EXPECT_EQ(s, codec::kCodecNoErr);
                                                     // A null picture is not stored, so decoded.size()
                                                     // counts only pictures actually delivered.
                                                     if (picture) decoded.push_back(std::move(picture));
                                                   });
    EXPECT_EQ(made.status, codec::kCodecNoErr);
    return std::move(made.value);
  }

  // Encodes frames [first, first + count) of the moving picture.
  void encodeMoving(codec::CompressionSession& encoder, int width, int height, int first, int count) {
    for (int i = first; i < first + count; ++i) {
      // Frame i is stamped i/30 with duration 1/30 and no forced key frame; a failing ASSERT
      // returns only from this helper, so callers check the encoded count themselves.
      ASSERT_EQ(encoder.encodeFrame(makeMovingPicture(width, height, i), {i, 30}, {1, 30}, false, nullptr),
                codec::kCodecNoErr);
    }
  }
};

}  // namespace tlk::test
