#pragma once

#include <map>
#include <vector>

#include "Platform/Codec/CompressionSession.h"
#include "Platform/Codec/LibavCodecFactory.h"
#include "Platform/Codec/LibavSupport.h"
#include "Platform/Codec/PixelTransfer.h"

namespace tlk::codec {

// A libx264 / libx265 encoder. Rate-control, frame-rate and key-interval changes reopen the encoder
// before the next frame (which then is a key frame): libx265 cannot change them while running, and
// libx264's live change takes seconds to reach the new rate.
class LibavCompressionSession final : public CompressionSession {
 public:
  // Opens the encoder, so that a size or codec the encoder refuses fails here.
  static StatusOr<std::unique_ptr<CompressionSession>> create(const AVCodec* encoder, int width, int height,
                                                              CodecType codecType,
                                                              const LibavEncoderOptions& options,
                                                              CompressionOutputCallback output);

  Status setAverageBitRate(int64_t bitsPerSecond) override;
  Status setDataRateLimits(std::span<const DataRateLimit> limits) override;
  Status setExpectedFrameRate(double framesPerSecond) override;
  Status setMaxKeyFrameIntervalDuration(double seconds) override;
  Status setProfileLevel(ProfileLevel profileLevel) override;
  Status setH264EntropyMode(H264EntropyMode mode) override;
  Status setAllowFrameReordering(bool allow) override;

  Status encodeFrame(const std::shared_ptr<PixelBuffer>& picture, MediaTime presentationTime,
                     MediaTime duration, bool forceKeyFrame, std::shared_ptr<void> frameReference) override;
  Status completeFrames() override;
  void invalidate() override;

 private:
  struct Settings {
    int64_t averageBitRate = 0;  // 0: the encoder's default rate control
    std::vector<DataRateLimit> dataRateLimits;
    double expectedFrameRate = 30;
    double maxKeyFrameIntervalSeconds = 0;  // 0: the encoder's default interval
    bool highOrMainProfile = false;
    int entropyMode = -1;  // -1 default, else H264EntropyMode
  };
  struct PendingFrame {
    MediaTime presentationTime;
    std::shared_ptr<void> reference;
  };

  LibavCompressionSession(const AVCodec* encoder, int width, int height, CodecType codecType,
                          const LibavEncoderOptions& options, CompressionOutputCallback output);
  Status open();
  template <typename T>
  Status change(T& field, T value);
  Status inputFrame(const std::shared_ptr<PixelBuffer>& picture, FramePtr& wrapped, AVFrame*& frame);
  Status drainPackets();
  void deliverPacket(const AVPacket& packet);
  std::shared_ptr<SampleBuffer> sampleFromPacket(const AVPacket& packet, const PendingFrame& frame,
                                                 Status& status);
  void dropPendingBefore(int64_t pts);

  const AVCodec* encoder_;
  const int width_;
  const int height_;
  const CodecType codecType_;
  const LibavEncoderOptions options_;
  CompressionOutputCallback output_;
  Settings settings_;
  bool needsReopen_ = false;
  bool invalidated_ = false;
  CodecContextPtr context_;
  PacketPtr packet_;
  FramePtr scaled_;
  PixelTransfer transfer_;
  int64_t nextPts_ = 0;
  std::map<int64_t, PendingFrame> pending_;
  // Parameter sets of the latest key frame; every sample refers to it.
  std::shared_ptr<const VideoFormatDescription> format_;
};

}  // namespace tlk::codec
