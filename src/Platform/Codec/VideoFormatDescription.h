#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "Platform/Codec/CodecTypes.h"
#include "Platform/Codec/SequenceParameterSet.h"

namespace tlk::codec {

using ParameterSetList = std::span<const std::span<const uint8_t>>;

// The codec, picture size and parameter sets a coded stream needs before its first frame decodes.
// Immutable once made.
class VideoFormatDescription {
 public:
  // H.264 takes the SPS followed by one or more PPS; HEVC takes VPS, SPS and PPS units (at least one
  // of each, the first SPS describing the picture). Each set is a whole NAL unit without start code or
  // length, at most 65535 bytes. `nalUnitHeaderLength` is the size of the length field in front of
  // each NAL unit of the frames: 1, 2 or 4. Fails with kCodecParameterErr.
  static StatusOr<std::shared_ptr<const VideoFormatDescription>> createFromH264ParameterSets(
      ParameterSetList parameterSets, int nalUnitHeaderLength);
  static StatusOr<std::shared_ptr<const VideoFormatDescription>> createFromHEVCParameterSets(
      ParameterSetList parameterSets, int nalUnitHeaderLength);

  CodecType codecType() const { return codecType_; }
  int width() const { return sps_.width; }
  int height() const { return sps_.height; }
  int nalUnitHeaderLength() const { return nalUnitHeaderLength_; }
  const SequenceParameterSet& sequenceParameterSet() const { return sps_; }
  const std::vector<std::vector<uint8_t>>& parameterSets() const { return parameterSets_; }

  // The number of sets goes to `count` and, when `set` is given, the set at `index` to `set`.
  // kCodecParameterErr when the description is of the other codec or `index` is out of range.
  Status getH264ParameterSetAtIndex(size_t index, std::span<const uint8_t>* set, size_t* count) const;
  Status getHEVCParameterSetAtIndex(size_t index, std::span<const uint8_t>* set, size_t* count) const;

  bool hasSameParameterSets(const VideoFormatDescription& other) const {
    return codecType_ == other.codecType_ && parameterSets_ == other.parameterSets_;
  }

  // The decoder configuration record (ISO/IEC 14496-15: avcC for H.264, hvcC for HEVC).
  std::vector<uint8_t> decoderConfigurationRecord() const;

 private:
  VideoFormatDescription(CodecType type, ParameterSetList sets, const SequenceParameterSet& sps,
                         int nalUnitHeaderLength);
  Status getParameterSetAtIndex(CodecType type, size_t index, std::span<const uint8_t>* set,
                                size_t* count) const;
  std::vector<uint8_t> avcRecord() const;
  std::vector<uint8_t> hevcRecord() const;

  CodecType codecType_;
  std::vector<std::vector<uint8_t>> parameterSets_;
  SequenceParameterSet sps_;
  int nalUnitHeaderLength_;
};

}  // namespace tlk::codec
